/*
 * Checks the text helpers one at a time: base64 encoding and decoding, URL splitting, query
 * variable lookup, route glob matching, path sanity, MIME type choice, and address parsing and
 * formatting. Each test feeds fixed inputs and compares results. Tables of cases pair an input
 * with its expected result, and a failure prints the input that broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "net/net.h"
#include "net/text.h"

namespace {

TEST(Base64, RoundTripsAndRejectsBrokenInput) {
    struct Case {
        std::string plain;
        std::string encoded;
    };
    // The cases cover inputs of 0, 1, 2 and 3 bytes past a multiple of three, which end in no
    // padding, "==", "=" and no padding. The binary case has a zero byte in the middle, so the
    // length must come from the size and not from a terminator.
    const Case cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\x10", 3), "/wAQ"},
    };
    for (const auto& c : cases) {
        std::string out;
        net_base64_append(out, {reinterpret_cast<const uint8_t*>(c.plain.data()), c.plain.size()});
        EXPECT_EQ(out, c.encoded);
        // Sixteen bytes is enough for the longest decoded case, which is six bytes.
        uint8_t back[16];
        long n = net_base64_decode(c.encoded, back);
        ASSERT_EQ(n, long(c.plain.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), size_t(n)), c.plain);
    }
    uint8_t out[16];
    // Short padding, too much padding, data after padding, a character outside the alphabet, and
    // padding at the start must each give -1.
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9!", "=Zm9"}) {
        EXPECT_EQ(net_base64_decode(bad, out), -1) << bad;
    }
}

TEST(Url, SplitsTheParts) {
    NetUrl u;
    // The "user@" part is not kept in the host, and uri is the path joined with "?" and the query.
    ASSERT_TRUE(net_url_parse("https://user@example.org:8443/a/b?x=1", &u));
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.host, "example.org");
    EXPECT_EQ(u.port, 8443);
    EXPECT_EQ(u.path, "/a/b");
    EXPECT_EQ(u.query, "x=1");
    EXPECT_EQ(u.uri, "/a/b?x=1");

    ASSERT_TRUE(net_url_parse("mqtts://broker.example:8883", &u));
    EXPECT_EQ(u.port, 8883);
    // With no path in the URL, uri becomes "/".
    EXPECT_EQ(u.uri, "/");
    ASSERT_TRUE(net_url_parse("http://[::1]/x", &u));
    EXPECT_EQ(u.host, "::1");
    // The brackets around an IPv6 host are removed, and the http scheme's port 80 fills in the
    // missing port.
    EXPECT_EQ(u.port, 80);
    // A bare host:port still parses, with an empty scheme.
    ASSERT_TRUE(net_url_parse("127.0.0.1:80", &u));
    EXPECT_EQ(u.scheme, "");
    EXPECT_EQ(u.port, 80);

    // Refused: an empty host, a port above 65535, an unclosed bracket and a port with a non-digit.
    for (const char* bad : {"http://", "http://host:99999/", "http://[::1/", "http://h:8a/"}) {
        EXPECT_FALSE(net_url_parse(bad, &u)) << bad;
    }
}

TEST(QueryVar, LongerThanTheLimitCountsAsAbsent) {
    char buf[5];  // values of up to 4 characters
    // The return is the value's length. -1 means the name is absent, -2 means the value is too
    // long for the buffer (which is then left empty), and -3 means a broken escape.
    EXPECT_EQ(net_query_var("front=auto&back=40", "front", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "auto");
    EXPECT_EQ(net_query_var("front=100000", "front", buf, sizeof buf), -2);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(net_query_var("back=1", "front", buf, sizeof buf), -1);
    EXPECT_EQ(net_query_var("a=%41%2", "a", buf, sizeof buf), -3);
    // Escapes are decoded before the limit is applied.
    EXPECT_EQ(net_query_var("k=%41%42+c", "k", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "AB c");
    // An empty value gives 0, which is not the same as an absent name.
    EXPECT_EQ(net_query_var("mode=&x=1", "mode", buf, sizeof buf), 0);
    // Names must match whole, so "modex" is skipped and the later "mode" is found.
    EXPECT_EQ(net_query_var("modex=1&mode=2", "mode", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "2");
}

TEST(Glob, RouteTableSemantics) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // "*" also matches empty text and crosses "/", "?" stands for exactly one character, and
    // matching is case-sensitive. The last case sets many stars against a long run of 'a' with no
    // 'c', and it must end false.
    const Case cases[] = {
        {"/api/version", "*/version", true},
        {"/version", "*/version", true},
        {"/api/version/x", "*/version", false},
        {"GET", "*", true},
        {"", "*", true},
        {"POST", "GET", false},
        {"GET", "GE?", true},
        {"get", "GET", false},
        {"/a/b/c.png", "/a/*.png", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net_glob_match(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
    }
}

TEST(PathSanity, RefusesEscapes) {
    // Only a whole ".." segment is refused, so "a..b" passes. A backslash counts as a separator,
    // and an embedded zero byte is refused.
    EXPECT_TRUE(net_path_is_sane("/ext/assets/app/file.png"));
    EXPECT_TRUE(net_path_is_sane("/ext/a..b/c"));
    EXPECT_FALSE(net_path_is_sane("/ext/../bkp/x"));
    EXPECT_FALSE(net_path_is_sane(".."));
    EXPECT_FALSE(net_path_is_sane("/ext/x/.."));
    EXPECT_FALSE(net_path_is_sane("/ext\\..\\x"));
    EXPECT_FALSE(net_path_is_sane(std::string_view("/ext/a\0b", 8)));
}

TEST(MimeTypes, OverridesThenTheTable) {
    // The second argument is a comma-separated list of "ext=type" overrides, where "*" covers
    // every extension. Without a match the table is used. The extension is compared without regard
    // to case, and a dot in a directory name is not an extension.
    EXPECT_EQ(net_http_mime_type("/www/index.html", nullptr), "text/html; charset=utf-8");
    EXPECT_EQ(net_http_mime_type("/www/app.JS", nullptr), "text/javascript; charset=utf-8");
    EXPECT_EQ(net_http_mime_type("/www/noext", nullptr), "text/plain; charset=utf-8");
    EXPECT_EQ(net_http_mime_type("/a.b/noext", nullptr), "text/plain; charset=utf-8");
    EXPECT_EQ(net_http_mime_type("/ext/x.png", "*=application/octet-stream"),
              "application/octet-stream");
    EXPECT_EQ(net_http_mime_type("/ext/x.anim", "anim=application/x-anim,png=image/x"),
              "application/x-anim");
    EXPECT_EQ(net_http_mime_type("/ext/x.png", "anim=application/x-anim"), "image/png");
}

TEST(Addr, ParsesAndFormats) {
    NetAddr a;
    char buf[64];
    ASSERT_TRUE(net_addr_parse("10.0.4.21", &a));
    EXPECT_STREQ(net_addr_format(a, buf, sizeof buf), "10.0.4.21");
    ASSERT_TRUE(net_addr_parse("::1", &a));
    EXPECT_TRUE(a.is_ip6);
    EXPECT_STREQ(net_addr_format(a, buf, sizeof buf), "::1");
    ASSERT_TRUE(net_addr_parse("fe80::1:2", &a));
    EXPECT_STREQ(net_addr_format(a, buf, sizeof buf), "fe80::1:2");
    // Refused: an octet above 255, too few or too many parts, two "::", a group of five hex
    // digits, and a host name.
    for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "::1::2", "12345::", "host"}) {
        EXPECT_FALSE(net_addr_parse(bad, &a)) << bad;
    }
}

}  // namespace
