/*
 * Compresses a byte buffer into an LZSS bit stream in which each step emits either a literal (flag
 * bit 1, then the 8-bit byte) or a back-reference (flag bit 0, then distance minus one in
 * window_sz2 bits and length minus one in lookahead_sz2 bits). BitWriter packs these fields most
 * significant bit first. Matches are found through hash chains keyed on the next two bytes: head
 * holds the newest position for each byte pair, and prev links each position to the previous one
 * with the same pair. encode_ths puts a seven-byte header in front of the stream.
 */
#include "heatshrink_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace heatshrink_tool {

namespace {

// Keyed on two whole bytes, so every one of the 65536 pairs has its own chain and a chain never
// mixes different pairs.
constexpr size_t kHashSize = 1 << 16;
// Bounds the work per position on highly repetitive input, at the cost of possibly missing a
// longer, older match.
constexpr int kMaxChainSteps = 256;
// Single-byte back-references are worth it only with small windows; they are looked for this far.
constexpr size_t kShortSearch = 16;

class BitWriter {
  public:
    // Emits the low `bits` bits of value from the highest down, flushing a byte each time eight
    // bits have gathered.
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1u));
            if (++used_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        // A partial last byte is left-aligned and zero-padded; for example, three bits 101 become
        // 0xA0.
        if (used_ > 0) out_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
    uint8_t current_ = 0;
    unsigned used_ = 0;
};

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> input, uint8_t window_sz2,
                            uint8_t lookahead_sz2) {
    // The look-ahead must be smaller than the window.
    if (window_sz2 < 4 || window_sz2 > 15 || lookahead_sz2 < 3 || lookahead_sz2 >= window_sz2) {
        throw std::invalid_argument("heatshrink: window 4..15, look-ahead 3..window-1");
    }
    const size_t window = size_t{1} << window_sz2;
    // Lengths 1..2^lookahead_sz2 are stored minus one, so they fit in lookahead_sz2 bits.
    const size_t max_length = size_t{1} << lookahead_sz2;
    // A back-reference pays off once it is shorter than the literals it replaces (9 bits each).
    const size_t min_length = (1u + window_sz2 + lookahead_sz2) / 9 + 1;

    const size_t n = input.size();
    std::vector<int64_t> head(kHashSize, -1);
    std::vector<int64_t> prev(n, -1);
    // Reads two bytes, so it is only called where i+1 < n, guarded by insert and by the pos + 1 <
    // n test below.
    const auto hash_at = [&](size_t i) { return (size_t{input[i]} << 8) | input[i + 1]; };
    const auto insert = [&](size_t i) {
        if (i + 1 >= n) return;
        prev[i] = head[hash_at(i)];
        head[hash_at(i)] = static_cast<int64_t>(i);
    };
    const auto match_length = [&](size_t from, size_t pos) {
        const size_t limit = std::min(max_length, n - pos);
        size_t length = 0;
        // The source may run on into the bytes being matched. For example, "aaaa" at distance 1
        // matches as one reference of length 4.
        while (length < limit && input[from + length] == input[pos + length])
            length++;
        return length;
    };

    BitWriter bits;
    size_t pos = 0;
    while (pos < n) {
        size_t best_length = 0;
        size_t best_distance = 0;
        if (pos + 1 < n) {
            int steps = 0;
            // Walks from the newest candidate back and stops once the distance exceeds the window,
            // because distance minus one must fit in window_sz2 bits.
            for (int64_t candidate = head[hash_at(pos)];
                 candidate >= 0 && pos - static_cast<size_t>(candidate) <= window &&
                 steps < kMaxChainSteps;
                 candidate = prev[static_cast<size_t>(candidate)], steps++) {
                const size_t length = match_length(static_cast<size_t>(candidate), pos);
                if (length > best_length) {
                    best_length = length;
                    best_distance = pos - static_cast<size_t>(candidate);
                    // No longer match is possible, so searching further is wasted.
                    if (length == std::min(max_length, n - pos)) break;
                }
            }
        }
        // Only reached when no earlier position shares this byte pair. It falls back to finding
        // the same single byte within the last kShortSearch bytes.
        if (best_length == 0 && min_length == 1) {
            for (size_t distance = 1; distance <= std::min({pos, window, kShortSearch});
                 distance++) {
                if (input[pos - distance] == input[pos]) {
                    best_length = 1;
                    best_distance = distance;
                    break;
                }
            }
        }

        if (best_length >= min_length) {
            bits.put(0, 1);
            bits.put(static_cast<uint32_t>(best_distance - 1), window_sz2);
            bits.put(static_cast<uint32_t>(best_length - 1), lookahead_sz2);
            // Every covered position enters the chains, so later matches can start inside this
            // one.
            for (size_t i = 0; i < best_length; i++)
                insert(pos + i);
            pos += best_length;
        } else {
            bits.put(1, 1);
            bits.put(input[pos], 8);
            insert(pos);
            pos++;
        }
    }
    return bits.finish();
}

std::vector<uint8_t> encode_ths(std::span<const uint8_t> input, uint8_t window_sz2,
                                uint8_t lookahead_sz2) {
    // The header holds the magic "HSDS", the byte 1, and both size exponents, ahead of the raw
    // stream.
    std::vector<uint8_t> out{'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    const std::vector<uint8_t> stream = encode(input, window_sz2, lookahead_sz2);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace heatshrink_tool
