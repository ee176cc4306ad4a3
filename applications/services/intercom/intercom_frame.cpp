/*
 * Protects intercom frames with a 16-bit checksum and routes them by channel. intercom_frame_fill
 * writes the channel, length and payload, then checksums the first kIntercomFrameHeaderSize + size
 * bytes of the frame. intercom_frame_is_valid recomputes the checksum over the same span, and
 * intercom_frame_dispatch validates a frame before handing its payload to that channel's receiver.
 */
#include "intercom/intercom_frame.h"

#include <cstring>

// Each byte is XORed with the high byte of the running sum and folded back in, and empty input
// gives 0. Example: the single byte 0x01 gives t = 1 and sum = 2 ^ 4 ^ 1 = 7.
uint16_t intercom_checksum(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t t = static_cast<uint8_t>(data[i] ^ (sum >> 8));
        sum = static_cast<uint16_t>((t << 1) ^ (t << 2) ^ t ^ (sum << 8));
    }
    return sum;
}

void intercom_frame_fill(IntercomFrame* frame, uint8_t channel, const uint8_t* payload,
                         size_t size) {
    frame->channel = channel;
    frame->data_size = static_cast<uint16_t>(size);
    // The copy is skipped for an empty payload, so payload is not read when size is 0.
    if (size != 0) std::memcpy(frame->data, payload, size);
    frame->check =
        intercom_checksum(reinterpret_cast<const uint8_t*>(frame), kIntercomFrameHeaderSize + size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    const size_t size = frame->data_size;
    // The length is checked first so the checksum never reads past the data array.
    if (size > kIntercomFrameDataSize) return false;
    return frame->check == intercom_checksum(reinterpret_cast<const uint8_t*>(frame),
                                             kIntercomFrameHeaderSize + size);
}

IntercomFrameResult intercom_frame_dispatch(const IntercomFrame* frame,
                                            const IntercomFrameRoute* routes) {
    if (!intercom_frame_is_valid(frame)) return IntercomFrameInvalid;
    // A valid frame for an unknown channel or an unrouted channel is dropped, not reported as
    // invalid.
    if (frame->channel >= kIntercomChannelCount || !routes[frame->channel].receiver)
        return IntercomFrameDropped;
    const IntercomFrameRoute route = routes[frame->channel];
    route.receiver(frame->data, frame->data_size, route.context);
    return IntercomFrameDelivered;
}
