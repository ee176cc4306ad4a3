// Fuzz target of the intercom's frame receiver: the input is what arrives on the wire, taken in
// 1024-byte frames as the receive DMA takes it. Whatever the bytes, the receiver must not crash,
// must hand a channel's receiver only frames that an independent check finds valid, and must hand
// it exactly the frame's payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intercom/intercom_frame.h"
#include "reference_checksum.h"

namespace {

const uint8_t* g_frame = nullptr;

void receiver(const uint8_t* data, size_t size, void* context) {
    const uintptr_t channel = reinterpret_cast<uintptr_t>(context);
    const size_t declared = g_frame[1] | static_cast<size_t>(g_frame[2]) << 8;
    const uint16_t check = static_cast<uint16_t>(g_frame[1022] | g_frame[1023] << 8);
    if (g_frame[0] != channel || size != declared || size > 1019 || data != g_frame + 3 ||
        reference_checksum(g_frame, size + 3) != check) {
        std::abort();  // an invalid frame reached a receiver
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IntercomFrameRoute routes[kIntercomChannelCount] = {};
    for (uintptr_t channel = 0; channel < kIntercomChannelCount; channel += 2)
        routes[channel] = {receiver, reinterpret_cast<void*>(channel)};
    // The receive buffer keeps what earlier frames left beyond a short input, as the device's does.
    static IntercomFrame frame;
    for (size_t offset = 0; offset < size; offset += kIntercomFrameSize) {
        const size_t n = size - offset < kIntercomFrameSize ? size - offset : kIntercomFrameSize;
        std::memcpy(&frame, data + offset, n);
        g_frame = reinterpret_cast<const uint8_t*>(&frame);
        const IntercomFrameResult result = intercom_frame_dispatch(&frame, routes);
        const size_t declared = frame.data_size;
        const bool valid =
            declared <= 1019 && reference_checksum(g_frame, declared + 3) == frame.check;
        if (valid != (result != IntercomFrameInvalid)) std::abort();
    }
    return 0;
}
