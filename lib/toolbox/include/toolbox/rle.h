// Block run-length encoder for screen frames.
//
// The output is a sequence of packets, each a control byte followed by data: 0x80 | n (n 1..127) is
// followed by n blocks stored verbatim; n (3..127) is followed by one block standing for n equal
// blocks. A trailing partial block is not encoded. Any thread; works in the caller's buffers and
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes `src` in blocks of `blk_size` bytes into `dest`. `src` and `dest` must be given,
// `blk_size` must not be 0 and `dest_len` must exceed `src_len` (fatal checks). True with the
// encoded length in `result_len`; false with 0 there when `dest` is too small. The output always
// stays at least one byte shorter than `dest_len`.
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len);

// How many consecutive blocks, counting the first, equal the first one: 0 when less than one block
// is given, otherwise 1..127.
size_t get_repeat_count(const uint8_t* data, size_t data_len, size_t blk_size);

// Length in blocks (0..127) of the verbatim packet that starts at `data`: it stops before a run of
// more than `threshold` + 1 equal blocks; shorter runs stay inside it.
size_t get_nonrepeat_count(const uint8_t* data, size_t data_len, size_t blk_size, size_t threshold);
