// Host-side heatshrink encoder: makes compressed data and ".ths" files for tests and for packing
// archives on a computer. The bit stream is the one the firmware's decoder reads: per element a tag
// bit (1 literal, 0 back-reference), a literal in 8 bits, a back-reference as distance minus one in
// `window_sz2` bits and length minus one in `lookahead_sz2` bits, bits most significant first, the
// last byte padded with zero bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace heatshrink_tool {

// Greedy LZSS over a window of 2^window_sz2 bytes (4..15) with back-references of up to
// 2^lookahead_sz2 bytes (3..window_sz2 - 1); back-references never reach before the start.
std::vector<uint8_t> encode(std::span<const uint8_t> input, uint8_t window_sz2,
                            uint8_t lookahead_sz2);

// The ".ths" form: "HSDS", a version byte (1), the window and look-ahead sizes, then the stream.
std::vector<uint8_t> encode_ths(std::span<const uint8_t> input, uint8_t window_sz2,
                                uint8_t lookahead_sz2);

}  // namespace heatshrink_tool
