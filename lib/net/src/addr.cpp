/*
 * Converts IP addresses between text and the byte form in NetAddr. net_addr_parse tries dotted
 * IPv4 first and, if the text holds a colon, IPv6; the IPv6 parser calls the IPv4 one for an
 * embedded dotted tail. net_addr_format writes dotted IPv4, or IPv6 hex groups with the longest
 * run of two or more zero groups written as "::".
 */
#include <cstdio>
#include <cstring>

#include "net/net.h"

namespace {

// Each dot or the end of the text closes a part. Exactly four parts of 1 to 3 digits, each at most
// 255, are needed. Leading zeros are taken as decimal, so "010" gives 10.
bool parse_ip4(std::string_view text, uint8_t* out) {
    int part = 0;
    uint32_t value = 0;
    int digits = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == '.') {
            // This rejects an empty part, as in "1..2". The part > 3 test also keeps a fifth part
            // from writing past out[3].
            if (digits == 0 || part > 3) return false;
            out[part++] = uint8_t(value);
            value = 0;
            digits = 0;
            continue;
        }
        char c = text[i];
        if (c < '0' || c > '9' || ++digits > 3) return false;
        value = value * 10 + uint32_t(c - '0');
        if (value > 255) return false;
    }
    return part == 4;
}

bool parse_ip6(std::string_view text, uint8_t* out) {
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // group index where "::" stands
    size_t i = 0;
    if (text.starts_with("::")) {
        gap = 0;
        i = 2;
    }
    while (i < text.size()) {
        if (count >= 8) return false;
        size_t end = text.find(':', i);
        std::string_view group = text.substr(i, end == std::string_view::npos ? end : end - i);
        if (group.find('.') != std::string_view::npos) {
            // An embedded IPv4 address closes the text.
            uint8_t v4[4];
            // The dotted tail must be last and fill groups 7 and 8, so at most six groups may come
            // before it.
            if (end != std::string_view::npos || count > 6 || !parse_ip4(group, v4)) return false;
            groups[count++] = uint16_t(v4[0] << 8 | v4[1]);
            groups[count++] = uint16_t(v4[2] << 8 | v4[3]);
            i = text.size();
            break;
        }
        if (group.empty() || group.size() > 4) return false;
        uint32_t value = 0;
        for (char c : group) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            value = value << 4 | uint32_t(d);
        }
        groups[count++] = uint16_t(value);
        if (end == std::string_view::npos) {
            i = text.size();
        } else if (text.substr(end, 2) == "::") {
            // Only one "::" may appear. gap records how many groups come before it.
            if (gap >= 0) return false;
            gap = count;
            i = end + 2;
        } else {
            i = end + 1;
            // A lone trailing colon, as in "1:2:", is malformed.
            if (i == text.size()) return false;
        }
    }
    if (gap < 0 && count != 8) return false;
    // A "::" must stand for at least one zero group, so at most seven groups may be written.
    if (gap >= 0 && count >= 8) return false;
    uint16_t full[8] = {};
    if (gap < 0) {
        std::memcpy(full, groups, sizeof full);
    } else {
        // For "1::2:3", gap=1, count=3 and tail=2, so full becomes 1,0,0,0,0,0,2,3.
        int tail = count - gap;
        for (int k = 0; k < gap; k++)
            full[k] = groups[k];
        for (int k = 0; k < tail; k++)
            full[8 - tail + k] = groups[gap + k];
    }
    for (int k = 0; k < 8; k++) {
        out[2 * k] = uint8_t(full[k] >> 8);
        out[2 * k + 1] = uint8_t(full[k]);
    }
    return true;
}

}  // namespace

bool net_addr_parse(std::string_view text, NetAddr* out) {
    NetAddr addr;
    if (parse_ip4(text, addr.ip)) {
        *out = addr;
        return true;
    }
    // The colon check keeps text without a colon, such as a host name, out of the IPv6 parser.
    if (text.find(':') != std::string_view::npos && parse_ip6(text, addr.ip)) {
        addr.is_ip6 = true;
        *out = addr;
        return true;
    }
    return false;
}

const char* net_addr_format(const NetAddr& addr, char* buf, size_t size) {
    if (!addr.is_ip6) {
        std::snprintf(buf, size, "%u.%u.%u.%u", addr.ip[0], addr.ip[1], addr.ip[2], addr.ip[3]);
        return buf;
    }
    // Full form with the longest run of zero groups compressed.
    uint16_t g[8];
    for (int k = 0; k < 8; k++)
        g[k] = uint16_t(addr.ip[2 * k] << 8 | addr.ip[2 * k + 1]);
    int best = -1;
    int best_len = 0;
    for (int k = 0; k < 8;) {
        if (g[k] != 0) {
            k++;
            continue;
        }
        int start = k;
        while (k < 8 && g[k] == 0)
            k++;
        // Because the test is strict, the first of two equally long runs wins. A single zero group
        // is never compressed.
        if (k - start > best_len && k - start > 1) {
            best = start;
            best_len = k - start;
        }
    }
    size_t o = 0;
    // snprintf returns the length it wanted, so o can pass size after truncation. The o < size
    // check stops any further writes.
    auto put = [&](bool colon, unsigned v) {
        if (o < size) o += size_t(std::snprintf(buf + o, size - o, colon ? ":%x" : "%x", v));
    };
    for (int k = 0; k < 8; k++) {
        if (k == best) {
            if (o + 2 < size) {
                buf[o++] = ':';
                buf[o++] = ':';
                buf[o] = '\0';
            }
            k += best_len - 1;
            continue;
        }
        // No colon goes before the first group or the group right after "::". For ::1, best=0 and
        // best_len=7, giving "::1".
        put(k > 0 && !(best >= 0 && k == best + best_len), g[k]);
    }
    // After truncation, this makes sure the buffer still ends in a terminating zero.
    if (size > 0 && o >= size) buf[size - 1] = '\0';
    return buf;
}
