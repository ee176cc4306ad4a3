// WebSocket frame header coding, shared by the connection handler, the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct WsFrameHeader {
    bool fin = false;
    uint8_t rsv = 0;  // the three reserved bits
    uint8_t opcode = 0;
    bool masked = false;
    uint8_t mask[4] = {};
    uint64_t payload_length = 0;
    size_t header_length = 0;
};

enum WsDecodeResult : long {
    WsDecodeIncomplete = 0,
    WsDecodeInvalid = -1,  // reserved bits or opcodes, oversized or fragmented control frames
};

// Decodes the header at the start of `buf`. Returns the header's length (> 0) or a result above.
long ws_decode_header(std::span<const uint8_t> buf, WsFrameHeader* out);
// Writes a header for a frame of `length` bytes into `out` (14 bytes at most); `mask` may be
// nullptr. Returns its length.
size_t ws_encode_header(uint8_t* out, bool fin, uint8_t opcode, uint64_t length,
                        const uint8_t* mask);
// XORs `data` with the mask, starting at mask position `offset`.
void ws_apply_mask(uint8_t* data, size_t length, const uint8_t mask[4], size_t offset = 0);
