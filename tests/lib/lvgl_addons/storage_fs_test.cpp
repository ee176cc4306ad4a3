// The graphics library's drive "C" through the storage service: paths with and without the drive
// letter, other drives, no file creation, seeking, directories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core.h"
#include "gfx/fs.h"
#include "host_kernel.h"
#include "lvgl_addons/lv_storage_fs.h"
#include "storage_fixture.h"

namespace {

// Each test runs its body through run_fs, which sets the graphics library up around the storage
// service that StorageFixture::run provides and tears it down again afterwards.
class LvStorageFs : public StorageFixture {
  protected:
    // The storage service, the library with a log catcher and the drive, then `body`.
    void run_fs(const std::function<void(Storage*)>& body) {
        // Order matters here: log lines are cleared so a test sees only its own, the driver is
        // registered only after gfx::init, and the library is deinitialised before the driver's
        // storage record is closed.
        run([&](Storage* storage) {
            log_lines.clear();
            gfx::Hooks hooks;
            hooks.tick_get = [] { return tamo_get_tick(); };
            hooks.log = [](gfx::LogLevel, const char* line) {
                // The emplace_back runs inside a HostCodeScope, so the vector grows as host code
                // while the hook is called from within the library.
                hostkernel::HostCodeScope test_memory;
                log_lines.emplace_back(line);
            };
            gfx::init(hooks);
            lv_storage_driver_init();
            body(storage);
            gfx::deinit();
            tamo_record_close(RECORD_STORAGE);  // the driver's
        });
    }

    // Reads at most 64 bytes and shrinks the buffer to the count actually read, so "picture" comes
    // back as its 7 bytes; a failed open yields "<not opened>", so every outcome can be checked
    // with one string comparison.
    static std::string read_all(const char* path) {
        gfx::FsFile file;
        if (file.open(path, gfx::kFsModeRead) != gfx::FsResult::Ok) return "<not opened>";
        std::string text(64, '\0');
        uint32_t read = 0;
        EXPECT_EQ(file.read({reinterpret_cast<uint8_t*>(text.data()), text.size()}, read),
                  gfx::FsResult::Ok);
        text.resize(read);
        return text;
    }

    // Static because the log hook is a lambda with no captures and can reach only static state.
    static std::vector<std::string> log_lines;
};

std::vector<std::string> LvStorageFs::log_lines;

TEST_F(LvStorageFs, PathsReachTheirFileWithOrWithoutTheDriveLetter) {
    run_fs([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/x.bin", "picture"));
        EXPECT_EQ(read_all("/ext/x.bin"), "picture");
        EXPECT_EQ(read_all("C:/ext/x.bin"), "picture");
        // An unknown drive letter is refused, and this is the only case that logs anything; the
        // missing file below fails silently.
        EXPECT_EQ(read_all("D:/ext/x.bin"), "<not opened>");
        EXPECT_EQ(read_all("/ext/missing.bin"), "<not opened>");
        // A file opened for writing must exist: the library never creates one.
        gfx::FsFile file;
        // Write mode alone does not create a missing file: the open fails and storage still has no
        // such file afterwards.
        EXPECT_NE(file.open("/ext/new.bin", gfx::kFsModeWrite), gfx::FsResult::Ok);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/new.bin"));
        // Read and write together succeed on a file that already exists.
        EXPECT_EQ(file.open("/ext/x.bin", gfx::kFsModeRead | gfx::kFsModeWrite), gfx::FsResult::Ok);
    });
    // Checked after run_fs returns, so it holds every line logged during the whole body.
    EXPECT_EQ(
        log_lines,
        (std::vector<std::string>{"Can't open file (D:/ext/x.bin): unknown driver letter\n"}));
}

TEST_F(LvStorageFs, SeekFromEachOrigin) {
    run_fs([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/ten.bin", "0123456789"));
        gfx::FsFile file;
        ASSERT_EQ(file.open("/ext/ten.bin", gfx::kFsModeRead), gfx::FsResult::Ok);
        struct Case {
            uint32_t position;
            gfx::FsWhence whence;
            uint32_t expected;
        };
        // Traced in order from one shared position: Set 4 gives 4; Current +3 gives 7; End 0 gives
        // the size, 10; End 2 counts back to 8; End 11 would land before the start and stops at 0;
        // Current 0 then stays at 0.
        const Case cases[] = {
            {4, gfx::FsWhence::Set, 4},  {3, gfx::FsWhence::Current, 7},
            {0, gfx::FsWhence::End, 10}, {2, gfx::FsWhence::End, 8},
            {11, gfx::FsWhence::End, 0}, {0, gfx::FsWhence::Current, 0},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(file.seek(c.position, c.whence), gfx::FsResult::Ok);
            // Starts at 99, so a tell that never writes its output shows up as a mismatch.
            uint32_t at = 99;
            EXPECT_EQ(file.tell(at), gfx::FsResult::Ok);
            EXPECT_EQ(at, c.expected) << c.position << " from " << int(c.whence);
        }
        uint32_t size = 0;
        EXPECT_EQ(file.size(size), gfx::FsResult::Ok);
        EXPECT_EQ(size, 10u);
    });
}

}  // namespace
