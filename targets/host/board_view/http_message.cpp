/*
 * Parses and writes HTTP/1.1 messages as plain strings. parse_request finds the blank line that
 * ends the header and checks the header limit, the request line, the version and each header line.
 * It then answers Incomplete until the whole Content-Length body has arrived; `consumed` tells the
 * caller where a pipelined next request starts. query_value decodes one query parameter.
 * format_response writes the status line, the fixed headers, any further headers and the body.
 * error_response builds the JSON error bodies used by both the parser and the API.
 */
#include "http_message.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace boardview {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// ASCII case-insensitive comparison, one character at a time, of strings that must be the same
// length.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only spaces and tabs are trimmed, the whitespace allowed around header values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Used for methods and header names: letters, digits and the listed specials only, and never
// empty.
bool is_token(std::string_view text) {
    constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               kSpecials.find(c) != std::string_view::npos;
    });
}

// Does a comma-separated header value such as "keep-alive, Upgrade" hold `token`?
bool has_token(std::string_view list, std::string_view token) {
    // "keep-alive, Upgrade" with token "upgrade": the second element, trimmed to "Upgrade",
    // matches ignoring case.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (equal_ignoring_case(trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

Parse bad(int status, std::string_view message) {
    Parse parse;
    parse.result = Parse::Result::Bad;
    parse.error = error_response(status, message);
    return parse;
}

// Statuses without a case here still go out, with the reason "Unknown".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// Returns -1 for anything that is not a hex digit, which query_value checks before decoding.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

Parse parse_request(std::string_view input) {
    const size_t header_end = input.find(kHeaderEnd);
    // Without the blank line the header is still arriving; it is Incomplete unless the bytes
    // already exceed the header limit.
    if (header_end == std::string_view::npos) {
        if (input.size() > kMaxHeaderBytes) return bad(431, "request header too large");
        return {};
    }
    if (header_end > kMaxHeaderBytes) return bad(431, "request header too large");

    Parse parse;
    Request& request = parse.request;
    std::string_view head = input.substr(0, header_end);
    const size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    // A head with no CRLF holds only the request line, so no header lines follow.
    head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);

    const size_t space1 = request_line.find(' ');
    const size_t space2 = request_line.find(' ', space1 == std::string_view::npos ? 0 : space1 + 1);
    if (space1 == std::string_view::npos || space2 == std::string_view::npos)
        return bad(400, "malformed request line");
    const std::string_view method = request_line.substr(0, space1);
    const std::string_view target = request_line.substr(space1 + 1, space2 - space1 - 1);
    // "GET /a?b HTTP/1.1" splits into "GET", "/a?b" and "HTTP/1.1"; a third space leaves extra
    // text in the version, which the checks below refuse.
    const std::string_view version = request_line.substr(space2 + 1);
    if (!is_token(method) || target.empty() || target.front() != '/' ||
        target.find_first_of(" \t") != std::string_view::npos)
        return bad(400, "malformed request line");
    // Something that is not HTTP at all is a 400; an HTTP version other than 1.0 or 1.1 is a 505.
    if (version.substr(0, 5) != "HTTP/") return bad(400, "malformed request line");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad(505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
    request.method = method;
    const size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string_view::npos) request.query = target.substr(question + 1);

    // HTTP/1.1 keeps the connection by default, HTTP/1.0 closes it unless it asks for keep-alive.
    bool keep_alive = version == "HTTP/1.1";
    bool has_length = false;
    size_t content_length = 0;
    bool has_host = false;
    while (!head.empty()) {
        const size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
        const size_t colon = line.find(':');
        // A line without a name, or folded onto the one before, is refused: proxies in
        // front of us could read it differently.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return bad(400, "malformed header line");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equal_ignoring_case(name, "Content-Length")) {
            size_t length = 0;
            const auto [end_of_number, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // from_chars refuses signs and empty text; a number too big for size_t is treated as a
            // too-large body rather than a malformed one.
            if (error == std::errc::result_out_of_range) return bad(413, "request body too large");
            // Repeated Content-Length headers are accepted only when they agree.
            if (value.empty() || error != std::errc{} ||
                end_of_number != value.data() + value.size() ||
                (has_length && length != content_length))
                return bad(400, "malformed Content-Length");
            has_length = true;
            content_length = length;
        } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding is refused, since the body would then not be framed by
            // Content-Length.
            return bad(501, "transfer codings are not supported; send a Content-Length");
        } else if (equal_ignoring_case(name, "Host")) {
            if (has_host) return bad(400, "more than one Host header");
            has_host = true;
            request.host = value;
        } else if (equal_ignoring_case(name, "Content-Type")) {
            request.content_type = value;
        } else if (equal_ignoring_case(name, "Connection")) {
            // With both tokens present, keep-alive wins because it is checked second.
            if (has_token(value, "close")) keep_alive = false;
            if (has_token(value, "keep-alive")) keep_alive = true;
        }
    }
    if (version == "HTTP/1.1" && !has_host) return bad(400, "missing Host header");
    // Checked before waiting for the body, so an oversized declaration fails without buffering it.
    if (content_length > kMaxBodyBytes) return bad(413, "request body too large");

    const size_t body_start = header_end + kHeaderEnd.size();
    // Not all of the body has arrived yet: Incomplete, and the caller parses again with more
    // bytes.
    if (input.size() - body_start < content_length) return {};
    request.body = input.substr(body_start, content_length);
    request.keep_alive = keep_alive;
    parse.result = Parse::Result::Complete;
    parse.consumed = body_start + content_length;
    return parse;
}

std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t equals = pair.find('=');
        // Names match exactly and are not decoded; the first match wins, and "after" without '='
        // gives an empty value.
        if (pair.substr(0, equals) == name) {
            std::string value;
            const std::string_view raw =
                equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    value += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
                           hex_digit(raw[i + 2]) >= 0) {
                    value += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
                    i += 2;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string format_response(const Response& response, bool keep_alive) {
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    // no-store keeps browsers from answering state and panel polls from a cache.
    out += "Cache-Control: no-store\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // HTTP/1.1 connections persist by default, so only closing needs to be said.
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

Response error_response(int status, std::string_view message) {
    cJSON* object = cJSON_CreateObject();
    // Copied into a std::string for its terminator; cJSON escapes the message into valid JSON.
    cJSON_AddStringToObject(object, "error", std::string(message).c_str());
    char* text = cJSON_PrintUnformatted(object);
    Response response{status, "application/json", std::string(text) + "\n", {}};
    cJSON_free(text);
    cJSON_Delete(object);
    return response;
}

}  // namespace boardview
