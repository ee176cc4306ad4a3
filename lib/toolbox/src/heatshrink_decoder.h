// Decoder of the heatshrink bit stream (LZSS, bits most significant first).
//
// Each element starts with a tag bit. 1: a literal byte follows in 8 bits. 0: a back-reference
// follows, its distance minus one in `window_sz2` bits and its length minus one in `lookahead_sz2`
// bits; it repeats that many bytes starting that far back in the output. The window starts out
// zero-filled, so a back-reference before the start of the output yields zero bytes. Bits left over
// in the last byte are padding.
//
// The decoder is incremental: `sink` takes compressed bytes into the input buffer, `poll` turns
// them into output as far as the output room allows. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toolbox {

class HeatshrinkDecoder {
  public:
    static constexpr uint8_t kMinWindowSz2 = 4;
    static constexpr uint8_t kMaxWindowSz2 = 15;
    static constexpr uint8_t kMinLookaheadSz2 = 3;

    // True for a window of 2^4..2^15 bytes and a look-ahead of 2^3 bytes up to half the window.
    static bool config_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

    // The configuration must be valid and the input buffer non-empty (fatal checks).
    HeatshrinkDecoder(size_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);

    // Copies as much of `data` as the input buffer has room for; returns the bytes taken (0 when
    // the buffer is full).
    size_t sink(const uint8_t* data, size_t size);

    enum class Poll {
        Empty,  // all buffered input has been decoded
        More,   // the output is full; more may follow
    };
    // Decodes buffered input into `out`, storing the number of bytes produced.
    Poll poll(uint8_t* out, size_t size, size_t* produced);

    // Back to the start of a stream: no input, zero window.
    void reset();

  private:
    enum class State { Tag, Literal, Index, Count, Backref };

    bool get_bits(uint8_t count, uint16_t* value);

    std::vector<uint8_t> input_;
    size_t input_size_ = 0;
    size_t input_index_ = 0;
    std::vector<uint8_t> window_;
    uint32_t window_mask_;
    uint32_t head_ = 0;
    uint8_t window_sz2_;
    uint8_t lookahead_sz2_;
    uint32_t bit_buffer_ = 0;
    uint8_t bit_count_ = 0;
    State state_ = State::Tag;
    uint32_t backref_distance_ = 0;
    uint32_t backref_remaining_ = 0;
};

}  // namespace toolbox
