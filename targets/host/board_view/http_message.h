// HTTP/1.1 messages of the board view: requests parsed from what a connection received so far,
// within fixed limits, and responses written out. Plain functions on strings; no sockets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boardview {

inline constexpr size_t kMaxHeaderBytes = 8192;
inline constexpr size_t kMaxBodyBytes = 16384;

struct Request {
    std::string method;
    std::string path;   // the target up to '?'
    std::string query;  // after '?', still encoded
    std::string host;   // the Host header
    std::string content_type;
    std::string body;
    bool keep_alive = true;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // further ones
};

struct Parse {
    enum class Result { Incomplete, Complete, Bad } result = Result::Incomplete;
    Request request;      // when Complete
    size_t consumed = 0;  // bytes of the input the request took, when Complete
    Response error;       // when Bad: what to answer before closing the connection
};

// Parses the first request in `input`. Incomplete: more bytes are needed (the limits above are
// not yet exceeded). Bad: the request is malformed or over a limit; the connection is then
// answered with `error` and closed, since where the next request would start is unknown.
Parse parse_request(std::string_view input);

// The value of `name` in a query string ("a=1&b=2"), percent-decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view name);

// The response as bytes on the wire; "Connection: close" when `keep_alive` is false.
std::string format_response(const Response& response, bool keep_alive);

// A response whose body is {"error": message}.
Response error_response(int status, std::string_view message);

}  // namespace boardview
