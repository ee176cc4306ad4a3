/*
 * Implements the incremental heatshrink decoder. sink appends compressed bytes to a fixed input
 * buffer, first compacting away the bytes already consumed. poll runs a state machine (Tag,
 * Literal, Index, Count, Backref) that pulls bits through get_bits and writes each output byte
 * also into a circular window. The state, the bit accumulator and any pending back-reference
 * persist between calls, so an element may be split across sinks and a long back-reference across
 * polls. reset returns every field to the start of a stream.
 */
#include "heatshrink_decoder.h"

#include <algorithm>
#include <cstring>

#include "tamo.h"

namespace toolbox {

bool HeatshrinkDecoder::config_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    // For example, window_sz2 8 accepts lookahead_sz2 from 3 to 7.
    return window_sz2 >= kMinWindowSz2 && window_sz2 <= kMaxWindowSz2 &&
           lookahead_sz2 >= kMinLookaheadSz2 && lookahead_sz2 < window_sz2;
}

// window_sz2 8 gives a 256-byte window and window_mask_ 0xFF, so head_ can keep counting and wrap
// freely.
HeatshrinkDecoder::HeatshrinkDecoder(size_t input_buffer_size, uint8_t window_sz2,
                                     uint8_t lookahead_sz2)
    : input_(input_buffer_size),
      window_(size_t{1} << window_sz2),
      window_mask_((uint32_t{1} << window_sz2) - 1),
      window_sz2_(window_sz2),
      lookahead_sz2_(lookahead_sz2) {
    tamo_check(config_valid(window_sz2, lookahead_sz2));
    tamo_check(input_buffer_size > 0);
}

size_t HeatshrinkDecoder::sink(const uint8_t* data, size_t size) {
    // Compaction happens only here, so poll never moves bytes. The room for new data is the buffer
    // size minus the unread bytes.
    if (input_index_ > 0) {
        std::memmove(input_.data(), input_.data() + input_index_, input_size_ - input_index_);
        input_size_ -= input_index_;
        input_index_ = 0;
    }
    // A full buffer takes 0 bytes, so the caller must poll before sinking more.
    const size_t taken = std::min(size, input_.size() - input_size_);
    std::memcpy(input_.data() + input_size_, data, taken);
    input_size_ += taken;
    return taken;
}

bool HeatshrinkDecoder::get_bits(uint8_t count, uint16_t* value) {
    // Partial bits stay in the accumulator across polls, so an element may span sinks.
    while (bit_count_ < count) {
        if (input_index_ == input_size_) return false;
        // The accumulator holds at most count + 7 bits, which is 15 + 7 = 22 for the widest
        // window, so it fits in 32 bits.
        bit_buffer_ = (bit_buffer_ << 8) | input_[input_index_++];
        bit_count_ += 8;
    }
    bit_count_ -= count;
    *value = static_cast<uint16_t>((bit_buffer_ >> bit_count_) & ((1u << count) - 1));
    return true;
}

HeatshrinkDecoder::Poll HeatshrinkDecoder::poll(uint8_t* out, size_t size, size_t* produced) {
    size_t done = 0;
    uint16_t bits = 0;
    bool input_left = true;
    while (input_left && done < size) {
        switch (state_) {
            case State::Tag:
                // A false result ends the loop with state_ unchanged and the partial bits kept, so
                // the next poll resumes the same element.
                if ((input_left = get_bits(1, &bits)))
                    state_ = bits ? State::Literal : State::Index;
                break;
            case State::Literal:
                if ((input_left = get_bits(8, &bits))) {
                    out[done++] = static_cast<uint8_t>(bits);
                    window_[head_++ & window_mask_] = static_cast<uint8_t>(bits);
                    state_ = State::Tag;
                }
                break;
            case State::Index:
                if ((input_left = get_bits(window_sz2_, &bits))) {
                    // The distance is stored minus one: a field of 0 means one byte back, which
                    // repeats the last byte.
                    backref_distance_ = bits + 1u;
                    state_ = State::Count;
                }
                break;
            case State::Count:
                if ((input_left = get_bits(lookahead_sz2_, &bits))) {
                    backref_remaining_ = bits + 1u;
                    state_ = State::Backref;
                }
                break;
            case State::Backref: {
                // The copy is capped at the room left in `out`; whatever remains stays in
                // backref_remaining_ for the next poll.
                const size_t n = std::min<size_t>(backref_remaining_, size - done);
                for (size_t i = 0; i < n; i++) {
                    // The source may be a byte written earlier in this same loop, so a distance
                    // shorter than the length repeats a pattern: after 'a', distance 1 and length
                    // 4 give "aaaa".
                    const uint8_t byte = window_[(head_ - backref_distance_) & window_mask_];
                    window_[head_++ & window_mask_] = byte;
                    out[done++] = byte;
                }
                backref_remaining_ -= static_cast<uint32_t>(n);
                if (backref_remaining_ == 0) state_ = State::Tag;
                break;
            }
        }
    }
    *produced = done;
    // More is returned whenever the output filled up, even if the input ran out at that exact
    // point; the next poll then produces 0 bytes and returns Empty.
    return done == size ? Poll::More : Poll::Empty;
}

void HeatshrinkDecoder::reset() {
    input_size_ = 0;
    input_index_ = 0;
    std::fill(window_.begin(), window_.end(), uint8_t{0});
    head_ = 0;
    bit_buffer_ = 0;
    bit_count_ = 0;
    state_ = State::Tag;
    backref_distance_ = 0;
    backref_remaining_ = 0;
}

}  // namespace toolbox
