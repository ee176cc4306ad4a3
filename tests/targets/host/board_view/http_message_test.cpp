// Requests as the board view reads them off a connection: complete, incomplete and refused ones,
// within its limits.
#include "http_message.h"

#include <gtest/gtest.h>

#include <string>

namespace boardview {
namespace {

// consumed covers only the first request, so the partial GET after it is left for the next parse.
// Header names match in any case, and the query is split from the path at '?'.
TEST(HttpRequest, CompleteRequestAndWhatFollowsIt) {
    const std::string first =
        "POST /api/controls/switch?x=1 HTTP/1.1\r\nhost: 127.0.0.1:7000\r\n"
        "content-type: application/json\r\nContent-Length: 14\r\n\r\n{\"position\":2}";
    const Parse parse = parse_request(first + "GET / HTTP/1.1\r\n");
    ASSERT_EQ(parse.result, Parse::Result::Complete);
    EXPECT_EQ(parse.consumed, first.size());
    EXPECT_EQ(parse.request.method, "POST");
    EXPECT_EQ(parse.request.path, "/api/controls/switch");
    EXPECT_EQ(parse.request.query, "x=1");
    EXPECT_EQ(parse.request.host, "127.0.0.1:7000");
    EXPECT_EQ(parse.request.content_type, "application/json");
    EXPECT_EQ(parse.request.body, "{\"position\":2}");
    EXPECT_TRUE(parse.request.keep_alive);
}

// Incomplete covers both a head without its blank line and a body shorter than its Content-Length:
// 2 of 5 bytes here.
TEST(HttpRequest, WaitsForTheRestOfHeaderAndBody) {
    for (const char* partial : {"GET / HTTP/1.1\r\nHost: a\r\n",
                                "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab"}) {
        EXPECT_EQ(parse_request(partial).result, Parse::Result::Incomplete) << partial;
    }
}

// HTTP/1.1 defaults to keep-alive and HTTP/1.0 to close. A Connection header overrides either
// default, and its value is compared without case, so "Close" counts.
TEST(HttpRequest, ConnectionStaysOpenUnlessTheClientSaysOtherwise) {
    const struct {
        const char* request;
        bool keep_alive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        const Parse parse = parse_request(c.request);
        ASSERT_EQ(parse.result, Parse::Result::Complete) << c.request;
        EXPECT_EQ(parse.request.keep_alive, c.keep_alive) << c.request;
    }
}

// The expected codes are as follows. 400 is for broken syntax, a missing or repeated Host, a
// non-numeric or negative Content-Length, or a repeated Content-Length. 505 is for an unknown
// version and 501 for chunked transfer. 413 is for a body over the limit: 16385 is one byte too
// many, and a number too large for any integer gets 413 as well. 431 is for a head over its limit.
TEST(HttpRequest, RefusesMalformedAndOversizedRequests) {
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET noslash HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /\r\nHost: a\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 16385\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        // The header limit holds whether or not the header has ended yet.
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a'), 431},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431},
    };
    // Failure messages show at most 80 bytes, because two cases carry 9000-byte headers.
    for (const auto& c : cases) {
        const Parse parse = parse_request(c.request);
        ASSERT_EQ(parse.result, Parse::Result::Bad) << c.request.substr(0, 80);
        EXPECT_EQ(parse.error.status, c.status) << c.request.substr(0, 80);
        // Every refusal also carries a JSON body with an "error" key.
        EXPECT_NE(parse.error.body.find("\"error\":"), std::string::npos);
    }
}

// '+' decodes to a space and %2E to a dot. A key that is present but empty and a key that is
// absent both give an empty string.
TEST(HttpRequest, QueryValuesArePercentDecoded) {
    EXPECT_EQ(query_value("a=1&after=3.4%2E5+x&b=", "after"), "3.4.5 x");
    EXPECT_EQ(query_value("a=1&b=", "b"), "");
    EXPECT_EQ(query_value("a=1", "after"), "");
    EXPECT_EQ(query_value("after=%4", "after"), "%4");  // a broken escape stays as it is
}

// Content-Type, Content-Length and Cache-Control: no-store come first, then the extra headers. The
// reason phrase follows the code.
TEST(HttpResponse, SaysItsLengthAndWhetherTheConnectionEnds) {
    const Response response{404, "application/json", "{}", {{"Allow", "GET"}}};
    EXPECT_EQ(format_response(response, true),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Cache-Control: no-store\r\nAllow: GET\r\n\r\n{}");
    // Passing false adds Connection: close. Passing true, as the exact string above shows, adds no
    // Connection header.
    EXPECT_NE(format_response(response, false).find("\r\nConnection: close\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace boardview
