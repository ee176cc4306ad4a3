// The mDNS responder of the USB network interface: answers queries for the device's host name
// ("<hostname>.local", its IPv4 address) and for its web interface ("_http._tcp.local", the
// instance "httpd" on a port with the text record "path=/"). Free of sockets: one query in, the
// answer to send out. Any thread; the configuration is read only.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kMdnsPort = 5353;
inline constexpr uint8_t kMdnsGroup[4] = {224, 0, 0, 251};

struct MdnsConfig {
    const char* hostname;  // without ".local"
    uint8_t address[4];
    uint16_t http_port;
};

// Returns the length of the answer written to `reply` (room for `capacity` bytes), or 0 when the
// message is no query, is malformed, or asks for nothing this device has.
size_t mdns_responder_handle(const MdnsConfig& config, const uint8_t* query, size_t size,
                             uint8_t* reply, size_t capacity);

// Whether the answer to a query goes to its sender rather than to the group: always for a query
// sent to the device's own address; for one heard on the group when a question asks for a unicast
// answer (the top bit of its class) or the sender is a simple resolver (not on port 5353). False
// for a malformed query.
bool mdns_responder_answers_sender(const uint8_t* query, size_t size, bool heard_on_group,
                                   uint16_t sender_port);
