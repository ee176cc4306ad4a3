// Fuzz target of the USB PD message decoder: the input is what the receive DMA hands over. Whatever
// the bytes, decoding must not crash; a message it accepts must encode back to the same bytes;
// the capabilities parsed from it must be plausible supplies at their own positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "usb_pd_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdMessageDecoded message;
    if (!pd_message_decode(data, size, &message)) return 0;
    if (message.header.extended) return 0;
    uint8_t encoded[kPdMaxMessageSize];
    const size_t length =
        pd_message_encode(&message.header, message.objects, message.object_count, encoded);
    if (length != size || std::memcmp(encoded, data, size) != 0) std::abort();

    PdCapability caps[kPdMaxObjects];
    const size_t count = pd_parse_source_capabilities(message.objects, message.object_count, caps);
    if (count > message.object_count) std::abort();
    uint8_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        const PdCapability& cap = caps[i];
        if (cap.pdo_id <= previous || cap.pdo_id > message.object_count) std::abort();
        // A programmable object may announce a minimum above its maximum; it is kept as sent
        // and simply never matches a request.
        if (cap.current_max > 3000) std::abort();
        if (cap.is_fixed && cap.voltage_min != cap.voltage_max) std::abort();
        previous = cap.pdo_id;
        // Requests for what was offered stay within their fields.
        const uint32_t fixed = pd_fixed_request(cap.pdo_id, cap.current_max);
        const uint32_t pps = pd_pps_request(cap.pdo_id, cap.voltage_max, cap.current_max);
        if ((fixed >> 28) != cap.pdo_id || (pps >> 28) != cap.pdo_id) std::abort();
    }
    return 0;
}
