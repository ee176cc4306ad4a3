/*
 * Run-length encodes a buffer in whole blocks of `blk_size` bytes. Each packet starts with one
 * header byte. A header below 0x80 is a repeat count, followed by a single block. A header with
 * `kVerbatimFlag` set carries a block count in its low seven bits, followed by that many blocks.
 * `rle_compress` measures the run at each position with `get_repeat_count`; short runs hand over
 * to `get_nonrepeat_count`, which decides how many blocks go out verbatim.
 */
#include "toolbox/rle.h"

#include <cstring>

#include "tamo.h"

namespace {

// Both packet kinds keep their count in seven bits, so no packet holds more than 127 blocks.
constexpr size_t kMaxPacketBlocks = 127;
constexpr uint8_t kVerbatimFlag = 0x80;
// Runs up to this many equal blocks (plus one) stay inside a verbatim packet.
constexpr size_t kRepeatThreshold = 3;

bool blocks_equal(const uint8_t* a, const uint8_t* b, size_t blk_size) {
    return std::memcmp(a, b, blk_size) == 0;
}

}  // namespace

// Counts the leading blocks that equal the first one, capped by the number of whole blocks and by
// 127. For example, blocks A A A B give 3. Fewer than `blk_size` bytes give 0.
size_t get_repeat_count(const uint8_t* data, size_t data_len, size_t blk_size) {
    tamo_check(data && blk_size > 0);
    const size_t blocks = data_len / blk_size;
    if (blocks == 0) return 0;
    size_t count = 1;
    while (count < blocks && count < kMaxPacketBlocks &&
           blocks_equal(data, data + count * blk_size, blk_size)) {
        count++;
    }
    return count;
}

// Walks neighbouring block pairs; `run` counts equal pairs in a row. With threshold 3, blocks A B
// C C C C C D give 2: the fourth equal pair pushes `run` to 4, so the count stops before the Cs
// and leaves them for a repeat packet. Four equal Cs would have stayed in the verbatim count.
size_t get_nonrepeat_count(const uint8_t* data, size_t data_len, size_t blk_size,
                           size_t threshold) {
    tamo_check(data && blk_size > 0);
    const size_t blocks = data_len / blk_size;
    size_t counted = 0;
    size_t run = 0;
    for (size_t i = 0; i < blocks; i++) {
        const bool last = i + 1 == blocks;
        if (last || !blocks_equal(data + i * blk_size, data + (i + 1) * blk_size, blk_size)) {
            counted += run + 1;
            run = 0;
            // Once the count passes 126, the packet is cut at the 127-block limit.
            if (counted > kMaxPacketBlocks - 1) return kMaxPacketBlocks;
        } else if (++run > threshold) {
            return counted;
        }
    }
    return counted + run;
}

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len) {
    tamo_check(src && dest && result_len);
    tamo_check(blk_size > 0);
    tamo_check(dest_len > src_len);

    size_t out = 0;
    size_t index = 0;
    // When fewer than `blk_size` bytes remain, `get_repeat_count` returns 0 and the loop ends;
    // those trailing bytes produce no packet.
    while (index < src_len) {
        const uint8_t* block = src + index;
        const size_t left = src_len - index;
        const size_t repeat = get_repeat_count(block, left, blk_size);
        if (repeat == 0) break;

        if (repeat >= kRepeatThreshold) {
            // A packet fits only if at least one byte of `dest` stays free after it; on failure
            // `result_len` is set to 0.
            if (out + blk_size + 1 >= dest_len) {
                *result_len = 0;
                return false;
            }
            // `repeat` is at most 127, so the header's high bit stays clear, which marks a repeat
            // packet.
            dest[out++] = static_cast<uint8_t>(repeat);
            std::memcpy(dest + out, block, blk_size);
            out += blk_size;
            index += repeat * blk_size;
        } else {
            const size_t count = get_nonrepeat_count(block, left, blk_size, kRepeatThreshold);
            const size_t bytes = count * blk_size;
            if (out + bytes + 1 >= dest_len) {
                *result_len = 0;
                return false;
            }
            dest[out++] = static_cast<uint8_t>(kVerbatimFlag | count);
            std::memcpy(dest + out, block, bytes);
            out += bytes;
            index += bytes;
        }
    }
    *result_len = out;
    return true;
}
