// The standard library's file calls over the storage service: the descriptor table directly, and
// firmware code's stream files (fopen and the rest) reaching it.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host_kernel.h"
#include "storage/storage_posix.h"
#include "storage_fixture.h"

namespace {

using StoragePosixTest = StorageFixture;

// 100 bytes: "0123456789" ten times.
std::string hundred_bytes() {
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "0123456789";
    return text;
}

TEST_F(StoragePosixTest, StreamFilesOfFirmwareCodeReachTheVolumes) {
    std::string read_back, appended;
    long size = -1;
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/anim.json", hundred_bytes()));
        FILE* file = std::fopen("/ext/anim.json", "rb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
        size = std::ftell(file);
        ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
        read_back.resize(200);
        read_back.resize(std::fread(read_back.data(), 1, read_back.size(), file));
        EXPECT_TRUE(std::feof(file));
        EXPECT_EQ(std::fclose(file), 0);

        // Writing, appending and an alias of the calling application.
        run_as("tuvo", [] {
            FILE* out = std::fopen("/data/log.txt", "w");
            ASSERT_NE(out, nullptr);
            std::fprintf(out, "first %d\n", 1);
            std::fclose(out);
            out = std::fopen("/data/log.txt", "a");
            ASSERT_NE(out, nullptr);
            std::fputs("second\n", out);
            std::fclose(out);
        });
        appended = read_text(storage, "/ext/apps_data/tuvo/log.txt");

        errno = 0;
        EXPECT_EQ(std::fopen("/ext/missing.json", "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(std::fopen("/ext/anim.json", "q"), nullptr);
        EXPECT_EQ(errno, EINVAL);
        // Host paths are not the device's: firmware code never reaches them.
        EXPECT_EQ(std::fopen("/etc/hostname", "r"), nullptr);
        // Host code on the same thread keeps the C library.
        hostkernel::HostCodeScope host_code;
        FILE* host = std::fopen("/proc/self/stat", "r");
        EXPECT_NE(host, nullptr);
        if (host) std::fclose(host);
    });
    EXPECT_EQ(size, 100);
    EXPECT_EQ(read_back, hundred_bytes());
    EXPECT_EQ(appended, "first 1\nsecond\n");
}

TEST_F(StoragePosixTest, DescriptorsAreTheLowestFreeNumbers) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/a", "a"));
        ASSERT_TRUE(write_text(storage, "/ext/b", "b"));
        ASSERT_TRUE(write_text(storage, "/ext/c", "c"));
        EXPECT_EQ(_open("/ext/a", O_RDONLY, 0), 0);
        EXPECT_EQ(_open("/ext/b", O_RDONLY, 0), 1);
        EXPECT_EQ(_close(0), 0);
        EXPECT_EQ(_open("/ext/missing", O_RDONLY, 0), -1);  // leaves no descriptor in use
        EXPECT_EQ(_open("/ext/c", O_RDONLY, 0), 0);
        EXPECT_EQ(_open("/ext/a", O_RDONLY, 0), 2);
        for (int fd : {0, 1, 2})
            EXPECT_EQ(_close(fd), 0);

        // A descriptor that is not open fails every call and touches nothing.
        char byte = 'x';
        struct stat status {};
        for (int fd : {0, 7, -1, 70000}) {
            SCOPED_TRACE(fd);
            errno = 0;
            EXPECT_EQ(_read(fd, &byte, 1), -1);
            EXPECT_EQ(errno, EBADF);
            EXPECT_EQ(_write(fd, &byte, 1), -1);
            EXPECT_EQ(_lseek(fd, 0, SEEK_SET), -1);
            EXPECT_EQ(_fstat(fd, &status), -1);
            EXPECT_EQ(_close(fd), -1);
            EXPECT_EQ(_isatty(fd), 0);
        }
        EXPECT_EQ(byte, 'x');
    });
}

TEST_F(StoragePosixTest, SeeksReadsAndTheEndOfTheFile) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/hundred", hundred_bytes()));
        const int fd = _open("/ext/hundred", O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        struct stat status {};
        ASSERT_EQ(_fstat(fd, &status), 0);
        EXPECT_EQ(status.st_mode, S_IFREG);
        EXPECT_EQ(status.st_size, 100);
        EXPECT_EQ(_isatty(fd), 0);

        EXPECT_EQ(_lseek(fd, -10, SEEK_END), 90);
        char buffer[64] = {};
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), 10);  // a read past the end stops there
        EXPECT_EQ(std::string(buffer, 10), "0123456789");
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), 0);
        EXPECT_EQ(_lseek(fd, -95, SEEK_CUR), 5);
        EXPECT_EQ(_lseek(fd, -6, SEEK_CUR), -1);  // before the start
        EXPECT_EQ(_lseek(fd, 2, 99), 0);          // no such origin: the start
        // Beyond the end of a file open for reading: the position given, nothing to read.
        EXPECT_EQ(_lseek(fd, 150, SEEK_SET), 150);
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), 0);
        EXPECT_EQ(_close(fd), 0);

        // Beyond the end of a file open for writing: the gap is filled when data follows.
        const int out = _open("/ext/hundred", O_RDWR, 0);
        ASSERT_GE(out, 0);
        EXPECT_EQ(_lseek(out, 110, SEEK_SET), 110);
        EXPECT_EQ(_write(out, "end", 3), 3);
        EXPECT_EQ(_lseek(out, 0, SEEK_END), 113);
        EXPECT_EQ(_close(out), 0);

        // Truncation alone empties an existing file and creates none.
        const int truncated = _open("/ext/hundred", O_WRONLY | O_TRUNC, 0);
        ASSERT_GE(truncated, 0);
        EXPECT_EQ(_close(truncated), 0);
        EXPECT_EQ(_open("/ext/none", O_WRONLY | O_TRUNC, 0), -1);
    });
    EXPECT_EQ(std::filesystem::file_size(ext_folder() / "hundred"), 0u);
    EXPECT_FALSE(std::filesystem::exists(ext_folder() / "none"));
}

TEST_F(StoragePosixTest, FilesOpenOnOtherThreads) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/shared", "shared"));
        // An open of a file another thread holds waits until that thread closes it.
        struct Holder {
            int fd = -1;
            uint32_t closed_at = 0;
        } holder;
        TamoThread* thread = tamo_thread_alloc_ex(
            "Holder", 8192,
            [](void* context) -> int32_t {
                auto* holder = static_cast<Holder*>(context);
                holder->fd = _open("/ext/shared", O_RDONLY, 0);
                tamo_delay_ms(100);
                holder->closed_at = tamo_get_tick();
                return _close(holder->fd);
            },
            &holder);
        tamo_thread_start(thread);
        tamo_delay_ms(10);
        EXPECT_EQ(holder.fd, 0);
        FILE* waited = std::fopen("/ext/shared", "r");
        const uint32_t opened_at = tamo_get_tick();
        tamo_thread_join(thread);
        EXPECT_EQ(tamo_thread_get_return_code(thread), 0);
        tamo_thread_free(thread);
        ASSERT_NE(waited, nullptr);
        EXPECT_GE(opened_at, holder.closed_at);
        EXPECT_GT(holder.closed_at, 0u);
        std::fclose(waited);

        // A descriptor closed at another thread's request is gone for its opener, and the file
        // free for anyone.
        const int fd = _open("/ext/shared", O_RDONLY, 0);
        ASSERT_EQ(fd, 0);
        run_as("other", [fd] { EXPECT_EQ(_close(fd), 0); });
        char byte = 0;
        EXPECT_EQ(_read(fd, &byte, 1), -1);
        EXPECT_EQ(read_text(storage, "/ext/shared"), "shared");
    });
}

}  // namespace
