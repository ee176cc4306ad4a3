// The intercom's wire frame: 1024 bytes, little-endian, no padding. Free of the core, so that
// tools and the fuzzer can build it on its own.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kIntercomFrameSize = 1024;
inline constexpr size_t kIntercomFrameDataSize = 1019;
inline constexpr size_t kIntercomFrameHeaderSize = 3;  // channel and data_size
inline constexpr uint8_t kIntercomChannelCount = 16;

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;  // valid payload bytes, 0..1019
    uint8_t data[kIntercomFrameDataSize];
    uint16_t check;  // checksum of the first data_size + 3 bytes
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == kIntercomFrameSize);

// The link's 16-bit checksum over `size` bytes (0 for none).
uint16_t intercom_checksum(const uint8_t* data, size_t size);
// Fills channel, size and payload of `frame` and stores its checksum; bytes of `data` beyond
// `size` keep what they held. `size` at most 1019.
void intercom_frame_fill(IntercomFrame* frame, uint8_t channel, const uint8_t* payload,
                         size_t size);
// True when data_size is below 1020 and the checksum matches.
bool intercom_frame_is_valid(const IntercomFrame* frame);

typedef void (*IntercomFrameReceiver)(const uint8_t* data, size_t size, void* context);
typedef struct {
    IntercomFrameReceiver receiver;
    void* context;
} IntercomFrameRoute;

typedef enum : uint8_t {
    IntercomFrameDelivered = 0,  // valid, handed to its channel's receiver
    IntercomFrameDropped = 1,    // valid, but no receiver for its channel
    IntercomFrameInvalid = 2,
} IntercomFrameResult;

// Checks a received frame and hands a valid one to the receiver of its channel in `routes`
// (kIntercomChannelCount entries).
IntercomFrameResult intercom_frame_dispatch(const IntercomFrame* frame,
                                            const IntercomFrameRoute* routes);
