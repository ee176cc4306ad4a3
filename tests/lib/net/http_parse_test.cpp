/*
 * Checks net_http_parse, which returns the length of a message's head (where its body starts) or
 * one of NetHttpIncomplete, NetHttpMalformed or NetHttpTooManyHeaders, and fills a NetHttpMessage
 * whose fields are then read directly or through net_http_get_header, net_http_get_var and
 * net_http_status.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"

namespace {

TEST(HttpParse, Request) {
    std::string req =
        "POST /api/storage/write?path=/ext/a.txt&x=1 HTTP/1.1\r\nHost: dev\r\n"
        "Content-Length: 5\r\nX-API-Token:  abcd \r\n\r\nhello";
    NetHttpMessage hm;
    long head = net_http_parse(req, false, &hm);
    // The head ends before the 5 byte body "hello".
    ASSERT_EQ(head, long(req.size() - 5));
    EXPECT_EQ(hm.method, "POST");
    EXPECT_EQ(hm.uri, "/api/storage/write");
    EXPECT_EQ(hm.query, "path=/ext/a.txt&x=1");
    EXPECT_EQ(hm.proto, "HTTP/1.1");
    EXPECT_EQ(hm.content_length, 5);
    ASSERT_NE(net_http_get_header(&hm, "x-api-token"), nullptr);
    // The lookup ignores case, and the value comes back without its surrounding spaces.
    EXPECT_EQ(*net_http_get_header(&hm, "x-api-token"), "abcd");
    char path[64];
    // Returns the decoded value's length: "/ext/a.txt" is 10 characters.
    EXPECT_EQ(net_http_get_var(&hm, "path", path, sizeof path), 10);
    EXPECT_STREQ(path, "/ext/a.txt");
}

TEST(HttpParse, Response) {
    std::string res = "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n";
    NetHttpMessage hm;
    ASSERT_EQ(net_http_parse(res, true, &hm), long(res.size()));
    EXPECT_EQ(net_http_status(&hm), 404);
    // In a response, proto holds the reason phrase; the status code comes from net_http_status.
    EXPECT_EQ(hm.proto, "Not Found");
}

// The head ends at the first empty line, with "\r\n" or bare "\n" line ends; what follows is body.
TEST(HttpParse, HeadEndsAtTheFirstEmptyLine) {
    struct Case {
        const char* text;
        long head;
    };
    // Lengths: 16 for the request line with "\r\n", 6 for "A: b\r\n" and 2 for the empty line make
    // 24; with bare "\n" it is 15+5+1=21; no headers gives 16+2=18.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody\n\n", 24},
        {"GET / HTTP/1.1\nA: b\n\nbody\r\n\r\n", 21},
        {"GET / HTTP/1.1\r\nA: b\n\r\n", NetHttpIncomplete},  // neither form
        {"GET / HTTP/1.1\r\nA: b\r\n\r", NetHttpIncomplete},
        {"GET / HTTP/1.1\r\n\r\n", 18},
    };
    for (const auto& tc : cases) {
        NetHttpMessage hm;
        EXPECT_EQ(net_http_parse(tc.text, false, &hm), tc.head) << tc.text;
    }
}

TEST(HttpParse, IncompleteMalformedAndLimits) {
    NetHttpMessage hm;
    EXPECT_EQ(net_http_parse("GET / HTTP/1.1\r\nHost: x\r\n", false, &hm), NetHttpIncomplete);
    const char* malformed[] = {
        "GET /\r\n\r\n",
        "GET / HTTP/2.0\r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "\x01\x02garbage",
    };
    for (const char* m : malformed) {
        EXPECT_EQ(net_http_parse(m, false, &hm), NetHttpMalformed) << m;
    }
    std::string many = "GET / HTTP/1.1\r\n";
    // Runs kNetHttpMaxHeaders+1 times, one header more than the limit.
    for (size_t i = 0; i <= kNetHttpMaxHeaders; i++)
        many += "A: b\r\n";
    many += "\r\n";
    EXPECT_EQ(net_http_parse(many, false, &hm), NetHttpTooManyHeaders);
}

}  // namespace
