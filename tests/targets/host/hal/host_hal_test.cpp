// The board state of the simulated board: non-volatile record, OTP, real-time clock and unique
// identifier, each kept in the state folder across reboots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hal/tamo_hal.h"
#include "hal/tamo_hal_flash.h"
#include "hal/tamo_hal_rtc.h"
#include "hal/tamo_hal_version.h"
#include "host_board.h"
#include "host_crash.h"
#include "host_kernel.h"
#include "sim_harness.h"
#include "tamo.h"
#include "toolbox/datetime.h"

namespace {

using testing::HasSubstr;

// Reads the whole file as bytes; a missing file gives an empty vector, which the tests use to tell
// an absent file from a present one.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing file with exactly these bytes, since the output stream truncates on open.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Packs each word least significant byte first, so words_le({0x11223344}) gives 44 33 22 11; the
// state files are compared in this layout.
std::vector<uint8_t> words_le(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

// A board with its own state folder; boot() runs the board's start-up on it, as a reboot does.
class Board : public testing::Test {
  protected:
    // Death tests here use the threadsafe style, in which the child process runs the test again
    // from the start instead of continuing a plain fork of the running process.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A fresh temporary folder per test keeps state files from one test out of the next.
        state_ = make_folder();
        hostboard::set_state_dir(state_);
    }
    // The state folder is cleared before the folders are removed, and every folder made during the
    // test is removed, including extra ones made by make_folder.
    void TearDown() override {
        hostboard::set_state_dir("");
        for (const std::string& folder : folders_)
            std::filesystem::remove_all(folder);
    }

    // mkdtemp replaces the XXXXXX in place, so the buffer holds the real folder name afterwards;
    // it is recorded for removal in TearDown.
    std::string make_folder() {
        char pattern[] = "/tmp/host_hal_test_XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        folders_.emplace_back(pattern);
        return pattern;
    }
    std::string path(const char* name) const { return state_ + "/" + name; }

    // Boots the board's state (the booted core already runs the serial port control) and runs
    // `body` on the booted core.
    static void boot(const std::function<void()>& body) {
        // The HAL start-up runs in the same order on every call: early init, then non-volatile
        // record, clock and flash, then the test body.
        sim::run_booted([&] {
            tamo_hal_init_early();
            tamo_hal_nvm_init();
            tamo_hal_rtc_init();
            tamo_hal_flash_init();
            body();
            // Puts the log level back to Info after the body, because a Debug flag read at boot
            // raises it.
            tamo_log_set_level(TamoLogLevelInfo);
            return 0;
        });
    }

    std::string state_;
    std::vector<std::string> folders_;
};

// First word of the nvm.bin record; the record the tests expect is six words: this value, version
// 1, flag bits, boot mode and two zero words.
constexpr uint32_t kMagic = 0xB00B0005;

// Each case must end with the default record {kMagic, 1, 0, 0, 0, 0} on disk and default settings
// in use: the record has a bad first word, version 2 instead of 1, or only three of its six words.
TEST_F(Board, AnInvalidNvmRecordIsResetAtBoot) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;  // empty: no file
    };
    const Case cases[] = {
        {"missing", {}},
        {"wrong magic", words_le({0xB00B0004, 1, 1, 1, 0, 0})},
        {"wrong version", words_le({kMagic, 2, 1, 1, 0, 0})},
        {"short", words_le({kMagic, 1, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing first makes the missing case start with no file and drops the record the
        // previous case left behind.
        std::filesystem::remove(path("nvm.bin"));
        if (!c.stored.empty()) write_file(path("nvm.bin"), c.stored);
        // Each value starts opposite to what a reset board must report, so the checks prove boot
        // set it.
        TamoLogLevel level = TamoLogLevelNone;
        bool debug = true;
        TamoHalNvmBootMode mode = TamoHalNvmBootModeUpdate;
        boot([&] {
            level = tamo_log_get_level();
            debug = tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug);
            mode = tamo_hal_nvm_get_boot_mode();
        });
        EXPECT_EQ(level, TamoLogLevelInfo);
        EXPECT_FALSE(debug);
        EXPECT_EQ(mode, TamoHalNvmBootModeNormal);
        EXPECT_EQ(read_file(path("nvm.bin")), words_le({kMagic, 1, 0, 0, 0, 0}));
    }
}

TEST_F(Board, FlagsAndBootModeSurviveARebootAndSetTheLogLevel) {
    boot([] {
        tamo_hal_nvm_set_flag(TamoHalNvmFlagDebug);
        tamo_hal_nvm_set_flag(TamoHalNvmFlagStorageFormatInternal);
        tamo_hal_nvm_set_boot_mode(TamoHalNvmBootModeUpdate);
    });
    // Debug and StorageFormatInternal give flag bits 0 and 2, 0b101, and Update is stored as boot
    // mode 1; the record is on disk as soon as the first boot ends.
    EXPECT_EQ(read_file(path("nvm.bin")), words_le({kMagic, 1, 0b101, 1, 0, 0}));
    boot([] {
        EXPECT_EQ(tamo_log_get_level(), TamoLogLevelDebug);  // from the first line on
        EXPECT_TRUE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagStorageFormatInternal));
        EXPECT_FALSE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDetailedFilename));
        EXPECT_EQ(tamo_hal_nvm_get_boot_mode(), TamoHalNvmBootModeUpdate);
        tamo_hal_nvm_reset_flag(TamoHalNvmFlagDebug);
        // Resetting returns the flags and boot mode to their defaults, and the record on disk
        // follows.
        tamo_hal_nvm_reset();
        EXPECT_FALSE(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagStorageFormatInternal));
        EXPECT_EQ(tamo_hal_nvm_get_boot_mode(), TamoHalNvmBootModeNormal);
    });
    EXPECT_EQ(read_file(path("nvm.bin")), words_le({kMagic, 1, 0, 0, 0, 0}));
}

TEST_F(Board, AFlagThatDoesNotReadBackCrashes) {
    EXPECT_EXIT(boot([this] {
                    // With the state folder gone, the write cannot persist, so the flag does not
                    // read back and the board stops with its crash status and assert message.
                    std::filesystem::remove_all(state_);  // the backup RAM stops taking writes
                    tamo_hal_nvm_set_flag(TamoHalNvmFlagDebug);
                }),
                testing::ExitedWithCode(hostboard::kCrashExitStatus),
                HasSubstr("tamo_assert failed"));
}

// ---- OTP ----------------------------------------------------------------------------------------

std::array<uint8_t, kTamoHalOtpSize> read_otp() {
    std::array<uint8_t, kTamoHalOtpSize> area{};
    // Reads the whole OTP area in one call; the area is not programmed until a test writes it.
    tamo_hal_flash_read_otp(kTamoHalOtpBase, area.data(), area.size());
    return area;
}

// OTP is programmed in 16-byte rows: here the row at offset 0x80, the last row, and 5 bytes at
// 0x20, whose padding claims the rest of the row 0x20 to 0x2F.
TEST_F(Board, OtpRowsAreWrittenOnce) {
    const std::vector<uint8_t> row(16, 0xA5);
    const uint8_t partial[5] = {1, 2, 3, 4, 5};
    constexpr uint32_t kLastRow = kTamoHalOtpBase + kTamoHalOtpSize - 16;
    boot([&] {
        const auto erased = read_otp();
        EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(tamo_hal_flash_program_otp(kTamoHalOtpBase + 0x80, row.data(), row.size()));
        EXPECT_TRUE(tamo_hal_flash_program_otp(kLastRow, row.data(), row.size()));
        EXPECT_TRUE(tamo_hal_flash_program_otp(kTamoHalOtpBase + 0x20, partial, sizeof(partial)));
        // A written row, or one the padding of a partial row already took, is refused.
        const std::vector<uint8_t> other(16, 0x00);
        EXPECT_FALSE(tamo_hal_flash_program_otp(kTamoHalOtpBase + 0x80, other.data(), 16));
        // Bytes 0x70 to 0x8F overlap the row already written at 0x80, so the whole write is
        // refused.
        EXPECT_FALSE(tamo_hal_flash_program_otp(kTamoHalOtpBase + 0x70, other.data(), 32));
        EXPECT_FALSE(tamo_hal_flash_program_otp(kTamoHalOtpBase + 0x20, other.data(), 1));
    });
    // Kept across a reboot, unchanged by the refused writes.
    boot([&] {
        const auto area = read_otp();
        for (size_t i = 0; i < area.size(); ++i) {
            uint8_t expected = 0xFF;
            // Expected layout: 0xA5 at 0x80 to 0x8F and in the last row, the five partial bytes at
            // 0x20 to 0x24, and 0xFF everywhere else, including the padded bytes 0x25 to 0x2F.
            if ((i >= 0x80 && i < 0x90) || i >= kTamoHalOtpSize - 16) expected = 0xA5;
            if (i >= 0x20 && i < 0x25) expected = partial[i - 0x20];
            ASSERT_EQ(area[i], expected) << "offset " << i;
        }
    });
    // The OTP file always holds the full area.
    EXPECT_EQ(read_file(path("otp.bin")).size(), kTamoHalOtpSize);
}

TEST_F(Board, OtpMisuseCrashes) {
    const uint8_t data[32] = {};
    struct Case {
        const char* what;
        uint32_t address;
        const void* data;
        size_t size;
    };
    // Each case breaks one rule: an address off a 16-byte row, a write running 16 bytes past the
    // end, an address after or before the area, and null data.
    const Case cases[] = {
        {"misaligned", kTamoHalOtpBase + 8, data, 16},
        {"past the end", kTamoHalOtpBase + kTamoHalOtpSize - 16, data, 32},
        {"after the area", kTamoHalOtpBase + kTamoHalOtpSize, data, 16},
        {"before the area", kTamoHalOtpBase - 16, data, 16},
        {"no data", kTamoHalOtpBase, nullptr, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(boot([&] { tamo_hal_flash_program_otp(c.address, c.data, c.size); }),
                    testing::ExitedWithCode(hostboard::kCrashExitStatus),
                    HasSubstr("tamo_assert failed"));
    }
}

// ---- real-time clock ----------------------------------------------------------------------------

DateTime now() {
    // Reads the clock's current date and time.
    DateTime datetime{};
    tamo_hal_rtc_get_datetime(&datetime);
    return datetime;
}

// DateTime is initialised as {hour, minute, second, day, month, year, weekday}, while this matcher
// takes year first; for example, {23, 59, 30, 28, 2, 2028, 1} matches IsDateTime(2028, 2, 28, 23,
// 59, 30, 1).
MATCHER_P7(IsDateTime, year, month, day, hour, minute, second, weekday, "") {
    return arg.year == year && arg.month == month && arg.day == day && arg.hour == hour &&
           arg.minute == minute && arg.second == second && arg.weekday == weekday;
}

// Removing rtc.bin acts as a backup domain reset, so both runs must show the default 2025-01-01
// 00:00:00, a Wednesday (weekday 3), which is Unix time 1735689600.
TEST_F(Board, ClockStartsAtItsDefaultAfterABackupDomainReset) {
    for (int run = 0; run < 2; ++run) {
        boot([] {
            EXPECT_THAT(now(), IsDateTime(2025, 1, 1, 0, 0, 0, 3));
            EXPECT_EQ(tamo_hal_rtc_get_timestamp(), 1735689600u);
        });
        std::filesystem::remove(path("rtc.bin"));
    }
}

TEST_F(Board, ClockRunsWithVirtualTimeAndAcrossReboots) {
    boot([] {
        const DateTime leap_eve = {23, 59, 30, 28, 2, 2028, 1};
        tamo_hal_rtc_set_datetime(&leap_eve);
        EXPECT_THAT(now(), IsDateTime(2028, 2, 28, 23, 59, 30, 1));
        tamo_delay_tick(999);
        EXPECT_EQ(now().second, 30);  // a written clock counts a whole second first
        // Together with the 999 ticks before, this is 45999 ticks, counted as 45 whole seconds;
        // 23:59:30 plus 45 s crosses midnight into 29 February, which 2028 has as a leap year, and
        // the weekday moves from 1 to 2.
        tamo_delay_tick(45000);
        EXPECT_THAT(now(), IsDateTime(2028, 2, 29, 0, 0, 15, 2));
        DateTime later = now();
        EXPECT_EQ(tamo_hal_rtc_get_timestamp(), datetime_datetime_to_timestamp(&later));
    });
    // The clock was set, so a reboot keeps it running instead of starting at the default.
    boot([] {
        // rtc.bin was kept, so the clock resumes in 2028 and does not start at the 2025 default.
        const DateTime at = now();
        EXPECT_EQ(at.year, 2028);
        EXPECT_EQ(at.month, 2);
    });
}

TEST_F(Board, ClockMisuseCrashes) {
    const auto crashes = testing::ExitedWithCode(hostboard::kCrashExitStatus);
    // 30 February does not exist, and the year 2100 is outside the range the clock accepts.
    const DateTime no_day = {0, 0, 0, 30, 2, 2028, 3};
    const DateTime too_late = {0, 0, 0, 1, 1, 2100, 5};
    EXPECT_EXIT(boot([&] { tamo_hal_rtc_set_datetime(&no_day); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(boot([&] { tamo_hal_rtc_set_datetime(&too_late); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(boot([] { tamo_hal_rtc_get_datetime(nullptr); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(boot([] {
                    // Reading the clock from an interrupt handler, here on interrupt 7, is refused
                    // with a check failure.
                    hostkernel::irq_attach(
                        7, "RTC_TEST", [](void*) { now(); }, nullptr);
                    hostkernel::irq_trigger(7);
                }),
                crashes, HasSubstr("tamo_check failed"));
}

TEST_F(Board, SettingTheClockBeforeTheStartIsKept) {
    // 2027 is not a leap year, so 29 February is refused and no clock file is written.
    EXPECT_FALSE(hostboard::rtc_set(DateTime{0, 0, 0, 29, 2, 2027, 1}));
    EXPECT_FALSE(std::filesystem::exists(path("rtc.bin")));
    ASSERT_TRUE(hostboard::rtc_set(DateTime{12, 0, 0, 4, 7, 2030, 1}));
    // The weekday is given as 1 but read back as 4: 4 July 2030 is a Thursday, so the board works
    // out the weekday itself.
    boot([] { EXPECT_THAT(now(), IsDateTime(2030, 7, 4, 12, 0, 0, 4)); });
}

// ---- unique identifier
// ----------------------------------------------------------------------------

constexpr uint8_t kPrefix[3] = {TUVOBOX_BLE_MAC_PREFIX};

// Boots without the board start-up and reads the unique identifier string and the 6-byte device
// address; the address is copied out while the core still runs.
std::pair<std::string, std::array<uint8_t, 6>> identity() {
    std::pair<std::string, std::array<uint8_t, 6>> result;
    sim::run_booted([&] {
        TamoString* uid = tamo_string_alloc();
        tamo_hal_version_get_uid_str(uid);
        result.first = tamo_string_get_cstr(uid);
        tamo_string_free(uid);
        const uint8_t* mac = tamo_hal_version_get_ble_mac();
        std::copy(mac, mac + 6, result.second.begin());
        return 0;
    });
    return result;
}

TEST_F(Board, UniqueIdAndDeviceAddressComeFromTheIdentifierWords) {
    write_file(path("uid.bin"), words_le({0x11223344, 0x55667788, 0x99AABBCC}));
    const auto [uid, mac] = identity();
    // The three words are printed as hex in reverse order, 8 digits each: the third, then the
    // second, then the first.
    EXPECT_EQ(uid, "99aabbcc5566778811223344");
    // The address is the three prefix bytes followed by 0x22, 0x44 and 0x66, bytes found in the
    // first two words.
    EXPECT_EQ(mac, (std::array<uint8_t, 6>{kPrefix[0], kPrefix[1], kPrefix[2], 0x22, 0x44, 0x66}));
}

TEST_F(Board, EachStateFolderIsItsOwnDevice) {
    // The first boot on an empty folder creates uid.bin with 12 bytes, which the later reads
    // reuse.
    boot([] {});
    const auto first = identity();
    ASSERT_EQ(read_file(path("uid.bin")).size(), 12u);
    EXPECT_THAT(first.first, testing::MatchesRegex("[0-9a-f]{24}"));

    // A new empty folder gets a new identifier, so both the string and the address differ.
    hostboard::set_state_dir(make_folder());
    const auto second = identity();
    EXPECT_NE(second.first, first.first);
    EXPECT_NE(second.second, first.second);

    hostboard::set_state_dir(state_);
    boot([] {});
    // Back in the first folder, the stored uid.bin gives the first identity again.
    EXPECT_EQ(identity(), first);
}

}  // namespace
