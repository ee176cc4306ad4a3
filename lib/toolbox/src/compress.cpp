/*
 * Pulls decompressed bytes from a heatshrink stream whose compressed input comes from a caller's
 * read callback. Each read alternates between polling the decoder for output and refilling an
 * input buffer of input_buffer_sz bytes from the callback, then sinking that buffer into the
 * decoder. Decoding only moves forward: seek decodes and discards up to the target, and rewind
 * resets the decoder so the next read starts a new stream.
 */
#include "toolbox/compress.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "heatshrink_decoder.h"
#include "tamo.h"

struct CompressStreamDecoder {
    CompressStreamDecoder(const CompressConfigHeatshrink& config, CompressIoCallback callback,
                          void* context)
        : decoder(config.input_buffer_sz, static_cast<uint8_t>(config.window_sz2),
                  static_cast<uint8_t>(config.lookahead_sz2)),
          decode_buffer(config.input_buffer_sz),
          read_cb(callback),
          read_context(context) {}

    toolbox::HeatshrinkDecoder decoder;
    // Decompressed bytes handed out by completed reads; seek measures from it.
    size_t stream_position = 0;
    // Compressed bytes read from the source but not yet taken by the decoder, at the front.
    std::vector<uint8_t> decode_buffer;
    // Number of valid bytes at the front of decode_buffer.
    size_t decode_buffer_position = 0;
    CompressIoCallback read_cb;
    void* read_context;
};

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type,
                                                     const CompressConfigHeatshrink* config,
                                                     CompressIoCallback read_cb,
                                                     void* read_context) {
    tamo_check(type == CompressTypeHeatshrink);
    tamo_check(config && read_cb);
    // The sizes are narrowed to uint8_t below, so they must fit before the decoder's own validity
    // check sees them.
    tamo_check(config->window_sz2 <= UINT8_MAX && config->lookahead_sz2 <= UINT8_MAX);
    tamo_check(toolbox::HeatshrinkDecoder::config_valid(
        static_cast<uint8_t>(config->window_sz2), static_cast<uint8_t>(config->lookahead_sz2)));
    tamo_check(config->input_buffer_sz > 0);
    return new CompressStreamDecoder(*config, read_cb, read_context);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    tamo_check(decoder && (out || size == 0));
    auto& d = *decoder;
    size_t remaining = size;
    bool source_ended = false;
    while (true) {
        size_t produced = 0;
        toolbox::HeatshrinkDecoder::Poll poll;
        // Output is drained first, since input sunk earlier may already hold the bytes asked for.
        // Polling stops when the decoder wants more input or the request is filled.
        do {
            size_t got = 0;
            poll = d.decoder.poll(out + (size - remaining), remaining, &got);
            remaining -= got;
            produced += got;
        } while (poll == toolbox::HeatshrinkDecoder::Poll::More && remaining > 0);

        if (remaining == 0) break;

        // Only the free tail of the buffer is refilled; a callback result of 0 marks the source
        // ended for the rest of this read.
        if (!source_ended && d.decode_buffer_position < d.decode_buffer.size()) {
            const size_t got =
                d.read_cb(d.read_context, d.decode_buffer.data() + d.decode_buffer_position,
                          d.decode_buffer.size() - d.decode_buffer_position);
            if (got == 0) {
                source_ended = true;
            } else {
                d.decode_buffer_position += got;
            }
        }

        // A full decoder is drained by the next poll, so sinking just stops for this pass.
        bool sunk = false;
        // Buffered bytes are fed to the decoder and the untaken rest shifted to the front, so
        // decode_buffer_position keeps counting the valid prefix.
        while (d.decode_buffer_position > 0) {
            const size_t taken = d.decoder.sink(d.decode_buffer.data(), d.decode_buffer_position);
            if (taken == 0) break;
            std::memmove(d.decode_buffer.data(), d.decode_buffer.data() + taken,
                         d.decode_buffer_position - taken);
            d.decode_buffer_position -= taken;
            sunk = true;
        }

        // Input just given to the decoder still gets its poll before the data counts as ended.
        if (source_ended && d.decode_buffer_position == 0 && produced == 0 && !sunk) return false;
    }
    // Only a read that produced all size bytes advances the position; a false result leaves it
    // unchanged even if part of out was filled.
    d.stream_position += size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    tamo_check(decoder);
    tamo_check(position >= decoder->stream_position);
    // Example: with a 256-byte input buffer, a seek 1000 bytes ahead decodes pieces of 256, 256,
    // 256 and 232 bytes into this scratch.
    std::vector<uint8_t> scratch(
        std::min(decoder->decode_buffer.size(), position - decoder->stream_position));
    while (decoder->stream_position < position) {
        const size_t piece = std::min(scratch.size(), position - decoder->stream_position);
        if (!compress_stream_decoder_read(decoder, scratch.data(), piece)) return false;
    }
    return true;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    tamo_check(decoder);
    // The source behind read_cb is not repositioned here; buffered compressed bytes are dropped by
    // zeroing decode_buffer_position.
    decoder->decoder.reset();
    decoder->stream_position = 0;
    decoder->decode_buffer_position = 0;
    return true;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    tamo_check(decoder);
    delete decoder;
}
