/*
 * Stateless text helpers for the network code: Base64 encoding and strict decoding, splitting a
 * URL into parts, percent-decoding and query lookup, glob matching, path and UTF-8 checks, and
 * ASCII case-insensitive comparison. Decoders write into caller buffers and signal bad input with
 * a negative return. The URL parser's fields are views into the input, so the input must outlive
 * them. Base64 decoding uses a 256-entry table built at compile time from the encoder's alphabet,
 * so the two directions always agree.
 */
#include "net/text.h"

#include <array>
#include <cstring>

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, including '=', so the decoder must treat padding
// before it looks in the table.
constexpr std::array<int8_t, 256> make_base64_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; i++)
        table[static_cast<uint8_t>(kBase64Alphabet[i])] = int8_t(i);
    return table;
}
constexpr auto kBase64Table = make_base64_table();

// ASCII hex digits in either case; anything else is -1, which the percent decoders treat as a
// malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII only: bytes outside A-Z, including UTF-8 bytes, compare as they are.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// Writes 4 characters per started 3 bytes and no terminating zero; `out` must hold that many. For
// example, "Ma" leaves a 2-byte tail: v is 0x4D6100, giving indexes 19, 22 and 4, so "TWE" plus
// one '='.
size_t net_base64_encode(std::span<const uint8_t> data, char* out) {
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = kBase64Alphabet[(v >> 6) & 63];
        out[o++] = kBase64Alphabet[v & 63];
    }
    size_t rest = data.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        out[o++] = kBase64Alphabet[(v >> 18) & 63];
        out[o++] = kBase64Alphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return o;
}

void net_base64_append(std::string& out, std::span<const uint8_t> data) {
    size_t start = out.size();
    // The string is grown to the exact encoded size first, so the encoder can write straight into
    // it.
    out.resize(start + net_base64_encoded_length(data.size()));
    net_base64_encode(data, out.data() + start);
}

// Returns the number of bytes written, or -1 for a length that is not a multiple of 4, a character
// outside the alphabet, or '=' anywhere but the last two places of the final group. `out` needs 3
// bytes per group of 4 characters.
long net_base64_decode(std::string_view text, uint8_t* out) {
    if (text.size() % 4 != 0) return -1;
    long o = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char c = text[i + k];
            // "QQ==" decodes to one byte and "QUI=" to two; "A===" fails, because '=' at the
            // second place is looked up as data and gets -1.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                pad++;
                continue;
            }
            if (pad > 0) return -1;  // data after padding
            v[k] = kBase64Table[static_cast<uint8_t>(c)];
            if (v[k] < 0) return -1;
        }
        uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
        out[o++] = uint8_t(bits >> 16);
        if (pad < 2) out[o++] = uint8_t(bits >> 8);
        if (pad < 1) out[o++] = uint8_t(bits);
    }
    return o;
}

// Comparison ignores case, so "MQTTS" also gives 8883; an unknown or empty scheme gives 0.
uint16_t net_url_default_port(std::string_view scheme) {
    struct Entry {
        std::string_view scheme;
        uint16_t port;
    };
    static constexpr Entry kPorts[] = {
        {"http", 80},   {"ws", 80},      {"https", 443}, {"wss", 443},
        {"mqtt", 1883}, {"mqtts", 8883}, {"udp", 123},   {"sntp", 123},
    };
    for (const auto& e : kPorts) {
        if (net_equal_nocase(e.scheme, scheme)) return e.port;
    }
    return 0;
}

bool net_url_is_tls(std::string_view scheme) {
    return net_equal_nocase(scheme, "https") || net_equal_nocase(scheme, "wss") ||
           net_equal_nocase(scheme, "mqtts") || net_equal_nocase(scheme, "tls");
}

bool net_url_parse(std::string_view url, NetUrl* out) {
    *out = NetUrl{};
    std::string_view rest = url;
    if (size_t p = rest.find("://"); p != std::string_view::npos) {
        out->scheme = rest.substr(0, p);
        rest.remove_prefix(p + 3);
    }
    size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view uri =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port_text;
    // A bracketed host may contain ':', so its port is looked for only after the closing ']'.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        out->host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port_text = after.substr(1);
        }
    } else {
        size_t colon = authority.find(':');
        out->host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (out->host.empty()) return false;
    out->port = net_url_default_port(out->scheme);
    if (!port_text.empty()) {
        uint32_t port = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9') return false;
            // Checked after each digit, so a long run of digits fails before it can overflow;
            // "65536" fails, "0" is accepted.
            port = port * 10 + uint32_t(c - '0');
            if (port > 65535) return false;
        }
        out->port = uint16_t(port);
    }
    if (uri.empty() || uri.front() == '?') {
        out->path = "/";
        out->uri = uri.empty() ? std::string_view("/") : uri;
        if (!uri.empty()) out->query = uri.substr(1);
        return true;
    }
    out->uri = uri;
    size_t q = uri.find('?');
    out->path = uri.substr(0, q);
    if (q != std::string_view::npos) out->query = uri.substr(q + 1);
    return true;
}

// Returns the decoded length, or -1 for a '%' not followed by two hex digits. `out` needs at most
// in.size() bytes, since output never grows; no terminating zero is written. `form` turns '+' into
// a space.
long net_url_decode(std::string_view in, char* out, bool form) {
    long o = 0;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return -1;
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return -1;
            out[o++] = char(hi << 4 | lo);
            i += 2;
        } else if (c == '+' && form) {
            out[o++] = ' ';
        } else {
            out[o++] = c;
        }
    }
    return o;
}

// Only the first pair whose key equals `name` exactly is used; a key without '=' gives an empty
// value. Returns the decoded length, -1 when the name is absent, -2 when `buf` is too small, -3
// for a bad escape, and on every return with buf_size > 0 `buf` ends in a zero. For example,
// "a=1&b=x%41+y" with name "b" gives "xA y" and 4.
long net_query_var(std::string_view query, std::string_view name, char* buf, size_t buf_size) {
    if (buf_size == 0) return -2;
    buf[0] = '\0';
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (key != name) continue;
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        long n = 0;
        for (size_t i = 0; i < value.size(); i++) {
            char c = value[i];
            if (c == '%') {
                if (i + 2 >= value.size()) return buf[0] = '\0', -3;
                int hi = hex_value(value[i + 1]);
                int lo = hex_value(value[i + 2]);
                if (hi < 0 || lo < 0) return buf[0] = '\0', -3;
                c = char(hi << 4 | lo);
                i += 2;
            } else if (c == '+') {
                c = ' ';
            }
            // One byte is always kept for the terminating zero, so a buf_size of 4 fits at most 3
            // characters.
            if (size_t(n) + 1 >= buf_size) return buf[0] = '\0', -2;
            buf[n++] = c;
        }
        buf[n] = '\0';
        return n;
    }
    return -1;
}

bool net_glob_match(std::string_view text, std::string_view pattern) {
    // Iterative matcher with one backtrack point: the last "*" seen and the text position it
    // was tried at. Linear in practice, no recursion.
    size_t t = 0;
    size_t p = 0;
    size_t star = std::string_view::npos;
    size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            p++;
            t++;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' absorbs one more text character and matching resumes
            // after it: "abxc" against "a*c" fails at 'x', then at 'b' again, and succeeds once
            // the star has absorbed "bx".
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the text, so "ab" matches "ab**".
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

// Rejects backslashes, NUL bytes and any ".." segment, including leading and trailing ones such as
// "../a" or "a/.."; "." segments and a leading '/' are accepted.
bool net_path_is_sane(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    while (!path.empty()) {
        size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

bool net_equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Rejects stray continuation bytes, lead bytes from 0xF8 up, truncated sequences, overlong forms,
// surrogates and values above 0x10FFFF.
bool net_utf8_valid(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned char b = *p++;
        if (b < 0x80) continue;
        int more;
        uint32_t cp;
        uint32_t min;
        if ((b & 0xE0) == 0xC0) {
            more = 1, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        p += more;
        // The minimum per length catches overlong forms: C0 80 decodes to 0, below 0x80, so it
        // fails.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}
