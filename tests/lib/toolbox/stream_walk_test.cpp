// File streams, the directory walker, folder creation and the storage copy built on them, through
// the storage service on the simulated CPU.
#include <string>
#include <vector>

#include "storage_fixture.h"
#include "toolbox/dir_walk.h"
#include "toolbox/path.h"
#include "toolbox/stream.h"

namespace {

using StreamTest = StorageFixture;

// exFAT files may pass 4 GiB; the host file stays sparse.
TEST_F(StreamTest, FileStreamSizesAndPositionsAre64Bit) {
    hostfatfs::set_card_sectors(16777216);  // 8 GiB
    // 5 GiB plus one byte, so the file's size and positions pass 32 bits.
    constexpr uint64_t kBig = (5ull << 30) + 1;
    run([&](Storage* storage) {
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_NEW));
        // The seek offset is 32-bit, so the target kBig - 1 is reached in two steps: to UINT32_MAX
        // from the start, then 1073741825 further from there. The seeks on a new file grow it as
        // needed.
        ASSERT_TRUE(storage_file_seek(file, UINT32_MAX, true));
        ASSERT_TRUE(storage_file_seek(file, static_cast<uint32_t>(kBig - 1 - UINT32_MAX), false));
        // One byte written at kBig - 1 gives a file of exactly kBig bytes.
        ASSERT_EQ(storage_file_write(file, "z", 1), 1u);
        storage_file_free(file);

        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(stream_size(stream), kBig);
        EXPECT_TRUE(stream_seek(stream, -1, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), kBig - 1);
        char byte = 0;
        EXPECT_EQ(stream_read(stream, &byte, 1), 1u);
        EXPECT_EQ(byte, 'z');
        // Reading the last byte leaves the stream at its end.
        EXPECT_TRUE(stream_eof(stream));
        EXPECT_FALSE(stream_seek(stream, 1, StreamOffsetFromCurrent));  // clamped at the end
        EXPECT_EQ(stream_tell(stream), kBig);
        stream_free(stream);
    });
}

TEST_F(StreamTest, FileStreamSeekClampsToTheFile) {
    run([&](Storage* storage) {
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/s.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(stream_write(stream, "abcd", 4), 4u);
        // After writing "abcd" the position is 4. Seeking 10 past the end fails and stays at 4,
        // and -5 from the current position fails but clamps to 0.
        EXPECT_FALSE(stream_seek(stream, 10, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 4u);
        EXPECT_FALSE(stream_seek(stream, -5, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_TRUE(stream_seek(stream, -1, StreamOffsetFromEnd));
        EXPECT_EQ(stream_tell(stream), 3u);
        // An unknown origin fails, and the position ends at 0.
        EXPECT_FALSE(stream_seek(stream, 1, static_cast<StreamOffset>(7)));
        EXPECT_EQ(stream_tell(stream), 0u);
        EXPECT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        char byte = 0;
        EXPECT_EQ(stream_read(stream, &byte, 1), 1u);
        EXPECT_EQ(byte, 'c');
        EXPECT_FALSE(stream_eof(stream));
        EXPECT_EQ(file_stream_get_error(stream), FSE_OK);

        // Delete "c" and insert "XYZ" in its place.
        ASSERT_TRUE(stream_seek(stream, 2, StreamOffsetFromStart));
        // One byte at the position is removed and the callback writes the replacement there. The
        // position ends after the inserted text: 2 + 3 = 5.
        EXPECT_TRUE(stream_delete_and_insert(
            stream, 1, [](Stream* s, const void*) { return stream_write(s, "XYZ", 3) == 3; },
            nullptr));
        EXPECT_EQ(stream_tell(stream), 5u);
        stream_free(stream);
        EXPECT_EQ(read_text(storage, "/ext/s.bin"), "abXYZd");

        stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/s.bin", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        // Cleaning a stream truncates the file to zero bytes.
        EXPECT_TRUE(stream_clean(stream));
        EXPECT_EQ(stream_size(stream), 0u);
        stream_free(stream);
        EXPECT_EQ(read_text(storage, "/ext/s.bin"), "");

        stream = file_stream_alloc(storage);
        EXPECT_FALSE(file_stream_open(stream, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
        // A failed open still records the reason in the stream.
        EXPECT_EQ(file_stream_get_error(stream), FSE_NOT_EXIST);
        stream_free(stream);
    });
}

TEST_F(StreamTest, CopyMovesWholeChunksOnly) {
    run([&](Storage* storage) {
        std::string data(1300, '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<char>(i * 7);
        ASSERT_TRUE(write_text(storage, "/ext/from", data));
        Stream* from = file_stream_alloc(storage);
        Stream* to = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(from, "/ext/from", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(file_stream_open(to, "/ext/to", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // A full copy returns the total number of bytes moved.
        EXPECT_EQ(stream_copy_full(from, to), 1300u);
        // Past the end the first chunk comes short and nothing counts.
        EXPECT_EQ(stream_copy(from, to, 100), 0u);
        stream_free(from);
        stream_free(to);
        EXPECT_EQ(read_text(storage, "/ext/to"), data);
    });
}

std::vector<std::string> walk(DirWalk* walker, const char* path) {
    std::vector<std::string> seen;
    // Entries come back as full paths, and folders get a trailing "/" here. The loop must end with
    // DirWalkLast rather than an error.
    EXPECT_TRUE(dir_walk_open(walker, path));
    TamoString* entry = tamo_string_alloc();
    FileInfo info{};
    DirWalkResult result;
    while ((result = dir_walk_read(walker, entry, &info)) == DirWalkOK) {
        seen.push_back(std::string(tamo_string_get_cstr(entry)) +
                       (file_info_is_dir(&info) ? "/" : ""));
    }
    EXPECT_EQ(result, DirWalkLast);
    dir_walk_close(walker);
    tamo_string_free(entry);
    return seen;
}

TEST_F(StreamTest, WalkIsPreOrderAndHonoursFilterAndRecursion) {
    run([&](Storage* storage) {
        ASSERT_EQ(path_recursive_create_dir(storage, "/ext/top/sub/deep"), FSE_OK);
        // Creating a folder that already exists still reports FSE_OK.
        ASSERT_EQ(path_recursive_create_dir(storage, "/ext/top/sub"), FSE_OK);  // exists
        ASSERT_TRUE(write_text(storage, "/ext/top/sub/one", "1"));
        ASSERT_TRUE(write_text(storage, "/ext/top/sub/deep/x", "x"));
        ASSERT_TRUE(write_text(storage, "/ext/top/two", "2"));

        DirWalk* walker = dir_walk_alloc(storage);
        auto seen = walk(walker, "/ext/top");
        // Directory order is the volume's; each directory comes before its contents.
        const std::vector<std::string> expected{"/ext/top/sub/", "/ext/top/sub/deep/",
                                                "/ext/top/sub/deep/x", "/ext/top/sub/one",
                                                "/ext/top/two"};
        std::vector<std::string> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
        // No entry may come later than a folder containing it. The trailing "/" keeps
        // "/ext/top/sub/" from matching a sibling such as "/ext/top/subx". For example,
        // "/ext/top/sub/one" listed before "/ext/top/sub/" would fail.
        for (size_t i = 0; i < seen.size(); i++) {
            for (size_t j = i + 1; j < seen.size(); j++) {
                EXPECT_NE(seen[i].rfind(seen[j], 0), 0u) << seen[j] << " before its contents";
            }
        }

        // The filter hides folders from the output, but the walk still descends into them, so
        // files in sub and deep still appear.
        dir_walk_set_filter_cb(
            walker, [](const char*, FileInfo* info, void*) { return !file_info_is_dir(info); },
            nullptr);
        seen = walk(walker, "/ext/top");
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"/ext/top/sub/deep/x", "/ext/top/sub/one",
                                                  "/ext/top/two"}));

        // Without recursion only the top level is listed, and the folder filter set above still
        // hides "sub".
        dir_walk_set_recursive(walker, false);
        EXPECT_EQ(walk(walker, "/ext/top"), (std::vector<std::string>{"/ext/top/two"}));

        EXPECT_FALSE(dir_walk_open(walker, "/ext/none"));
        EXPECT_EQ(dir_walk_get_error(walker), FSE_NOT_EXIST);
        dir_walk_free(walker);
    });
}

TEST_F(StreamTest, RecursiveCreateReportsTheFirstFailure) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/file", "x"));
        // A file standing where a folder is needed stops creation with FSE_EXIST.
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext/file/sub/deeper"), FSE_EXIST);
        EXPECT_EQ(path_recursive_create_dir(storage, "/bkp/locked/dir"), FSE_DENIED);
        EXPECT_EQ(path_recursive_create_dir(storage, "/ext"), FSE_OK);
        // A path without a leading "/" fails with some error.
        EXPECT_NE(path_recursive_create_dir(storage, "relative"), FSE_OK);
    });
}

TEST_F(StreamTest, CopyOfAFolderTreeAndItsRules) {
    run([&](Storage* storage) {
        ASSERT_EQ(path_recursive_create_dir(storage, "/ext/src/a/b"), FSE_OK);
        std::string big(70000, 'q');
        ASSERT_TRUE(write_text(storage, "/ext/src/a/b/big", big));
        ASSERT_TRUE(write_text(storage, "/ext/src/top", "top"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/src/empty"));

        // The copy takes the whole tree, including an empty folder and a 70000-byte file.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/dst"), FSE_OK);
        EXPECT_EQ(read_text(storage, "/ext/dst/a/b/big"), big);
        EXPECT_EQ(read_text(storage, "/ext/dst/top"), "top");
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/dst/empty"));

        // A copy never overwrites: an existing destination gives FSE_EXIST, whether it is a folder
        // or a file.
        EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/dst"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/src/top", "/ext/dst/top"), FSE_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/nothing", "/ext/x"), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_copy(storage, "/ext/src/top", "/bkp/top"), FSE_DENIED);
        // Rename moves the whole tree, leaving nothing at the old path.
        EXPECT_EQ(storage_common_rename(storage, "/ext/src", "/ext/moved"), FSE_OK);
        EXPECT_FALSE(storage_common_exists(storage, "/ext/src"));
        EXPECT_EQ(read_text(storage, "/ext/moved/a/b/big"), big);
    });
}

}  // namespace
