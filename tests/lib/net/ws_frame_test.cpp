/*
 * Checks the WebSocket frame helpers: header encoding and decoding, header validation, and payload
 * masking. Each encoded header is decoded back, and then decoded again one byte short, where the
 * decoder must report an incomplete header rather than a wrong one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ws_frame.h"

namespace {

TEST(WsFrame, EncodesAndDecodesEveryLengthForm) {
    const uint8_t mask[4] = {1, 2, 3, 4};
    // The lengths sit on both sides of 125/126 and 65535/65536, so all three length forms are
    // tried.
    for (uint64_t length : {0ull, 125ull, 126ull, 65535ull, 65536ull, 1ull << 20}) {
        for (const uint8_t* m : {static_cast<const uint8_t*>(nullptr), mask}) {
            // Fourteen bytes is the longest header: two fixed bytes, eight of extended length and
            // four of mask.
            uint8_t header[14];
            size_t n = ws_encode_header(header, true, 2, length, m);
            WsFrameHeader fh;
            ASSERT_EQ(ws_decode_header({header, n}, &fh), long(n));
            EXPECT_EQ(fh.payload_length, length);
            EXPECT_EQ(fh.masked, m != nullptr);
            EXPECT_TRUE(fh.fin);
            EXPECT_EQ(fh.opcode, 2);
            EXPECT_EQ(ws_decode_header({header, n - 1}, &fh), WsDecodeIncomplete);
        }
    }
}

TEST(WsFrame, RejectsInvalidHeaders) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* why;
    };
    // 0x7E followed by 16 is invalid because 16 fits in the seven-bit form.
    const Case cases[] = {
        {{0xC1, 0x00}, "reserved bit"},
        {{0x83, 0x00}, "reserved opcode"},
        {{0x09, 0x00}, "fragmented ping"},
        {{0x89, 0x7E, 0x00, 0x80}, "control frame over 125 bytes"},
        {{0x82, 0x7E, 0x00, 0x10}, "length not in its shortest form"},
        {{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}, "64-bit length with the top bit"},
    };
    for (const auto& c : cases) {
        WsFrameHeader fh;
        EXPECT_EQ(ws_decode_header(c.bytes, &fh), WsDecodeInvalid) << c.why;
    }
}

TEST(WsFrame, MaskIsItsOwnInverse) {
    const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    uint8_t data[] = {'H', 'e', 'l', 'l', 'o'};
    ws_apply_mask(data, 5, mask);
    EXPECT_EQ(data[0], 0x7f);  // RFC 6455 section 5.7 example
    EXPECT_EQ(data[4], 0x58);
    // The mask is XOR, so applying it a second time gives the original bytes back.
    ws_apply_mask(data, 5, mask);
    EXPECT_EQ(data[0], 'H');
}

}  // namespace
