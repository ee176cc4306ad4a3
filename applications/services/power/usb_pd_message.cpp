/*
 * Converts between USB PD wire bytes and plain structs. The 16-bit header is packed and unpacked
 * field by field, and received bytes are split, after an exact length check, into little-endian
 * 32-bit objects. Source power objects become capability records that keep their list positions,
 * which the request builders then address. The sink decodes received messages and encodes its
 * transmissions through these functions.
 */
#include "usb_pd_message.h"

#include <algorithm>

namespace {

// Parsed currents are capped here, so an offer of 5 A is stored as 3000 mA.
constexpr uint32_t kMaxCurrentMa = 3000;
// Set in every request object built below.
constexpr uint32_t kRequestFlags = (1u << 25) | (1u << 24);

}  // namespace

// Each field is masked to its width before shifting, so a large value cannot reach a neighbouring
// field; a message id of 9 goes out as 1.
uint16_t pd_header_encode(const PdHeader* header) {
    return static_cast<uint16_t>(
        (header->type & 0x1F) | (header->data_role_dfp ? 1u << 5 : 0) |
        ((header->spec_revision & 0x03u) << 6) | (header->power_role_source ? 1u << 8 : 0) |
        ((header->message_id & 0x07u) << 9) | ((header->object_count & 0x07u) << 12) |
        (header->extended ? 1u << 15 : 0));
}

PdHeader pd_header_decode(uint16_t word) {
    return PdHeader{
        .type = static_cast<uint8_t>(word & 0x1F),
        .data_role_dfp = (word & (1u << 5)) != 0,
        .spec_revision = static_cast<uint8_t>((word >> 6) & 0x03),
        .power_role_source = (word & (1u << 8)) != 0,
        .message_id = static_cast<uint8_t>((word >> 9) & 0x07),
        .object_count = static_cast<uint8_t>((word >> 12) & 0x07),
        .extended = (word & (1u << 15)) != 0,
    };
}

bool pd_message_decode(const uint8_t* bytes, size_t size, PdMessageDecoded* message) {
    if (!bytes || !message || size < 2) return false;
    message->header = pd_header_decode(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
    message->object_count = 0;
    // Extended messages return true with no objects and no length check.
    if (message->header.extended) return true;
    const size_t count = message->header.object_count;
    // The length must be exact: a header announcing 2 objects needs 10 bytes. The 3-bit count
    // keeps this at most 7 objects.
    if (size != 2 + 4 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* object = bytes + 2 + 4 * i;
        message->objects[i] = object[0] | (object[1] << 8) | (object[2] << 16) |
                              (static_cast<uint32_t>(object[3]) << 24);
    }
    message->object_count = static_cast<uint8_t>(count);
    return true;
}

size_t pd_message_encode(const PdHeader* header, const uint32_t* objects, size_t count,
                         uint8_t* out) {
    const uint16_t word = pd_header_encode(header);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    // Clamped so that out never gets more than kPdMaxMessageSize bytes; a GoodCRC with no objects
    // returns 2.
    count = std::min(count, kPdMaxObjects);
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < 4; ++b)
            out[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    return 2 + 4 * count;
}

size_t pd_parse_source_capabilities(const uint32_t* objects, size_t count, PdCapability* out) {
    size_t stored = 0;
    for (size_t i = 0; i < count && stored < kPdMaxObjects; ++i) {
        const uint32_t pdo = objects[i];
        // Positions count every object, skipped ones included, so a request names the source's own
        // slot.
        const auto position = static_cast<uint8_t>(i + 1);
        const uint32_t kind = pdo >> 30;
        if (kind == 0) {
            // A voltage field of 180 gives 9000 mV; a current field of 300 gives 3000 mA.
            const uint32_t voltage = ((pdo >> 10) & 0x3FF) * 50;
            out[stored++] = PdCapability{
                voltage, voltage, std::min((pdo & 0x3FF) * 10, kMaxCurrentMa), position, true};
        } else if (kind == 3 && ((pdo >> 28) & 0x03) == 0) {
            out[stored++] =
                PdCapability{((pdo >> 8) & 0xFF) * 100, ((pdo >> 17) & 0xFF) * 100,
                             std::min((pdo & 0x7F) * 50, kMaxCurrentMa), position, false};
        }
    }
    return stored;
}

uint32_t pd_fixed_request(uint8_t position, uint32_t current_ma) {
    // 3000 mA gives 300 units, written to both the operating field (bit 10) and the maximum field
    // (bit 0); above 10230 mA the value is clamped.
    const uint32_t units = std::min<uint32_t>(current_ma / 10, 0x3FF);
    return (static_cast<uint32_t>(position & 0x07) << 28) | kRequestFlags | (units << 10) | units;
}

uint32_t pd_pps_request(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    // 9000 mV gives 450 at bit 9, and 2000 mA gives 40 in the low bits.
    const uint32_t voltage = std::min<uint32_t>(voltage_mv / 20, 0xFFF);
    const uint32_t current = std::min<uint32_t>(current_ma / 50, 0x7F);
    return (static_cast<uint32_t>(position & 0x07) << 28) | kRequestFlags | (voltage << 9) |
           current;
}
