// Streaming decompression of heatshrink-compressed data pulled from a source callback.
//
// A `CompressStreamDecoder` is owned by the thread that allocated it and used by one thread at a
// time; its calls block only as long as the source callback does.
#pragma once

#include <cstddef>
#include <cstdint>

enum CompressType {
    CompressTypeHeatshrink = 0,
};

struct CompressConfigHeatshrink {
    uint16_t window_sz2;       // log2 of the window size, 4..15
    uint16_t lookahead_sz2;    // log2 of the look-ahead size, 3..window_sz2 - 1
    uint16_t input_buffer_sz;  // bytes, at least 1
};

// Reads up to `size` compressed bytes into `buffer`; returns how many, 0 at the end of the data.
using CompressIoCallback = size_t (*)(void* context, uint8_t* buffer, size_t size);

struct CompressStreamDecoder;

// A decoder of `type` (only `CompressTypeHeatshrink`) with `config` (a valid configuration; both
// fatal checks) reading its compressed input through `read_cb`. Positions start at 0.
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type,
                                                     const CompressConfigHeatshrink* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context);

// Delivers exactly `size` decompressed bytes into `out`; false when the compressed data ends
// before (truncated input). On success the stream position grows by `size`.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);

// Skips forward to the decompressed `position` (a position behind the current one is a fatal
// check); false when the data ends before it.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);

// Restarts decoding at position 0. The source is not touched: the caller first brings it back to
// the start of the compressed data. Always true.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);
