// The wire frame: checksum and validity.
#include <gtest/gtest.h>

#include <random>

#include "intercom/intercom_frame.h"
#include "reference_checksum.h"

namespace {

// The checksum covers a channel byte, a little-endian 16-bit size and the data, so this input is
// channel 1 with size 3 and "abc". A filled frame with no data checks to 0 and is still valid.
TEST(IntercomFrame, ChecksumExamples) {
    const uint8_t abc[] = {0x01, 0x03, 0x00, 0x61, 0x62, 0x63};
    EXPECT_EQ(intercom_checksum(abc, sizeof(abc)), 0x4366);
    IntercomFrame empty{};
    intercom_frame_fill(&empty, 0, nullptr, 0);
    EXPECT_EQ(empty.check, 0);
    EXPECT_TRUE(intercom_frame_is_valid(&empty));
}

// The fixed seed makes the 500 rounds repeatable. The sizes run from 0 to 1021.
TEST(IntercomFrame, ChecksumMatchesABitwiseImplementation) {
    std::mt19937 random(1234);
    std::vector<uint8_t> bytes(1022);
    for (int round = 0; round < 500; ++round) {
        const size_t size = random() % bytes.size();
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(random());
        ASSERT_EQ(intercom_checksum(bytes.data(), size), reference_checksum(bytes.data(), size))
            << "size " << size;
    }
}

// The checksum is taken over data_size + 3 bytes, capped two bytes short of the frame, so huge
// sizes such as 0xFFFF still get a matching checksum. Those cases therefore fail only because of
// their size.
TEST(IntercomFrame, Validity) {
    struct Case {
        const char* name;
        uint16_t data_size;
        bool fix_check;  // store the checksum of what the frame covers
        bool valid;
    };
    const Case cases[] = {
        {"full payload", 1019, true, true},
        {"size 1020 with a matching checksum", 1020, true, false},
        {"size 0xFFFF", 0xFFFF, true, false},
        {"wrong checksum", 4, false, false},
    };
    for (const Case& c : cases) {
        IntercomFrame frame{};
        frame.channel = 3;
        frame.data_size = c.data_size;
        for (size_t i = 0; i < sizeof(frame.data); ++i)
            frame.data[i] = static_cast<uint8_t>(i);
        const size_t covered = std::min<size_t>(c.data_size + 3u, kIntercomFrameSize - 2);
        frame.check = intercom_checksum(reinterpret_cast<const uint8_t*>(&frame), covered);
        if (!c.fix_check) frame.check ^= 1;
        EXPECT_EQ(intercom_frame_is_valid(&frame), c.valid) << c.name;
    }
}

// Channel 2 has a route, channel 15 has none and 200 is past the route table, so only the first
// dispatch calls the callback. Flipping a data byte after filling breaks the checksum, which makes
// the frame Invalid rather than Dropped.
TEST(IntercomFrame, DispatchDeliversValidFramesToTheirChannelOnly) {
    int delivered = 0;
    IntercomFrameRoute routes[kIntercomChannelCount] = {};
    routes[2] = {[](const uint8_t* data, size_t size, void* context) {
                     EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "abc");
                     ++*static_cast<int*>(context);
                 },
                 &delivered};
    IntercomFrame frame{};
    const uint8_t abc[] = {'a', 'b', 'c'};
    intercom_frame_fill(&frame, 2, abc, 3);
    EXPECT_EQ(intercom_frame_dispatch(&frame, routes), IntercomFrameDelivered);
    intercom_frame_fill(&frame, 15, abc, 3);
    EXPECT_EQ(intercom_frame_dispatch(&frame, routes), IntercomFrameDropped);
    intercom_frame_fill(&frame, 200, abc, 3);  // a channel number beyond the slots
    EXPECT_EQ(intercom_frame_dispatch(&frame, routes), IntercomFrameDropped);
    frame.data[0] ^= 0xFF;
    EXPECT_EQ(intercom_frame_dispatch(&frame, routes), IntercomFrameInvalid);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
