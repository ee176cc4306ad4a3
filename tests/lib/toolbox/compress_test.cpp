// Heatshrink decoding through the stream decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "heatshrink_encoder.h"
#include "host_file_system.h"
#include "toolbox/compress.h"

namespace {

using namespace toolbox_test;

// Compressed bytes handed out in pieces of at most `piece` bytes, counting the calls.
struct MemorySource {
    // Compressed stream that read serves from position onward.
    std::vector<uint8_t> data;
    // SIZE_MAX means no limit on a single read besides the size asked for and the bytes left.
    size_t piece = SIZE_MAX;
    size_t position = 0;
    int calls = 0;

    // Returns min(size, piece, bytes left), which is 0 once the data is used up. That zero is how
    // the decoder sees the end of the stream.
    static size_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<MemorySource*>(context);
        self->calls++;
        const size_t n = std::min({size, self->piece, self->data.size() - self->position});
        std::copy_n(self->data.begin() + static_cast<ptrdiff_t>(self->position), n, buffer);
        self->position += n;
        return n;
    }
};

// Owns one decoder and frees it on scope exit. The decoder keeps the source as its context, so the
// MemorySource has to outlive this object.
class Decoder {
  public:
    // window and lookahead are exponents of two, as the hand-made stream's window of 2^4 for 4
    // shows; input_buffer is passed through to the decoder configuration unchanged.
    Decoder(MemorySource& source, uint16_t window, uint16_t lookahead, uint16_t input_buffer) {
        const CompressConfigHeatshrink config{window, lookahead, input_buffer};
        decoder_ = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config,
                                                 &MemorySource::read, &source);
    }
    ~Decoder() { compress_stream_decoder_free(decoder_); }
    CompressStreamDecoder* get() { return decoder_; }

  private:
    CompressStreamDecoder* decoder_;
};

// Reads size bytes in calls of at most chunk bytes, for example 70000 in 70 reads of 1000. On the
// first failed read it returns an empty vector, so the caller's comparison fails as well.
std::vector<uint8_t> decode_all(CompressStreamDecoder* decoder, size_t size, size_t chunk) {
    std::vector<uint8_t> out(size);
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        if (!compress_stream_decoder_read(decoder, out.data() + at, n)) {
            ADD_FAILURE() << "read failed at " << at;
            return {};
        }
    }
    return out;
}

struct Config {
    uint16_t window;
    uint16_t lookahead;
};

TEST(Compress, RoundTripsAcrossWindowAndLookaheadSizes) {
    // Every look-ahead is below its window, and every window is at most 15; the death test shows
    // that a window of 16, or a look-ahead equal to the window, is fatal.
    const std::vector<Config> configs = {{4, 3},  {5, 4},   {8, 4},  {10, 5}, {11, 4},
                                         {13, 6}, {14, 13}, {15, 4}, {15, 14}};
    const std::vector<uint8_t> data = sample_data(70000, 5);
    for (const Config& c : configs) {
        MemorySource source;
        source.data = heatshrink_tool::encode(data, static_cast<uint8_t>(c.window),
                                              static_cast<uint8_t>(c.lookahead));
        source.piece = 777;  // elements cross the pieces the source hands out
        Decoder decoder(source, c.window, c.lookahead, 256);
        EXPECT_EQ(decode_all(decoder.get(), data.size(), 1000), data)
            << "window " << c.window << ", look-ahead " << c.lookahead;

        // Nothing follows the data: one more byte fails instead of waiting.
        uint8_t extra = 0;
        EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), &extra, 1));
    }
}

// Pieces of one byte, an input buffer of one byte and reads of one byte put every stage of the
// decoder at its smallest size at once.
TEST(Compress, TinyBuffersAndReadsOfOneByte) {
    const std::vector<uint8_t> data = sample_data(3000, 9);
    MemorySource source;
    source.data = heatshrink_tool::encode(data, 8, 4);
    source.piece = 1;
    Decoder decoder(source, 8, 4, 1);
    EXPECT_EQ(decode_all(decoder.get(), data.size(), 1), data);
}

TEST(Compress, RunsLongerThanTheLookaheadAndEmptyInput) {
    std::vector<uint8_t> data(8000, 'x');
    std::fill(data.begin() + 5000, data.end(), 'y');
    MemorySource source;
    // A look-ahead of 2^3 caps each back-reference at 8 bytes, so the two long runs have to be
    // encoded as many chained references.
    source.data = heatshrink_tool::encode(data, 6, 3);
    EXPECT_LT(source.data.size(), data.size() / 4);
    Decoder decoder(source, 6, 3, 64);
    EXPECT_EQ(decode_all(decoder.get(), data.size(), 4096), data);

    MemorySource empty;
    Decoder nothing(empty, 8, 4, 64);
    uint8_t byte = 0;
    // A read of zero bytes succeeds even with no input; a read of one byte fails because the
    // source returns nothing.
    EXPECT_TRUE(compress_stream_decoder_read(nothing.get(), &byte, 0));
    EXPECT_FALSE(compress_stream_decoder_read(nothing.get(), &byte, 1));
}

TEST(Compress, HandMadeStreamFollowsTheBitLayout) {
    // Window 2^4, look-ahead 2^3: literal 'a' (1 01100001), literal 'b' (1 01100010), then a
    // back-reference of distance 2, length 5 (0 0001 100), then one reaching 16 back before the
    // start, which reads the zero-filled window (0 1111 001): "abababa" and two zero bytes.
    // Bits: 10110000 11011000 10000011 00011110 01 + padding.
    MemorySource source;
    source.data = {0xB0, 0xD8, 0x83, 0x1E, 0x40};
    Decoder decoder(source, 4, 3, 16);
    uint8_t out[9] = {};
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), out, 9));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9),
              (std::vector<uint8_t>{'a', 'b', 'a', 'b', 'a', 'b', 'a', 0, 0}));
    // The padding bits start an element that never completes.
    EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), out, 1));
}

TEST(Compress, TruncatedInputFails) {
    const std::vector<uint8_t> data = sample_data(20000, 2);
    const std::vector<uint8_t> full = heatshrink_tool::encode(data, 10, 5);
    // Nothing, one byte, half the stream, and all but the last byte: each prefix has to fail the
    // full read rather than hang or return short data.
    for (size_t keep : {size_t{0}, size_t{1}, full.size() / 2, full.size() - 1}) {
        MemorySource source;
        source.data.assign(full.begin(), full.begin() + static_cast<ptrdiff_t>(keep));
        Decoder decoder(source, 10, 5, 512);
        std::vector<uint8_t> out(data.size());
        EXPECT_FALSE(compress_stream_decoder_read(decoder.get(), out.data(), out.size()))
            << "kept " << keep;
    }
}

TEST(Compress, SeekSkipsForwardAndRewindStartsOver) {
    const std::vector<uint8_t> data = sample_data(50000, 4);
    MemorySource source;
    source.data = heatshrink_tool::encode(data, 12, 5);
    Decoder decoder(source, 12, 5, 300);

    // Seeking forward decodes and discards the skipped bytes, so the next read starts at data byte
    // 31234.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder.get(), 31234));
    uint8_t out[100];
    ASSERT_TRUE(compress_stream_decoder_read(decoder.get(), out, sizeof(out)));
    EXPECT_TRUE(std::equal(out, out + sizeof(out), data.begin() + 31234));
    // After 100 bytes the position is 31334, so seeking there is a no-op that succeeds.
    EXPECT_TRUE(compress_stream_decoder_seek(decoder.get(), 31334));  // already there
    // A target past the end of the decoded data returns false; it does not end the process.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder.get(), data.size() + 1));

    // MemorySource only moves forward, so its position is reset by hand before rewind makes the
    // decoder read the stream again from its start.
    source.position = 0;
    EXPECT_TRUE(compress_stream_decoder_rewind(decoder.get()));
    EXPECT_EQ(decode_all(decoder.get(), data.size(), 4096), data);
}

TEST(CompressDeathTest, InvalidConfigurationAndBackwardSeekAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemorySource source;
    const CompressConfigHeatshrink bad_window{16, 4, 64};
    EXPECT_DEATH(compress_stream_decoder_alloc(CompressTypeHeatshrink, &bad_window,
                                               &MemorySource::read, &source),
                 "");
    const CompressConfigHeatshrink bad_lookahead{8, 8, 64};
    EXPECT_DEATH(compress_stream_decoder_alloc(CompressTypeHeatshrink, &bad_lookahead,
                                               &MemorySource::read, &source),
                 "");
    source.data = heatshrink_tool::encode(sample_data(100, 1), 8, 4);
    Decoder decoder(source, 8, 4, 64);
    ASSERT_TRUE(compress_stream_decoder_seek(decoder.get(), 10));
    // Seeking backward from 10 to 5 ends the process; rewind followed by a forward seek is the way
    // to go back.
    EXPECT_DEATH(compress_stream_decoder_seek(decoder.get(), 5), "");
}

}  // namespace
