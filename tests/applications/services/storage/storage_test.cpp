// The storage service through its public API on the simulated CPU.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "fatfs/ff.h"
#include "storage_fixture.h"

namespace {

using StorageTest = StorageFixture;

// Checks that "/data" resolves to a per-application folder under "/ext/apps_data", chosen by the
// application that makes the call, and that resolving "/assets" does not create any folder.
TEST_F(StorageTest, DataAliasIsTheCallingApplicationsFolder) {
    run([&](Storage* storage) {
        // run_as makes the calls on behalf of the named application, so both writes use the same
        // alias path yet land in separate folders and neither overwrites the other.
        run_as("tuvo", [&] { EXPECT_TRUE(write_text(storage, "/data/config.json", "{}")); });
        run_as("web_server", [&] { EXPECT_TRUE(write_text(storage, "/data/config.json", "[]")); });
        // Outside run_as the real paths are used; each folder keeps its own application's text.
        EXPECT_EQ(read_text(storage, "/ext/apps_data/tuvo/config.json"), "{}");
        EXPECT_EQ(read_text(storage, "/ext/apps_data/web_server/config.json"), "[]");
        run_as("tuvo", [&] { EXPECT_EQ(read_text(storage, "/data/config.json"), "{}"); });
        // "/assets" creates no folder.
        run_as("tuvo", [&] {
            // A null info pointer asks only for the status; the lookup must fail with
            // FSE_NOT_EXIST without creating "/ext/apps_assets", which the next check confirms.
            EXPECT_EQ(storage_common_stat(storage, "/assets/x.bin", nullptr), FSE_NOT_EXIST);
        });
        EXPECT_FALSE(storage_common_exists(storage, "/ext/apps_assets"));
    });
    // After run returns, the host folder that backs "/ext" is read directly to show the file
    // really reached the disk.
    std::ifstream host(ext_folder() / "apps_data" / "tuvo" / "config.json");
    EXPECT_TRUE(host.good());
}

// Only paths under a volume name are accepted; the bare root, the empty string, a relative path
// and unknown top-level folders all fail with FSE_INVALID_NAME.
TEST_F(StorageTest, PathsOutsideBothVolumesAreInvalidNames) {
    run([&](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        // The volume root itself is a valid directory to open, which separates it from
        // "/extra/file", whose prefix only looks like "/ext".
        EXPECT_TRUE(storage_dir_open(dir, "/ext"));  // the root of the external volume
        EXPECT_TRUE(storage_dir_close(dir));
        for (const char* path : {"/extra/file", "/", "", "ext/a", "/etc/passwd", "/tmp"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(storage_common_mkdir(storage, path), FSE_INVALID_NAME);
            EXPECT_FALSE(storage_dir_open(dir, path));
            // A failed directory open still records its error on the handle; the handle is closed
            // on each pass so it can be reused for the next path.
            EXPECT_EQ(storage_file_get_error(dir), FSE_INVALID_NAME);
            storage_dir_close(dir);
        }
        storage_file_free(dir);
    });
}

TEST_F(StorageTest, EscapesThroughDotsAndLinksAreRefused) {
    // The "outside" folder sits in the fixture's state folder, beside the volume folder rather
    // than inside it, so the links below point out of the volume.
    const std::filesystem::path outside = std::filesystem::path(state_) / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    run([&](Storage* storage) {
        // The volume folder exists once the volume is mounted; plant links in it.
        std::filesystem::create_directory_symlink(outside, ext_folder() / "link");
        std::filesystem::create_symlink(outside / "secret.txt", ext_folder() / "file.txt");
        // Dot segments, a colon and backslash-separated dot segments are refused by name with
        // FSE_INVALID_NAME, before any lookup could report FSE_NOT_EXIST.
        for (const char* path : {"/ext/../outside/secret.txt", "/ext/..", "/ext/a/../../x",
                                 "/ext/./x", "/ext/a:b", "/ext/a\\..\\..\\x"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(storage_common_stat(storage, path, nullptr), FSE_INVALID_NAME);
            EXPECT_FALSE(write_text(storage, path, "x"));
        }
        // Links to a folder and to a file are treated as absent: stat reports FSE_NOT_EXIST,
        // reading yields an empty string, and writes and removes fail.
        for (const char* path : {"/ext/link/secret.txt", "/ext/link", "/ext/file.txt"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(storage_common_stat(storage, path, nullptr), FSE_NOT_EXIST);
            EXPECT_EQ(read_text(storage, path), "");
            EXPECT_FALSE(write_text(storage, path, "changed"));
            EXPECT_NE(storage_common_remove(storage, path), FSE_OK);
        }
        // Creating a folder through the directory link must fail; the host-side check after run
        // confirms no "sub" appeared in the target.
        EXPECT_NE(storage_common_mkdir(storage, "/ext/link/sub"), FSE_OK);
        // Links are not listed.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        char name[64];
        std::vector<std::string> names;
        // storage_dir_read returns false at the end of the listing; each name fits the 64-byte
        // buffer.
        while (storage_dir_read(dir, nullptr, name, sizeof name))
            names.emplace_back(name);
        EXPECT_EQ(std::count(names.begin(), names.end(), "link"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "file.txt"), 0);
        storage_file_free(dir);
    });
    // Back on the host, the link's target still holds its original text, so no write through a
    // link got through.
    std::ifstream secret(outside / "secret.txt");
    std::string text;
    secret >> text;
    EXPECT_EQ(text, "secret");
    EXPECT_FALSE(std::filesystem::exists(outside / "sub"));
}

// Entries are listed in the order they were created, not sorted, and the end of a listing is a
// false return with FSE_NOT_EXIST.
TEST_F(StorageTest, DirectoriesListInCreationOrderAndEndWithNotExist) {
    run([&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        File* dir = storage_file_alloc(storage);
        FileInfo info{};
        char name[8];
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        // An empty directory ends at once, with the same FSE_NOT_EXIST as a finished listing.
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof name));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_dir_close(dir);

        EXPECT_TRUE(write_text(storage, "/ext/d/zeta", "1"));
        EXPECT_TRUE(write_text(storage, "/ext/d/A long file name.txt", "12345"));
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d/beta"), FSE_OK);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
        // "zeta" comes first although "A long file name.txt" sorts before it, showing creation
        // order.
        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof name));
        EXPECT_STREQ(name, "zeta");
        ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof name));
        EXPECT_STREQ(name, "A long ");  // an 8-byte buffer takes 7 characters
        // The info passed alongside the truncated name still carries the file's full size, 5 bytes
        // from "12345".
        EXPECT_EQ(info.size, 5u);
        EXPECT_FALSE(file_info_is_dir(&info));
        // With a null name buffer of size 0 the info is still filled; the third entry is the
        // folder "beta".
        ASSERT_TRUE(storage_dir_read(dir, &info, nullptr, 0));
        EXPECT_TRUE(file_info_is_dir(&info));
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof name));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_file_free(dir);
    });
}

// Lookups ignore letter case while the stored name keeps the spelling it was created with.
TEST_F(StorageTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    run([&](Storage* storage) {
        EXPECT_TRUE(write_text(storage, "/ext/ReadMe.TXT", "hello"));
        EXPECT_EQ(read_text(storage, "/ext/readme.txt"), "hello");
        // A folder whose name differs only by case collides with the existing file and gives
        // FSE_EXIST.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/README.txt"), FSE_EXIST);
        // A 255-character name is accepted and a 256-character one refused.
        const std::string long_name(255, 'n');
        EXPECT_TRUE(write_text(storage, ("/ext/" + long_name).c_str(), "x"));
        EXPECT_FALSE(write_text(storage, ("/ext/" + long_name + "n").c_str(), "x"));
        File* file = storage_file_alloc(storage);
        // FSOM_CREATE_NEW refuses a name that exists under a different case.
        EXPECT_FALSE(storage_file_open(file, "/ext/ReadMe.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
        storage_file_free(file);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/README.TXT"));
        // The entry is a file, so the directory check is false even though the name matches.
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/README.TXT"));

        // Non-ASCII letters fold too.
        EXPECT_TRUE(write_text(storage, "/ext/\u00c9t\u00e9", "summer"));
        // The accented letters fold between upper and lower case just as ASCII letters do.
        EXPECT_EQ(read_text(storage, "/ext/\u00e9T\u00c9"), "summer");
        EXPECT_TRUE(
            storage_common_equivalent_path(storage, "/ext/\u00c9t\u00e9", "/ext/\u00e9t\u00e9"));
    });
    // The host file carries the spelling of the first write, not any later spelling used to reach
    // it.
    EXPECT_TRUE(std::filesystem::exists(ext_folder() / "ReadMe.TXT"));
}

// A second open of a path blocks until the first handle is closed rather than failing.
TEST_F(StorageTest, SecondOpenWaitsForTheFirstClose) {
    run([&](Storage* storage) {
        File* first = storage_file_alloc(storage);
        // A failed open keeps the path locked until its handle is closed.
        ASSERT_FALSE(storage_file_open(first, "/ext/shared", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(first), FSE_NOT_EXIST);
        // The handle counts as open after the failed open, which is what keeps the lock held.
        EXPECT_TRUE(storage_file_is_open(first));

        // Stays 0 while the second thread is blocked; the thread stores the tick only after its
        // open returns.
        uint32_t opened_at = 0;
        TamoThread* second = tamo_thread_alloc_ex(
            "Second", 8192,
            [](void* context) -> int32_t {
                auto* opened = static_cast<uint32_t*>(context);
                // The thread opens its own record handle and closes it before returning, as every
                // user of the service does here.
                auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
                File* file = storage_file_alloc(storage);
                const bool ok =
                    storage_file_open(file, "/ext/shared", FSAM_WRITE, FSOM_OPEN_ALWAYS);
                *opened = tamo_get_tick();
                storage_file_free(file);
                tamo_record_close(RECORD_STORAGE);
                // The return code carries whether the open succeeded, read back after the join.
                return ok ? 0 : 1;
            },
            &opened_at);
        tamo_thread_start(second);
        tamo_delay_ms(100);
        // After 100 ms the second open has still not returned, so it is waiting on the lock.
        EXPECT_EQ(opened_at, 0u);
        // Removing a path that is open fails at once with FSE_ALREADY_OPEN instead of waiting.
        EXPECT_EQ(storage_common_remove(storage, "/ext/shared"), FSE_ALREADY_OPEN);
        // Taken before the handle is freed, so opened_at >= closed_at shows the second open
        // finished only after the release.
        const uint32_t closed_at = tamo_get_tick();
        storage_file_free(first);
        tamo_thread_join(second);
        EXPECT_EQ(tamo_thread_get_return_code(second), 0);
        EXPECT_GE(opened_at, closed_at);
        tamo_thread_free(second);
        // FSOM_OPEN_ALWAYS in the second thread created the file once it got the lock.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/shared"));
    });
}

// A lock on a path covers every spelling that names the same entry.
TEST_F(StorageTest, EverySpellingOfAnOpenPathWaitsAndIsNotRemoved) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/f", "first"));
        File* first = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(first, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
        // Case, a doubled separator, a trailing dot and a trailing space each name "/ext/f".
        for (const char* other : {"/ext/F", "/ext//f", "/ext/f.", "/ext/f "}) {
            SCOPED_TRACE(other);
            EXPECT_EQ(storage_common_remove(storage, other), FSE_ALREADY_OPEN);
            // The struct lives on this stack frame and is handed to the thread; the join below
            // keeps it alive until the thread is done.
            struct Attempt {
                const char* path;
                bool opened = false;
            } attempt{other};
            TamoThread* second = tamo_thread_alloc_ex(
                "Second", 8192,
                [](void* context) -> int32_t {
                    auto* attempt = static_cast<Attempt*>(context);
                    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
                    File* file = storage_file_alloc(storage);
                    attempt->opened =
                        storage_file_open(file, attempt->path, FSAM_READ, FSOM_OPEN_EXISTING);
                    storage_file_free(file);
                    tamo_record_close(RECORD_STORAGE);
                    return 0;
                },
                &attempt);
            tamo_thread_start(second);
            tamo_delay_ms(50);
            EXPECT_FALSE(attempt.opened);  // still waiting, not failed
            // Closing the first handle releases the lock, letting the waiting open succeed.
            storage_file_close(first);
            tamo_thread_join(second);
            tamo_thread_free(second);
            EXPECT_TRUE(attempt.opened);
            // Reopened so the next spelling is tested against a held lock again.
            ASSERT_TRUE(storage_file_open(first, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
        }
        storage_file_free(first);
    });
}

// Copying an entry onto itself fails at once with FSE_EXIST in every spelling, including alias
// against real path, and the content survives.
TEST_F(StorageTest, CopyOntoItselfFailsAtOnceInEverySpelling) {
    run([&](Storage* storage) {
        run_as("tuvo", [&] {
            ASSERT_TRUE(write_text(storage, "/data/x", "keep"));
            ASSERT_TRUE(storage_simply_mkdir(storage, "/data/dir"));
            // The cases mix the "/data" alias with its real path, case changes, a doubled
            // separator, a trailing dot, and a folder with a trailing slash.
            const std::pair<const char*, const char*> cases[] = {
                {"/data/x", "/data/x"},
                {"/data/x", "/ext/apps_data/tuvo/x"},
                {"/ext/apps_data/tuvo/x", "/ext/APPS_DATA/Tuvo/X"},
                {"/data/x", "/ext//apps_data/tuvo/x."},
                {"/data/dir", "/data/DIR/"},
            };
            for (const auto& [source, target] : cases) {
                SCOPED_TRACE(target);
                EXPECT_EQ(storage_common_copy(storage, source, target), FSE_EXIST);
            }
            EXPECT_EQ(read_text(storage, "/data/x"), "keep");
        });
    });
}

// The backup volume refuses every change until it is unlocked, and relocking it keeps what was
// written.
TEST_F(StorageTest, BackupIsReadOnlyUntilUnlocked) {
    run([&](Storage* storage) {
        bool read_only = false;
        // Null total and free pointers ask only for the read-only flag.
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        // An open that would create the file is a change as well.
        EXPECT_FALSE(storage_file_open(file, "/bkp/x", FSAM_READ, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        // Formatting the backup volume and repartitioning the whole card ("/") are both denied
        // while it is locked, since repartitioning rewrites the backup volume too.
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/x"));

        // Unlocking allows the write; locking again right after leaves the written file readable.
        storage_backup_set_readonly(storage, false);
        EXPECT_TRUE(write_text(storage, "/bkp/x", "kept"));
        storage_backup_set_readonly(storage, true);
        EXPECT_EQ(read_text(storage, "/bkp/x"), "kept");
        File* writer = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(writer, "/bkp/x", FSAM_READ, FSOM_OPEN_EXISTING));
        // With the volume locked again, a write through this handle transfers 0 bytes and reports
        // FSE_DENIED, and truncating fails too.
        EXPECT_EQ(storage_file_write(writer, "y", 1), 0u);
        EXPECT_EQ(storage_file_get_error(writer), FSE_DENIED);
        EXPECT_FALSE(storage_file_truncate(writer));
        storage_file_free(writer);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/x"), FSE_DENIED);
    });
}

// Reformatting "/ext" wipes only that volume; the backup volume and its files stay.
TEST_F(StorageTest, FormattingExtKeepsTheBackupVolume) {
    run([&](Storage* storage) {
        storage_backup_set_readonly(storage, false);
        ASSERT_EQ(storage_sd_format(storage, "/bkp"), FSE_OK);
        EXPECT_TRUE(write_text(storage, "/bkp/keep", "1"));
        EXPECT_TRUE(write_text(storage, "/ext/lose", "1"));
        SDInfo info{};
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        // Before the format, "/ext" reports exFAT and an empty label.
        EXPECT_STREQ(info.label, "");
        EXPECT_EQ(info.fs_type, FST_EXFAT);

        ASSERT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/lose"));
        EXPECT_TRUE(storage_common_exists(storage, "/bkp/keep"));
        ASSERT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        // A volume of a few GiB gets FAT32, whose labels are upper case.
        EXPECT_EQ(info.fs_type, FST_FAT32);
        EXPECT_STREQ(info.label, "CORVAN SD");
        EXPECT_EQ(info.sector_size, 512);
        // The total in KiB is a whole multiple of 512.
        EXPECT_EQ(info.kb_total % 512, 0u);
        ASSERT_EQ(storage_sd_info(storage, "/bkp", &info), FSE_OK);
        // The backup volume reports the same label as the freshly formatted "/ext".
        EXPECT_STREQ(info.label, "CORVAN SD");
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
    });
}

// Repartitioning the card gives the backup volume 256 MiB and "/ext" the rest, and free space
// follows file sizes.
TEST_F(StorageTest, RepartitioningGivesA256MiBBackupAndTheRestToExt) {
    run([&](Storage* storage) {
        storage_backup_set_readonly(storage, false);
        // Only "/" names the whole card for repartitioning; a single volume name gives
        // FSE_INVALID_NAME.
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
        EXPECT_TRUE(write_text(storage, "/ext/old", "1"));
        ASSERT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/old"));
        uint64_t total = 0;
        uint64_t free_space = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", &total, &free_space, nullptr), FSE_OK);
        // 256ull << 20 is 256 MiB; filesystem overhead keeps the usable total just under that, but
        // above 255 MiB.
        EXPECT_LT(total, 256ull << 20);
        EXPECT_GT(total, 255ull << 20);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_space, nullptr), FSE_OK);
        // 524288 sectors of 512 bytes are the 256 MiB taken by the backup partition; "/ext" must
        // report within 1% below the remaining bytes.
        const uint64_t rest = (uint64_t{hostfatfs::kDefaultCardSectors} - 524288) * 512;
        EXPECT_LT(total, rest);
        EXPECT_GT(total, rest - rest / 100);

        // Free space shrinks by whole clusters as a file grows.
        std::vector<char> data(100000, 'x');
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        storage_file_free(file);
        uint64_t after = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
        // The free-space drop must cover the 100000 bytes and may exceed them by less than 64 KiB,
        // room for rounding up to whole clusters.
        EXPECT_GE(free_space - after, data.size());
        EXPECT_LT(free_space - after, data.size() + 64 * 1024);
        EXPECT_EQ(storage_common_remove(storage, "/ext/big"), FSE_OK);
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
        // Removing the file returns exactly the space it took.
        EXPECT_EQ(after, free_space);
    });
}

TEST_F(StorageTest, AFullVolumeTakesShortWrites) {
    hostfatfs::set_card_sectors(524288 + 63 + 4096);  // 2 MiB for "/ext"
    const std::vector<char> data(4 << 20, 'x');  // more than the device's heap: made on the host
    run([&](Storage* storage) {
        uint64_t free_space = 0;
        ASSERT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_space, nullptr), FSE_OK);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fill", FSAM_WRITE, FSOM_CREATE_NEW));
        // A write larger than the volume is cut short rather than failing: it returns exactly the
        // free space, and the file size matches.
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), free_space);
        EXPECT_EQ(storage_file_size(file), free_space);
        storage_file_free(file);
        // With no space left even a new folder cannot be made, giving FSE_DENIED.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_DENIED);
    });
}

// A 200000-byte write and read go through in full, and the position and size follow seeks,
// truncation and appending.
TEST_F(StorageTest, LargeTransfersAreSplitAndPositionsFollow) {
    run([&](Storage* storage) {
        std::vector<uint8_t> data(200000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/f", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_EQ(storage_file_tell(file), data.size());
        EXPECT_TRUE(storage_file_eof(file));
        ASSERT_TRUE(storage_file_seek(file, 0, true));
        std::vector<uint8_t> back(data.size() + 10);
        // Asking for 10 bytes more than the file holds returns only the file's size.
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), data.size());
        back.resize(data.size());
        EXPECT_EQ(back, data);
        EXPECT_EQ(storage_file_read(file, back.data(), 0), 0u);
        ASSERT_TRUE(storage_file_seek(file, 1000, true));
        // With false the seek is relative to the current position: 1000 + 500 gives 1500.
        ASSERT_TRUE(storage_file_seek(file, 500, false));
        EXPECT_EQ(storage_file_tell(file), 1500u);
        // Truncation cuts the file at the current position, so the size becomes 1500.
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 1500u);
        storage_file_free(file);

        File* append = storage_file_alloc(storage);
        // FSOM_OPEN_APPEND starts the position at the end of the file.
        ASSERT_TRUE(storage_file_open(append, "/ext/f", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_tell(append), 1500u);
        storage_file_free(append);

        // A handle the service does not know.
        File* closed = storage_file_alloc(storage);
        EXPECT_EQ(storage_file_read(closed, back.data(), 10), 0u);
        // A handle that was never opened makes a read return 0 and sets FSE_INVALID_PARAMETER.
        EXPECT_EQ(storage_file_get_error(closed), FSE_INVALID_PARAMETER);
        storage_file_free(closed);
    });
}

TEST_F(StorageTest, CopyRenameRemoveAndNextFilename) {
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src"));
        // Creating a folder that already exists still counts as success.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src/sub"));
        EXPECT_TRUE(write_text(storage, "/ext/src/a", "A"));
        EXPECT_TRUE(write_text(storage, "/ext/src/sub/b", "B"));

        // Copying a folder copies its subfolders and files too.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/dst"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/dst/sub/b"), "B");
        // A copy never overwrites an existing target; it gives FSE_EXIST.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src/a", "/ext/dst/a"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/nothing", "/ext/x"), FSE_NOT_EXIST);

        // Renaming a file onto another case spelling of itself succeeds and keeps its content.
        EXPECT_EQ(storage_common_rename(storage, "/ext/src/a", "/ext/SRC/A"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/src/a"), "A");
        // For a folder, the trailing-slash spelling of its own name is refused with
        // FSE_INVALID_NAME.
        EXPECT_EQ(storage_common_rename(storage, "/ext/src", "/ext/src/"), FSE_INVALID_NAME);
        EXPECT_TRUE(write_text(storage, "/ext/other", "O"));
        // Renaming onto an existing file replaces it and removes the source name.
        EXPECT_EQ(storage_common_rename(storage, "/ext/other", "/ext/src/a"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/src/a"), "O");
        EXPECT_FALSE(storage_common_exists(storage, "/ext/other"));
        EXPECT_EQ(storage_common_rename(storage, "/ext/src", "/ext/moved"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/moved/sub/b"), "B");
        EXPECT_FALSE(storage_common_exists(storage, "/ext/src"));

        EXPECT_EQ(storage_common_remove(storage, "/ext/moved"), FSE_DENIED);  // not empty
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/moved"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/moved"));
        // Removing something already gone still counts as success.
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/moved"));

        EXPECT_TRUE(write_text(storage, "/ext/dst/log.txt", ""));
        EXPECT_TRUE(write_text(storage, "/ext/dst/log1.txt", ""));
        TamoString* name = tamo_string_alloc();
        // "log.txt" and "log1.txt" exist, so the next free name is "log2", returned without the
        // extension.
        storage_get_next_filename(storage, "/ext/dst", "log", ".txt", name, 255);
        EXPECT_STREQ(tamo_string_get_cstr(name), "log2");
        // With a limit of 3 characters the result is the bare "log".
        storage_get_next_filename(storage, "/ext/dst", "log", ".txt", name, 3);
        EXPECT_STREQ(tamo_string_get_cstr(name), "log");
        tamo_string_free(name);

        // A trailing slash and case are ignored, but paths on different volumes are never
        // equivalent.
        EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/Dst/", "/ext/dst"));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/dst", "/bkp/dst"));
        uint32_t timestamp = 0;
        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &timestamp), FSE_OK);
        // The volume root's timestamp is above a fixed threshold, so it holds a real clock time
        // rather than zero.
        EXPECT_GT(timestamp, 1700000000u);
    });
}

// Names in a volume folder as the firmware sees them (the host keeps its order file there too).
std::vector<std::string> shown_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        // Host names containing a colon are left out; the firmware refuses such names, as the
        // "/ext/a:b" case shows.
        if (name.find(':') == std::string::npos) names.push_back(name);
    }
    // Sorted so the comparisons do not depend on the host's directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t size_of(Storage* storage, const char* path) {
    FileInfo info{};
    // Returns 0 when stat fails, so a missing file and an empty file look the same.
    return storage_common_stat(storage, path, &info) == FSE_OK ? info.size : 0;
}

// Renames within a volume move entries without copying; across volumes they copy, and a failed
// copy leaves the target untouched.
TEST_F(StorageTest, RenameMovesWithinAVolumeAndNeverLosesTheTarget) {
    hostfatfs::set_card_sectors(524288 + 63 + 4096);  // 2 MiB for "/ext"
    // Made on the host: more than the device's heap.
    const std::string big(1536 << 10, 'b');
    const std::string bigger(3 << 20, 'B');
    run([&](Storage* storage) {
        // Within a volume nothing is copied: a file bigger than the free space still moves.
        ASSERT_TRUE(write_text(storage, "/ext/big", big));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
        // The move succeeds with less free space than the file's size, so no data was copied.
        EXPECT_EQ(storage_common_rename(storage, "/ext/big", "/ext/d/moved"), FSE_OK);
        EXPECT_EQ(size_of(storage, "/ext/d/moved"), big.size());
        EXPECT_EQ(storage_common_rename(storage, "/ext/d", "/ext/e"), FSE_OK);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/e/moved"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/e/moved"), FSE_OK);

        // Across volumes a copy that does not fit fails before the target is touched.
        storage_backup_set_readonly(storage, false);
        ASSERT_TRUE(write_text(storage, "/bkp/big", bigger));
        ASSERT_TRUE(write_text(storage, "/ext/target", "old"));
        // The 3 MiB backup file cannot fit the 2 MiB "/ext"; the rename fails and both source and
        // target keep their content.
        EXPECT_NE(storage_common_rename(storage, "/bkp/big", "/ext/target"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/target"), "old");
        EXPECT_EQ(size_of(storage, "/bkp/big"), bigger.size());
        // Only "e" and "target" show on the host, so the failed copy left no partial entry behind.
        EXPECT_EQ(shown_names(ext_folder()), (std::vector<std::string>{"e", "target"}));
        // A whole copy replaces the target and the source goes.
        ASSERT_TRUE(write_text(storage, "/bkp/small", "new"));
        EXPECT_EQ(storage_common_rename(storage, "/bkp/small", "/ext/target"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/target"), "new");
        EXPECT_FALSE(storage_common_exists(storage, "/bkp/small"));
        EXPECT_EQ(shown_names(ext_folder()), (std::vector<std::string>{"e", "target"}));

        // Open entries, or folders holding one, stay where they are.
        ASSERT_TRUE(write_text(storage, "/ext/other", "o"));
        File* file = storage_file_alloc(storage);
        // Opened under an upper-case spelling, the lock still covers "/ext/target".
        ASSERT_TRUE(storage_file_open(file, "/ext/TARGET", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_common_rename(storage, "/ext/other", "/ext/target"), FSE_ALREADY_OPEN);
        // An open entry can be neither the target nor the source of a rename.
        EXPECT_EQ(storage_common_rename(storage, "/ext/target", "/ext/x"), FSE_ALREADY_OPEN);
        ASSERT_TRUE(storage_file_open(file, "/ext/e/f", FSAM_WRITE, FSOM_CREATE_NEW));
        // A folder that holds an open file cannot be renamed either.
        EXPECT_EQ(storage_common_rename(storage, "/ext/e", "/ext/g"), FSE_ALREADY_OPEN);
        storage_file_free(file);
        EXPECT_EQ(read_text(storage, "/ext/target"), "new");
        EXPECT_EQ(read_text(storage, "/ext/other"), "o");
    });
}

// Renaming a file onto any spelling of its own path succeeds and leaves it where it was.
TEST_F(StorageTest, RenamingAFileOntoAnotherSpellingOfItselfKeepsIt) {
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/d"));
        ASSERT_TRUE(write_text(storage, "/ext/d/keep.txt", "kept"));
        // Each names the same entry: doubled and backslash separators, trailing dots and spaces.
        for (const char* other : {"/ext//d//keep.txt", "/ext/d\\keep.txt", "/ext/d/keep.txt.",
                                  "/ext/D/KEEP.TXT ", "/ext/d./keep.txt"}) {
            SCOPED_TRACE(other);
            EXPECT_TRUE(storage_common_equivalent_path(storage, "/ext/d/keep.txt", other));
            // Each rename is a no-op success; the file is still readable under its first spelling
            // with the same content.
            EXPECT_EQ(storage_common_rename(storage, "/ext/d/keep.txt", other), FSE_OK);
            EXPECT_EQ(read_text(storage, "/ext/d/keep.txt"), "kept");
        }
        // A different extension and the parent folder are not equivalent paths.
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/d/keep.txt", "/ext/d/keep"));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/d/keep.txt", "/ext/d"));
    });
}

TEST_F(StorageTest, MovingOrCopyingADirectoryIntoItselfIsRefused) {
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src"));
        ASSERT_TRUE(write_text(storage, "/ext/src/a", "A"));
        // Each target lies inside "/ext/src", spelled with a plain separator, case and doubled
        // separators, or a backslash.
        for (const char* inner : {"/ext/src/inner", "/ext//SRC/x/y", "/ext/src\\inner"}) {
            SCOPED_TRACE(inner);
            EXPECT_EQ(storage_common_rename(storage, "/ext/src", inner), FSE_INVALID_NAME);
            EXPECT_EQ(read_text(storage, "/ext/src/a"), "A");
        }
        // Copying into itself would keep finding the folders it has just made.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src/sub"));
        // Copying a folder into itself is refused with FSE_INVALID_NAME, and no partial target is
        // left.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/src/c"), FSE_INVALID_NAME);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/src/c"));
        // A sibling whose name merely starts the same is not inside.
        EXPECT_EQ(storage_common_rename(storage, "/ext/src", "/ext/src2"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/src2/a"), "A");
    });
}

// Closing a file and closing a directory each publish an event on the service's pubsub, in the
// order they happen.
TEST_F(StorageTest, CloseEventsArePublished) {
    run([&](Storage* storage) {
        std::vector<StorageEventType> events;
        TamoPubSubSubscription* subscription = tamo_pubsub_subscribe(
            storage_get_pubsub(storage),
            [](const void* message, void* context) {
                // The callback receives a StorageEvent and keeps only its type in the vector
                // passed as context.
                static_cast<std::vector<StorageEventType>*>(context)->push_back(
                    static_cast<const StorageEvent*>(message)->type);
            },
            &events);
        EXPECT_TRUE(write_text(storage, "/ext/e", "1"));
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
        storage_file_free(dir);
        // Unsubscribed before comparing, so no later event is appended to the local vector.
        tamo_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        EXPECT_EQ(events, (std::vector<StorageEventType>{StorageEventTypeFileClose,
                                                         StorageEventTypeDirClose}));
    });
}

TEST_F(StorageTest, AnOversizedBackupPartitionMountsNothing) {
    // The layout of an old partition table: a 1 GiB backup partition.
    sim::run_booted([] {
        // In FatFs's f_fdisk, table values above 100 are sector counts: 2097152 sectors of 512
        // bytes give a 1 GiB first partition and the rest goes to the second.
        const LBA_t table[4] = {2097152, hostfatfs::kDefaultCardSectors - 2097152, 0, 0};
        const MKFS_PARM options{FM_EXFAT, 0, 0, 0, 0};
        EXPECT_EQ(f_fdisk(0, table, nullptr), FR_OK);
        // Both partitions, drives 0 and 1, are formatted as exFAT.
        EXPECT_EQ(f_mkfs("0:/", &options, nullptr, 0), FR_OK);
        EXPECT_EQ(f_mkfs("1:/", &options, nullptr, 0), FR_OK);
        return 0;
    });
    run([&](Storage* storage) {
        // With a backup partition this size the service mounts neither volume; both report
        // FSE_NOT_READY and writes fail.
        EXPECT_EQ(storage_sd_status(storage, "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_FALSE(write_text(storage, "/ext/x", "1"));
    });
}

// Known codes map to fixed texts, and a value with no text maps to "unknown error" or "UNKNOWN".
TEST(StorageTexts, ErrorAndTypeTexts) {
    EXPECT_STREQ(storage_error_get_desc(FSE_OK), "OK");
    EXPECT_STREQ(storage_error_get_desc(FSE_ALREADY_OPEN), "file is already open");
    EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(10)), "unknown error");
    EXPECT_STREQ(sd_api_get_fs_type_text(FST_EXFAT), "EXFAT");
    EXPECT_STREQ(sd_api_get_fs_type_text(static_cast<SDFsType>(9)), "UNKNOWN");
}

}  // namespace
