// The mDNS responder of the USB network interface: answers queries for the device's host name
// ("<hostname>.local", its IPv4 address) and for its web interface ("_http._tcp.local", the
// instance "httpd" on a port with the text record "path=/"). Free of sockets: one query in, the
// answer to send out. Any thread; the configuration is read only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kMdnsPort = 5353;

struct MdnsConfig {
    const char* hostname;  // without ".local"
    uint8_t address[4];
    uint16_t http_port;
};

// Returns the length of the answer written to `reply` (room for `capacity` bytes), or 0 when the
// message is no query, is malformed, or asks for nothing this device has.
size_t mdns_responder_handle(const MdnsConfig& config, const uint8_t* query, size_t size,
                             uint8_t* reply, size_t capacity);
