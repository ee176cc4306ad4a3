// A client's DHCP message as a computer sends it: BOOTREQUEST with its hardware address, the
// magic cookie, the message type and optionally the requested address.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

using DhcpMac = std::array<uint8_t, 6>;

inline std::vector<uint8_t> dhcp_request(uint8_t type, const DhcpMac& mac,
                                         const uint8_t* requested = nullptr) {
    std::vector<uint8_t> m(300, 0);
    m[0] = 1;  // BOOTREQUEST
    m[1] = 1;  // Ethernet
    m[2] = 6;
    m[4] = 0x12, m[5] = 0x34, m[6] = 0x56, m[7] = 0x78;  // xid
    std::memcpy(&m[28], mac.data(), 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    std::memcpy(&m[236], magic, 4);
    size_t p = 240;
    m[p++] = 0;  // a pad before the first option
    m[p++] = 53, m[p++] = 1, m[p++] = type;
    if (requested) {
        m[p++] = 50, m[p++] = 4;
        std::memcpy(&m[p], requested, 4);
        p += 4;
    }
    m[p] = 255;
    return m;
}
