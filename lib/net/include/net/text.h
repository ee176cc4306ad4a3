// Text helpers of the network library: Base64, URL and query handling, URI globs and the path
// sanity test. Pure functions on caller-provided memory: any thread, never block, never allocate
// unless a call returns a std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Base64 (standard alphabet, with '=' padding).

// Length of the encoding of `length` bytes (a multiple of 4).
constexpr size_t net_base64_encoded_length(size_t length) {
    return (length + 2) / 3 * 4;
}
// Encodes `data` into `out`, which must hold net_base64_encoded_length(data.size()) bytes.
// Returns the number of characters written (no terminating zero is added).
size_t net_base64_encode(std::span<const uint8_t> data, char* out);
// Appends the encoding of `data` to `out`.
void net_base64_append(std::string& out, std::span<const uint8_t> data);
// Decodes `text` into `out` (room for text.size() / 4 * 3 bytes). Returns the decoded length, or
// -1 when `text` is not valid Base64 (wrong length, foreign characters, misplaced padding).
long net_base64_decode(std::string_view text, uint8_t* out);

// ---------------------------------------------------------------------------------------------
// URL handling.

// Parts of "scheme://[user@]host[:port][/path][?query]". Views point into the parsed text.
struct NetUrl {
    std::string_view scheme;  // "http", "https", "ws", "wss", "tcp", "udp", "mqtt", "mqtts", ...
    std::string_view host;    // without the brackets of an IPv6 literal
    uint16_t port = 0;        // the explicit port, or the scheme's default (0 when it has none)
    std::string_view path;    // begins with "/"; "/" when the URL has none (query not included)
    std::string_view query;   // after "?", without it
    std::string_view uri;     // path and query as sent in a request line
};
// Splits `url`. Returns false when it has no host, an unterminated IPv6 literal or a bad port.
// A URL without "scheme://" is taken as host[:port][/path] with an empty scheme.
bool net_url_parse(std::string_view url, NetUrl* out);
// Default port of a scheme (http 80, https 443, ws 80, wss 443, mqtt 1883, mqtts 8883,
// udp/sntp 123), or 0.
uint16_t net_url_default_port(std::string_view scheme);
// True for the schemes that run over TLS (https, wss, mqtts, tls).
bool net_url_is_tls(std::string_view scheme);

// Decodes %XX escapes (and '+' as a blank when `form` is set) of `in` into `out` (room for
// in.size() bytes). Returns the decoded length, or -1 on a broken escape.
long net_url_decode(std::string_view in, char* out, bool form);

// Looks up the variable `name` in a query string ("a=1&b=two") and decodes its value (form
// encoding) into `buf`, which receives a terminating zero. Returns the value's length; -1 when the
// variable is absent, -2 when its decoded value does not fit in `buf_size` - 1 characters (so a
// value longer than the caller's limit counts as absent), -3 when its escapes are broken. The first
// occurrence of a name counts; names are compared exactly.
long net_query_var(std::string_view query, std::string_view name, char* buf, size_t buf_size);

// ---------------------------------------------------------------------------------------------
// Globs, as route tables use them for paths and methods:
//  - "*" matches any run of characters, "/" included, possibly empty ("*/version" matches
//    "/api/version" and "/version"; "*" matches every method);
//  - "?" matches exactly one character;
//  - every other character matches itself, case-sensitively; the whole text must match.
bool net_glob_match(std::string_view text, std::string_view pattern);

// The path sanity test: false for a path that could leave the folder it is resolved in or
// confuse the file system: a ".." segment, a backslash, or a zero byte.
bool net_path_is_sane(std::string_view path);

// Case-insensitive ASCII comparison.
bool net_equal_nocase(std::string_view a, std::string_view b);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF).
bool net_utf8_valid(std::string_view text);
