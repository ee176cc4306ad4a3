// The FAT interface over host folders: name rules, geometry, and what callers see of FAT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "card.h"
#include "fatfs/ff.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "names.h"
#include "sim_harness.h"

namespace {

using hostfatfs::ParsedPath;

// A path may start with a volume prefix; without one, the volume is 0. Either slash separates
// names, empty segments are dropped, and trailing dots and spaces are stripped from each name. A
// path with only the prefix gives no names. The code refuses "." and ".." segments, ':' or '*'
// inside a name, and control bytes. A prefix that is not a volume gives FR_INVALID_DRIVE. A colon
// after the first slash counts as a bad name, not as a drive.
TEST(HostFatfsNames, PathsSplitIntoVolumeAndNames) {
    struct Case {
        const char* path;
        FRESULT result;
        unsigned volume;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"1:/a/b.txt", FR_OK, 1, {"a", "b.txt"}},
        {"1://a//b", FR_OK, 1, {"a", "b"}},
        {"0:\\dir\\x", FR_OK, 0, {"dir", "x"}},
        {"/a", FR_OK, 0, {"a"}},
        {"1:/", FR_OK, 1, {}},
        {"1:/name. . ", FR_OK, 1, {"name"}},  // trailing dots and spaces go
        {"1:/..", FR_INVALID_NAME, 1, {}},
        {"1:/a/./b", FR_INVALID_NAME, 1, {}},
        {"1:/a:b", FR_INVALID_NAME, 1, {}},
        {"1:/a*", FR_INVALID_NAME, 1, {}},
        {"1:/a\x01", FR_INVALID_NAME, 1, {}},
        {"x:/a", FR_INVALID_DRIVE, 0, {}},
        {"/etc:x", FR_INVALID_NAME, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ParsedPath parsed;
        EXPECT_EQ(hostfatfs::parse_path(c.path, parsed), c.result);
        // A failing case checks only the result, since parsed may be partly filled.
        if (c.result != FR_OK) continue;
        EXPECT_EQ(parsed.volume, c.volume);
        EXPECT_EQ(parsed.names, c.names);
    }
}

// The length limit counts UTF-16 units: "é" is two bytes and one unit, an emoji four bytes and two.
TEST(HostFatfsNames, LengthCountsUtf16UnitsAndTextMustBeUtf8) {
    const auto repeat = [](const std::string& text, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // The limit is 255 units. It is met by 255 'a', by 255 'é' (510 bytes) and by 127 emoji plus
    // 'a' (254 + 1 units), and one unit more fails in each case. Bytes that are not valid UTF-8
    // make the name invalid whatever its length: a cut-off sequence, an overlong form or an
    // encoded surrogate.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {repeat("\u00e9", 255), true},
        {repeat("\u00e9", 256), false},
        {repeat("\U0001F600", 127) + "a", true},
        {repeat("\U0001F600", 128), false},
        {"caf\xc3", false},       // cut short
        {"\xc0\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xe2\x80\xa8x", true},  // U+2028 is a character like any other
    };
    for (const auto& c : cases) {
        // The trace shows the byte length, because some of these names do not print.
        SCOPED_TRACE(c.name.size());
        ParsedPath parsed;
        EXPECT_EQ(hostfatfs::parse_path("1:/" + c.name, parsed), c.valid ? FR_OK : FR_INVALID_NAME);
    }
}

// same_name folds case beyond ASCII but keeps accents, so é differs from both e and è. Bytes that
// are not UTF-8 compare as they are, so 0xFF and 0xDF do not fold together.
TEST(HostFatfsNames, CaseFoldingCoversNonAsciiLetters) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ReadMe.TXT", "readme.txt", true},
        {"readme.txt", "readme.txt2", false},
        {"\u00c9t\u00e9", "\u00e9T\u00c9", true},  // Été, éTÉ
        {"\u03a3\u03bf\u03c6\u03af\u03b1", "\u03c3\u039f\u03a6\u038a\u0391",
         true},                                                // Greek, with tonos
        {"\u0416\u0443\u043a", "\u0436\u0423\u041a", true},    // Cyrillic
        {"\u0141\u00f3d\u017a", "\u0142\u00d3D\u0179", true},  // Latin Extended-A
        {"\u00e9", "e", false},
        {"\u00e9", "\u00e8", false},
        {"\xff", "\xdf", false},  // stray bytes compare as themselves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(hostfatfs::same_name(c.a, c.b), c.same);
    }
    // ff_wtoupper maps one UTF-16 unit. U+00FF goes up to U+0178, outside Latin-1. In the Latin
    // Extended-A runs, U+0133 maps down to U+0132, but U+013A maps to U+0139. A capital maps to
    // itself, and a character without case is returned unchanged.
    EXPECT_EQ(ff_wtoupper(0x00FF), 0x0178u);
    EXPECT_EQ(ff_wtoupper(0x0133), 0x0132u);
    EXPECT_EQ(ff_wtoupper(0x013A), 0x0139u);  // runs whose capitals sit on odd code points
    EXPECT_EQ(ff_wtoupper(0x0139), 0x0139u);
    EXPECT_EQ(ff_wtoupper(0x4E2D), 0x4E2Du);  // no case
}

// The first argument counts 512-byte sectors: asking for 4096-byte clusters gives csize 8. With
// FM_ANY the type follows the size: 2 MiB is FAT12, 16 MiB FAT16, 256 MiB FAT32 and 32 GiB exFAT.
// Four sectors are too few for any volume, so nothing is returned.
TEST(HostFatfsGeometry, TypesAndClustersBySize) {
    const auto backup = hostfatfs::make_geometry(524288, FM_EXFAT, 0);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->type, FS_EXFAT);
    EXPECT_EQ(backup->csize, 64u);
    // At 64 sectors per cluster, the clusters must fit below the 256 MiB that 524288 sectors span,
    // because the volume's own tables need space too.
    EXPECT_LT(uint64_t{backup->clusters} * backup->cluster_bytes(), 256ull << 20);
    EXPECT_EQ(hostfatfs::make_geometry(524288, FM_ANY, 0)->type, FS_FAT32);
    EXPECT_EQ(hostfatfs::make_geometry(0x8000, FM_ANY, 0)->type, FS_FAT16);
    EXPECT_EQ(hostfatfs::make_geometry(0x1000, FM_ANY, 0)->type, FS_FAT12);
    EXPECT_EQ(hostfatfs::make_geometry(0x4000000, FM_ANY, 0)->type, FS_EXFAT);
    EXPECT_EQ(hostfatfs::make_geometry(524288, FM_ANY, 4096)->csize, 8u);
    EXPECT_FALSE(hostfatfs::make_geometry(4, FM_ANY, 0));
}

// The text is a decimal byte count with an optional capital K, M or G, turned into 512-byte
// sectors. For example, 8G is 8 × 2^30 / 512 = 16777216. 257M passes and 256M fails because 256M
// equals the 524288-sector backup size. 2048G is 2^32 sectors, one more than 32 bits can number.
// Lowercase suffixes, extra letters, signs and empty text are refused.
TEST(HostFatfsCard, CardSizesFromText) {
    const struct {
        const char* text;
        bool valid;
        uint32_t sectors;
    } cases[] = {
        {"8G", true, 16777216},
        {"512M", true, 1048576},
        {"300000K", true, 600000},
        {"1073741824", true, 2097152},
        {"257M", true, 526336},
        {"256M", false, 0},   // no room beside the backup partition
        {"2048G", false, 0},  // beyond 32-bit sector numbers
        {"8g", false, 0},
        {"G", false, 0},
        {"8GB", false, 0},
        {"-8G", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t sectors = 0;
        EXPECT_EQ(hostfatfs::parse_card_size(c.text, sectors), c.valid);
        if (c.valid) {
            EXPECT_EQ(sectors, c.sectors);
        }
    }
}

// Each test gets a fresh temporary state folder, passed to hostboard before the test and cleared
// after it. If mkdtemp fails, the ASSERT stops the test there.
class HostFatfs : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/host_fatfs_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
    }
    void TearDown() override {
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }
    std::string state_;
};

// Until f_mount is called, the volume answers FR_NOT_ENABLED. Names match without case: "D"
// collides with "d", and unlinking "1:/d/F" removes "f". The test also checks these refusals: a
// write-only file refuses reads, an open file or a non-empty folder cannot be unlinked, a closed
// FIL is invalid, and the root cannot be stat'ed. A label of 11 characters fits the 12-byte
// buffer, and one of 19 is refused. Disk 0 reports the default card size.
TEST_F(HostFatfs, VolumesBehaveAsFat) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_stat("1:/x", nullptr), FR_NOT_ENABLED);
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        EXPECT_EQ(fs.fs_type, FS_EXFAT);
        EXPECT_EQ(f_mkdir("1:/d"), FR_OK);
        EXPECT_EQ(f_mkdir("1:/D"), FR_EXIST);
        EXPECT_EQ(f_mkdir("1:/no/d"), FR_NO_PATH);
        FIL file{};
        EXPECT_EQ(f_open(&file, "1:/d/f", FA_WRITE | FA_CREATE_NEW), FR_OK);
        UINT done = 0;
        EXPECT_EQ(f_read(&file, nullptr, 1, &done), FR_DENIED);
        EXPECT_EQ(f_write(&file, "abc", 3, &done), FR_OK);
        EXPECT_EQ(f_unlink("1:/d/f"), FR_LOCKED);  // open
        EXPECT_EQ(f_close(&file), FR_OK);
        EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
        EXPECT_EQ(f_open(&file, "1:/d", FA_READ), FR_NO_FILE);
        EXPECT_EQ(f_unlink("1:/d"), FR_DENIED);  // not empty
        EXPECT_EQ(f_stat("1:/", nullptr), FR_INVALID_NAME);
        EXPECT_EQ(f_unlink("1:/d/F"), FR_OK);
        EXPECT_EQ(f_unlink("1:/d"), FR_OK);
        EXPECT_EQ(f_setlabel("1:Corvan SD"), FR_OK);
        char label[12];
        EXPECT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
        EXPECT_STREQ(label, "Corvan SD");  // exFAT keeps the case
        EXPECT_EQ(f_setlabel("1:far too long label"), FR_INVALID_NAME);
        LBA_t sectors = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, hostfatfs::kDefaultCardSectors);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

// Rename is refused in each of these cases: an open source, a target that exists in another case,
// a missing source or target folder, a bad name, and a folder moved below itself, which is also
// checked without case. The last cases show that a volume prefix on the new path is ignored, and
// the listing of "e" shows that the new spelling is kept.
TEST_F(HostFatfs, RenameMovesEntriesWithinAVolume) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        FIL file{};
        EXPECT_EQ(f_open(&file, "1:/a", FA_WRITE | FA_CREATE_NEW), FR_OK);
        EXPECT_EQ(f_rename("1:/a", "1:/b"), FR_LOCKED);  // open
        EXPECT_EQ(f_close(&file), FR_OK);
        EXPECT_EQ(f_mkdir("1:/d"), FR_OK);
        EXPECT_EQ(f_open(&file, "1:/other", FA_WRITE | FA_CREATE_NEW), FR_OK);
        EXPECT_EQ(f_close(&file), FR_OK);
        const struct {
            const char* from;
            const char* to;
            FRESULT result;
        } cases[] = {
            {"1:/a", "1:/OTHER", FR_EXIST},
            {"1:/missing", "1:/x", FR_NO_FILE},
            {"1:/a", "1:/no/x", FR_NO_PATH},
            {"1:/a", "1:/x*", FR_INVALID_NAME},
            {"1:/d", "1:/D/inner", FR_INVALID_NAME},  // below itself
            {"1:/a", "1:/d/a", FR_OK},
            {"1:/d/a", "0:/d/A", FR_OK},  // the volume of the new path is the old one's
            {"1:/d", "1:/e", FR_OK},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
            EXPECT_EQ(f_rename(c.from, c.to), c.result);
        }
        DIR dir{};
        FILINFO info{};
        EXPECT_EQ(f_opendir(&dir, "1:/e"), FR_OK);
        EXPECT_EQ(f_readdir(&dir, &info), FR_OK);
        EXPECT_STREQ(info.fname, "A");  // the new spelling
        EXPECT_EQ(f_closedir(&dir), FR_OK);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

TEST_F(HostFatfs, LookupsSeeHostChangesAndTheOrderSurvivesChurn) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        const auto create = [](const char* path) {
            FIL file{};
            EXPECT_EQ(f_open(&file, path, FA_WRITE | FA_CREATE_NEW), FR_OK);
            EXPECT_EQ(f_close(&file), FR_OK);
        };
        for (const char* path : {"1:/a", "1:/b", "1:/c"})
            create(path);
        EXPECT_EQ(f_stat("1:/B", nullptr), FR_OK);
        EXPECT_EQ(f_stat("1:/d", nullptr), FR_NO_FILE);

        // A file made on the host while mounted is found in any spelling. The folder's time is
        // moved on as a later clock tick would, since one tick can hold both changes.
        const std::filesystem::path folder = hostfatfs::volume_folder(1);
        std::ofstream(folder / "Host.txt") << "x";
        // UTIME_OMIT leaves the access time as it is, and the second entry sets the modification
        // time 10 s ahead.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
        EXPECT_EQ(f_stat("1:/HOST.TXT", nullptr), FR_OK);

        // A name made again goes last; churn does not let the order file grow without end.
        for (int i = 0; i < 300; ++i) {
            create("1:/t");
            EXPECT_EQ(f_unlink("1:/T"), FR_OK);
        }
        // Recreating "a" moves it behind "b" and "c". "Host.txt" is still listed after it, even
        // though it was found before "a" was made again.
        EXPECT_EQ(f_unlink("1:/a"), FR_OK);
        create("1:/a");
        std::vector<std::string> names;
        DIR dir{};
        FILINFO info{};
        EXPECT_EQ(f_opendir(&dir, "1:/"), FR_OK);
        // An empty fname marks the end of the listing.
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != '\0')
            names.emplace_back(info.fname);
        EXPECT_EQ(f_closedir(&dir), FR_OK);
        EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a", "Host.txt"}));
        // "::order" is not listed among the four names, and ':' is refused in FAT names anyway.
        std::ifstream order(folder / "::order");
        const auto lines = std::count(std::istreambuf_iterator<char>(order),
                                      std::istreambuf_iterator<char>(), '\n');
        // Fewer than 100 lines after 300 cycles shows that entries for deleted names are dropped,
        // not piled up.
        EXPECT_LT(lines, 100);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

// A file open for writing is open once: two writers would each keep their own size, and the
// volume would count the file's clusters twice.
TEST_F(HostFatfs, AFileOpenForWritingIsLockedAgainstOtherOpens) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        DWORD free_before = 0;
        EXPECT_EQ(f_getfree("1:", &free_before, nullptr), FR_OK);
        FIL writer{};
        FIL other{};
        EXPECT_EQ(f_open(&writer, "1:/f", FA_WRITE | FA_CREATE_NEW), FR_OK);
        // A second writer and a reader are both locked out, whatever spelling of the same name
        // they use: another case, a doubled slash or a trailing dot.
        for (const BYTE mode : {BYTE{FA_WRITE}, BYTE{FA_READ}}) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(f_open(&other, "1:/F", mode), FR_LOCKED);
            EXPECT_EQ(f_open(&other, "1://f.", mode), FR_LOCKED);
        }
        UINT done = 0;
        EXPECT_EQ(f_write(&writer, "abc", 3, &done), FR_OK);
        EXPECT_EQ(f_close(&writer), FR_OK);

        // Readers share the file; a writer waits until they are gone.
        FIL reader{};
        EXPECT_EQ(f_open(&reader, "1:/f", FA_READ), FR_OK);
        EXPECT_EQ(f_open(&other, "1:/F", FA_READ), FR_OK);
        EXPECT_EQ(f_open(&writer, "1:/f", FA_WRITE), FR_LOCKED);
        EXPECT_EQ(f_close(&other), FR_OK);
        EXPECT_EQ(f_close(&reader), FR_OK);
        // With the readers gone, a writer can open the file again, here for appending.
        EXPECT_EQ(f_open(&writer, "1:/f", FA_WRITE | FA_OPEN_APPEND), FR_OK);
        EXPECT_EQ(f_close(&writer), FR_OK);

        EXPECT_EQ(f_unlink("1:/f"), FR_OK);
        DWORD free_after = 0;
        EXPECT_EQ(f_getfree("1:", &free_after, nullptr), FR_OK);
        // Free space is back to where it started after the unlink, so the file's clusters were
        // counted once.
        EXPECT_EQ(free_after, free_before);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

// FA_CREATE_ALWAYS truncates the file even when only reading is asked for. The write then fails
// for lack of write access, and the three bytes' space returns to the free count.
TEST_F(HostFatfs, CreateAlwaysEmptiesTheFileWhateverTheAccess) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        DWORD free_before = 0;
        EXPECT_EQ(f_getfree("1:", &free_before, nullptr), FR_OK);
        FIL file{};
        UINT done = 0;
        EXPECT_EQ(f_open(&file, "1:/f", FA_WRITE | FA_CREATE_NEW), FR_OK);
        EXPECT_EQ(f_write(&file, "abc", 3, &done), FR_OK);
        EXPECT_EQ(f_close(&file), FR_OK);
        EXPECT_EQ(f_open(&file, "1:/f", FA_READ | FA_CREATE_ALWAYS), FR_OK);
        EXPECT_EQ(f_size(&file), 0u);
        EXPECT_EQ(f_write(&file, "x", 1, &done), FR_DENIED);
        EXPECT_EQ(f_close(&file), FR_OK);
        DWORD free_after = 0;
        EXPECT_EQ(f_getfree("1:", &free_after, nullptr), FR_OK);
        EXPECT_EQ(free_after, free_before);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

// A host name FAT cannot hold would be read back as other names: x\y as "x" then "y".
TEST_F(HostFatfs, HostNamesWithABackslashAreNotListed) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "1:", 1), FR_OK);
        // The file is made straight in the host folder, outside the FAT calls. The first readdir
        // then returns the end marker, so the listing is empty.
        std::ofstream(std::filesystem::path(hostfatfs::volume_folder(1)) / "x\\y") << "host";
        DIR dir{};
        FILINFO info{};
        EXPECT_EQ(f_opendir(&dir, "1:/"), FR_OK);
        EXPECT_EQ(f_readdir(&dir, &info), FR_OK);
        EXPECT_STREQ(info.fname, "");
        EXPECT_EQ(f_closedir(&dir), FR_OK);
        EXPECT_EQ(f_mount(nullptr, "1:", 0), FR_OK);
        return 0;
    });
}

// This test has no fixture, so no state folder is set. Volume 0, the card, is then not ready to
// mount or to report its size, and unmounting it still succeeds.
TEST(HostFatfsNoState, CardIsNotReadyWithoutAStateFolder) {
    sim::run([] {
        FATFS fs{};
        EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NOT_READY);
        LBA_t sectors = 0;
        EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
        EXPECT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        return 0;
    });
}

}  // namespace
