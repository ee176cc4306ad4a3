// CRC-32, run-length coding, calendar, low-pass and colour helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_file_system.h"
#include "toolbox/color.h"
#include "toolbox/crc32.h"
#include "toolbox/datetime.h"
#include "toolbox/dsp.h"
#include "toolbox/rle.h"

namespace {

using namespace toolbox_test;

// Starts from 0, the same seed that a first call on fresh data uses.
uint32_t crc_of(const std::string& text) {
    return crc32_calc_buffer(0, text.data(), text.size());
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc_of("abc"), 0x352441C2u);
    // 0xCBF43926 is the standard check value for CRC-32 over "123456789".
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    // With no bytes the seed comes back unchanged, so an empty input gives 0.
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of(std::string(32, '\0')), 0x190A55ADu);
}

TEST(Crc32, ContinuesOverPieces) {
    const std::vector<uint8_t> data = sample_data(1000, 7);
    const uint32_t whole = crc32_calc_buffer(0, data.data(), data.size());
    // Splits at 0 and at 1000 give one empty piece, so continuing from a seed over zero bytes is
    // covered as well.
    for (size_t split : {size_t{0}, size_t{1}, size_t{499}, size_t{1000}}) {
        const uint32_t first = crc32_calc_buffer(0, data.data(), split);
        // Passing the CRC of the first piece as the seed has to continue the same computation.
        EXPECT_EQ(crc32_calc_buffer(first, data.data() + split, data.size() - split), whole)
            << "split at " << split;
    }
}

// Records each percentage the progress callback receives, in order; the context is a ProgressLog.
struct ProgressLog {
    std::vector<int> percents;
    static void record(uint8_t progress, void* context) {
        static_cast<ProgressLog*>(context)->percents.push_back(progress);
    }
};

TEST(Crc32, FileMatchesBufferAndReportsProgressAtWholePieces) {
    TempDir dir;
    // 1300 bytes make two full 512-byte pieces and a 276-byte rest.
    const std::vector<uint8_t> data = sample_data(1300, 3);
    write_file(dir / "f", data);
    HostFile file;
    ASSERT_TRUE(file.open((dir / "f").c_str(), ToolboxOpenModeRead));
    file.read(std::vector<uint8_t>(100).data(), 100);  // the routine starts from the beginning

    ProgressLog log;
    // The file has already been read 100 bytes in, yet the result must equal the CRC of all 1300
    // bytes.
    EXPECT_EQ(crc32_calc_file(&file, &ProgressLog::record, &log),
              crc32_calc_buffer(0, data.data(), data.size()));
    // 512 and 1024 bytes are whole pieces; the last 276 bytes end elsewhere.
    EXPECT_EQ(log.percents, (std::vector<int>{39, 78}));
}

TEST(Crc32, EmptyFileIsZero) {
    TempDir dir;
    write_file(dir / "empty", std::string());
    HostFile file;
    ASSERT_TRUE(file.open((dir / "empty").c_str(), ToolboxOpenModeRead));
    ProgressLog log;
    // An empty file completes no piece, so the result is the seed 0 and no progress is recorded.
    EXPECT_EQ(crc32_calc_file(&file, &ProgressLog::record, &log), 0u);
    EXPECT_TRUE(log.percents.empty());
}

TEST(Crc32DeathTest, FileThatCannotSeekIsFatal) {
    // The threadsafe style re-runs the test binary for each death check, which gtest needs when
    // threads may exist; the empty pattern accepts any message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HostFile closed;
    // A HostFile that was never opened cannot seek back to its start, and the routine ends the
    // process instead of returning a value.
    EXPECT_DEATH(crc32_calc_file(&closed, nullptr, nullptr), "");
}

// --- run-length coding -----------------------------------------------------------------------

std::vector<uint8_t> blocks(const std::string& letters, size_t blk_size) {
    // Each letter becomes one block of blk_size identical bytes; for example "AB" with block size
    // 3 gives AAABBB.
    std::vector<uint8_t> data;
    for (char letter : letters)
        data.insert(data.end(), blk_size, static_cast<uint8_t>(letter));
    return data;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& src, size_t blk_size, size_t dest_len,
                              bool* ok) {
    // The 0xEE fill and the 12345 length are sentinels. The vector is cut to whatever length
    // rle_compress reports, so a failed call that sets the length to 0 yields an empty result.
    std::vector<uint8_t> dest(dest_len, 0xEE);
    size_t result_len = 12345;
    *ok = rle_compress(src.data(), src.size(), dest.data(), dest.size(), blk_size, &result_len);
    dest.resize(result_len);
    return dest;
}

struct RleCase {
    const char* name;
    // One letter gives one block, and every count in the control bytes is a number of blocks, not
    // of bytes.
    std::string letters;  // one letter per block
    std::vector<uint8_t> expected_controls;
};

TEST(Rle, PacketLayout) {
    // A control byte with the top bit set starts a verbatim packet whose low 7 bits count the
    // blocks that follow. A clear top bit is a repeat count, followed by one block. "BBBBC" gives
    // 4 and 0x81: four B, then one verbatim C. A packet holds at most 127 blocks, so 130 different
    // blocks split into 0xFF (127) and 0x83 (3).
    const std::vector<RleCase> cases = {
        {"four equal then one different", "BBBBC", {4, 0x81}},
        {"runs of four inside stay verbatim", "ABBBBC", {0x86}},
        {"a run of five ends the verbatim packet", "ABBBBB", {0x81, 5}},
        {"two equal blocks are verbatim", "AAB", {0x83}},
        {"three equal blocks repeat", "AAAB", {3, 0x81}},
        {"128 equal blocks", std::string(128, 'A'), {127, 0x81}},
        {"130 different blocks",
         [] {
             std::string s;
             for (int i = 0; i < 130; i++)
                 s.push_back(static_cast<char>(i));
             return s;
         }(),
         {0xFF, 0x83}},
    };
    // Block size 3 checks that packet counts and copies go by blocks, not bytes.
    for (size_t blk_size : {size_t{1}, size_t{3}}) {
        for (const RleCase& c : cases) {
            const std::vector<uint8_t> src = blocks(c.letters, blk_size);
            bool ok = false;
            // Twice the source plus 8 is more than any of these encodings needs, and rle_compress
            // needs a destination longer than its output.
            const std::vector<uint8_t> out = compress(src, blk_size, src.size() * 2 + 8, &ok);
            ASSERT_TRUE(ok) << c.name;
            // Decode the packets and compare with the source and the expected control bytes.
            std::vector<uint8_t> decoded;
            std::vector<uint8_t> controls;
            for (size_t i = 0; i < out.size();) {
                const uint8_t control = out[i++];
                controls.push_back(control);
                // A verbatim packet is followed by its count times blk_size bytes, which are
                // copied as they are.
                if (control & 0x80) {
                    const size_t n = (control & 0x7F) * blk_size;
                    decoded.insert(decoded.end(), out.begin() + i, out.begin() + i + n);
                    i += n;
                } else {
                    for (int k = 0; k < control; k++) {
                        decoded.insert(decoded.end(), out.begin() + i, out.begin() + i + blk_size);
                    }
                    // A repeat packet carries its block only once, however large the count.
                    i += blk_size;
                }
            }
            EXPECT_EQ(controls, c.expected_controls) << c.name << ", block size " << blk_size;
            EXPECT_EQ(decoded, src) << c.name;
        }
    }
}

TEST(Rle, TrailingPartialBlockIsNotEncoded) {
    const std::vector<uint8_t> src = {1, 1, 2, 2, 9};
    bool ok = false;
    // The five bytes hold two whole 2-byte blocks; the lone 9 is left out, and the two unequal
    // blocks form a single verbatim packet.
    EXPECT_EQ(compress(src, 2, 16, &ok), (std::vector<uint8_t>{0x82, 1, 1, 2, 2}));
    EXPECT_TRUE(ok);
}

TEST(Rle, DestinationMustExceedTheEncodedLength) {
    const std::vector<uint8_t> src = blocks("ABCD", 1);  // encodes as 0x84 A B C D: 5 bytes
    bool ok = true;
    // A destination exactly as long as the 5-byte output fails, and the reported length comes back
    // as 0.
    EXPECT_TRUE(compress(src, 1, 5, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(compress(src, 1, 6, &ok).size(), 5u);
    EXPECT_TRUE(ok);
}

TEST(Rle, CountHelpers) {
    const std::vector<uint8_t> data = blocks("AAAB", 2);
    // "AAAB" in 2-byte blocks starts with three equal blocks.
    EXPECT_EQ(get_repeat_count(data.data(), data.size(), 2), 3u);
    // One byte is less than a block, so nothing counts.
    EXPECT_EQ(get_repeat_count(data.data(), 1, 2), 0u);
    EXPECT_EQ(get_repeat_count(data.data(), 5, 2), 2u);  // only whole blocks count
    // The last argument is the run length that ends a verbatim stretch; with less than one block,
    // the count is 0.
    EXPECT_EQ(get_nonrepeat_count(data.data(), 1, 2, 3), 0u);
    const std::vector<uint8_t> mixed = blocks("ABBBBBC", 1);
    // With a threshold of 3, the run of five B ends the stretch after A. With 4, the run does not
    // end it, and all seven blocks count.
    EXPECT_EQ(get_nonrepeat_count(mixed.data(), mixed.size(), 1, 3), 1u);
    EXPECT_EQ(get_nonrepeat_count(mixed.data(), mixed.size(), 1, 4), 7u);
}

TEST(RleDeathTest, PreconditionsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    uint8_t src[4] = {};
    uint8_t dest[4] = {};
    size_t len = 0;
    // Equal source and destination lengths, a null source with length 0, and a block size of 0
    // each end the process instead of returning false.
    EXPECT_DEATH(rle_compress(src, 4, dest, 4, 1, &len), "");
    EXPECT_DEATH(rle_compress(nullptr, 0, dest, 4, 1, &len), "");
    EXPECT_DEATH(rle_compress(src, 2, dest, 4, 0, &len), "");
}

// --- calendar --------------------------------------------------------------------------------

DateTime make(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
              uint8_t second, uint8_t weekday = 1) {
    // DateTime takes its fields in the order hour, minute, second, day, month, year, weekday,
    // which is not the order of make's parameters. The default weekday 1 keeps the value valid.
    return DateTime{hour, minute, second, day, month, year, weekday};
}

TEST(DateTime, KnownTimestamps) {
    DateTime dt = make(2000, 1, 1, 0, 0, 0);
    // Timestamps are seconds since 1970-01-01 00:00:00, so midnight on 2000-01-01 is 946684800.
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 946684800u);
    dt = make(2024, 2, 29, 12, 0, 0);
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 1709208000u);
    dt = make(2099, 12, 31, 23, 59, 59);
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 4102444799u);

    DateTime out{};
    datetime_timestamp_to_datetime(0, &out);
    EXPECT_EQ(out.year, 1970);
    EXPECT_EQ(out.month, 1);
    EXPECT_EQ(out.day, 1);
    EXPECT_EQ(out.hour + out.minute + out.second, 0);
    // Weekdays run from 1 to 7 starting on Monday: 1970-01-01 was a Thursday, so it gets 4.
    EXPECT_EQ(out.weekday, 4);
    datetime_timestamp_to_datetime(1709208000u, &out);
    EXPECT_EQ(out.year, 2024);
    EXPECT_EQ(out.month, 2);
    EXPECT_EQ(out.day, 29);
    EXPECT_EQ(out.hour, 12);
    EXPECT_EQ(out.weekday, 4);  // a Thursday
}

TEST(DateTime, RoundTripsEveryDayOfTheCentury) {
    DateTime first = make(2000, 1, 1, 0, 0, 0);
    const uint32_t start = datetime_datetime_to_timestamp(&first);
    uint8_t expected_weekday = 6;  // 2000-01-01 was a Saturday
    // 36525 days are 100 years of 365 days plus the 25 leap days of 2000 to 2096, which covers
    // 2000-01-01 through 2099-12-31.
    for (uint32_t day = 0; day < 36525; day++) {
        // day stays below 86400, so day % 86400 is day itself, and the time of day moves one
        // second per day: day 100 is start + 100 * 86400 + 100, or 00:01:40 on its date.
        const uint32_t timestamp = start + day * 86400u + (day % 86400u);
        DateTime dt{};
        datetime_timestamp_to_datetime(timestamp, &dt);
        ASSERT_TRUE(datetime_validate_datetime(&dt)) << timestamp;
        ASSERT_LE(dt.day, datetime_get_days_per_month(datetime_is_leap_year(dt.year), dt.month));
        ASSERT_EQ(dt.weekday, expected_weekday) << timestamp;
        ASSERT_EQ(datetime_datetime_to_timestamp(&dt), timestamp);
        // Counts 6, 7, 1, 2 and so on, wrapping after 7 back to 1 in step with the dates.
        expected_weekday = expected_weekday % 7 + 1;
    }
}

TEST(DateTime, LeapYearsAndTables) {
    EXPECT_TRUE(datetime_is_leap_year(2000));
    EXPECT_TRUE(datetime_is_leap_year(2024));
    // 2100 is divisible by 100 but not by 400, so it is not a leap year; 2000 is divisible by 400,
    // so it is.
    EXPECT_FALSE(datetime_is_leap_year(2100));
    EXPECT_FALSE(datetime_is_leap_year(2023));
    EXPECT_EQ(datetime_get_days_per_year(2024), 366);
    EXPECT_EQ(datetime_get_days_per_year(1900), 365);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
}

TEST(DateTime, Validation) {
    struct Case {
        DateTime dt;
        bool valid;
    };
    // Valid means a year from 2000 to 2099, a month from 1 to 12, a day from 1 to 31, hour, minute
    // and second in range, and a weekday from 1 to 7. The weekday is not checked against the date
    // either.
    const Case cases[] = {
        {make(2000, 1, 1, 0, 0, 0, 1), true},   {make(2099, 12, 31, 23, 59, 59, 7), true},
        {make(2024, 2, 31, 0, 0, 0, 1), true},  // the day is not checked against its month
        {make(2024, 2, 31, 0, 0, 0, 7), true},  {make(1999, 12, 31, 0, 0, 0, 1), false},
        {make(2100, 1, 1, 0, 0, 0, 1), false},  {make(2024, 0, 1, 0, 0, 0, 1), false},
        {make(2024, 13, 1, 0, 0, 0, 1), false}, {make(2024, 1, 0, 0, 0, 0, 1), false},
        {make(2024, 1, 32, 0, 0, 0, 1), false}, {make(2024, 1, 1, 24, 0, 0, 1), false},
        {make(2024, 1, 1, 0, 60, 0, 1), false}, {make(2024, 1, 1, 0, 0, 60, 1), false},
        {make(2024, 1, 1, 0, 0, 0, 0), false},  {make(2024, 1, 1, 0, 0, 0, 8), false},
    };
    for (const Case& c : cases) {
        // The unary + promotes the uint8_t fields to int, so they print as numbers instead of
        // characters.
        EXPECT_EQ(datetime_validate_datetime(&c.dt), c.valid)
            << c.dt.year << "-" << +c.dt.month << "-" << +c.dt.day << " " << +c.dt.hour << ":"
            << +c.dt.minute << ":" << +c.dt.second << " weekday " << +c.dt.weekday;
    }
}

TEST(DateTimeDeathTest, MonthOutOfRangeIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(datetime_get_days_per_month(false, 13), "");
    DateTime dt = make(2024, 0, 1, 0, 0, 0);
    // Month 0 is fatal in the conversion too, not only in the table lookup.
    EXPECT_DEATH(datetime_datetime_to_timestamp(&dt), "");
}

// --- low-pass and colour ---------------------------------------------------------------------

TEST(Dsp, LowPassWeighsThePreviousOutputByAlpha) {
    // The result is alpha * previous + (1 - alpha) * input: 0.9 * 0 + 0.1 * 10 = 1.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.9f), 1.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 20.0f, 1.0f), 20.0f);
    float value = 0.0f;
    // After 200 steps the starting error of 4.2 has shrunk by 0.8^200, far below the tolerance.
    for (int i = 0; i < 200; i++)
        value = dsp_low_pass(4.2f, value, 0.8f);
    EXPECT_NEAR(value, 4.2f, 1e-4f);
}

TEST(Color, HexUnpacksIntoBlueGreenRed) {
    const Color color = color_hex_to_rgb(0x123456);
    EXPECT_EQ(color.r, 0x12);
    EXPECT_EQ(color.g, 0x34);
    EXPECT_EQ(color.b, 0x56);
    // In memory, Color stores blue first and red last, the reverse of the hex order.
    const uint8_t expected_bytes[3] = {0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(&color, expected_bytes, 3), 0);
    EXPECT_EQ(color_hex_to_rgb(0xFFFFFF).r, 0xFF);
}

TEST(ColorDeathTest, ValueAbove24BitsIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x1000000 needs 25 bits, one more than a colour holds.
    EXPECT_DEATH(color_hex_to_rgb(0x1000000), "");
}

}  // namespace
