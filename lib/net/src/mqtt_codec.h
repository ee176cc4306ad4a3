// MQTT 5 packet codec: the strict decoder of what a client receives and the encoders of what it
// sends. Pure functions on caller memory; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "net/mqtt.h"

namespace mqtt {

enum class Decode : uint8_t {
    Ok,
    Incomplete,  // more bytes are needed
    Error,       // the connection must end with `reason`
};

struct DecodeResult {
    Decode status = Decode::Incomplete;
    size_t length = 0;            // Ok: bytes of the packet
    uint8_t reason = 0;           // Error: 0x81 malformed, 0x82 protocol error, 0x95 too large
    const char* error = nullptr;  // Error: what was wrong
};

// Decodes the packet at the front of `in` as a client receives it from a server. Packets larger
// than `max_packet` bytes are refused before they are complete.
DecodeResult decode(std::span<const uint8_t> in, size_t max_packet, NetMqttMessage* out);

// Encoders: each returns the packet, or an empty vector when a field cannot be encoded (a text
// that is too long or not UTF-8, a property not allowed in the packet, an option out of range).
std::vector<uint8_t> encode_connect(const NetMqttConnectOptions& options, uint32_t max_packet);
std::vector<uint8_t> encode_publish(const NetMqttPublish& publish, uint16_t id);
// PUBACK, PUBREC, PUBREL, PUBCOMP.
std::vector<uint8_t> encode_ack(uint8_t cmd, uint16_t id, uint8_t reason);
std::vector<uint8_t> encode_subscribe(uint16_t id, std::span<const NetMqttSubscription> subs,
                                      std::span<const NetMqttProp> props);
std::vector<uint8_t> encode_unsubscribe(uint16_t id, std::span<const std::string_view> filters);
std::vector<uint8_t> encode_pingreq();
std::vector<uint8_t> encode_disconnect(uint8_t reason, std::span<const NetMqttProp> props);

// Whether `topic` is a valid topic name (no wildcards) or, with `filter`, a valid topic filter.
bool topic_valid(std::string_view topic, bool filter);

// The DUP flag of an encoded PUBLISH.
inline void set_dup(std::vector<uint8_t>& packet) {
    packet[0] |= 0x08;
}

}  // namespace mqtt
