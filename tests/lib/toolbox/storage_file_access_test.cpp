// Checksums, digests and tar archives on real storage files, with GNU tar on the volume's host
// folder as the other side.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage_fixture.h"
#include "toolbox/storage_file_access.h"

namespace {

using StorageFileAccessTest = StorageFixture;

int shell(const std::string& command) {
    // Returns the raw status from system; 0 means the command exited with 0.
    return std::system(command.c_str());
}

// Entries of a volume folder the firmware sees (the host keeps its order file there too).
size_t shown_count(const std::filesystem::path& folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().find(':') == std::string::npos ? 1 : 0;
    return count;
}

std::string host_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads a host file whole; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(StorageFileAccessTest, CrcAndDigestsOfStorageFiles) {
    run([&](Storage* storage) {
        std::string data(70000, '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<char>(i * 31 + i / 7);
        ASSERT_TRUE(write_text(storage, "/ext/blob", data));

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/blob", FSAM_READ, FSOM_OPEN_EXISTING));
        // zlib's crc32 with a start value of 0 is the reference the firmware's result must match.
        const auto expected_crc = static_cast<uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        // Given an already open file, the CRC is computed from it and the file is left open.
        EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), expected_crc);
        EXPECT_TRUE(storage_file_is_open(file));  // the caller's file stays open
        storage_file_close(file);

        TamoString* md5 = tamo_string_alloc();
        TamoString* sha = tamo_string_alloc();
        FS_Error error = FSE_INTERNAL;
        // Given a path, the digest functions open and close the file themselves, which the check
        // after the SHA-256 call confirms.
        EXPECT_TRUE(md5_string_calc_file(file, "/ext/blob", md5, &error));
        EXPECT_EQ(error, FSE_OK);
        EXPECT_TRUE(sha256_string_calc_file(file, "/ext/blob", sha, &error));
        EXPECT_FALSE(storage_file_is_open(file));

        const auto host = ext_folder() / "blob";
        // The host tools print the hex digest followed by the file name. cut keeps only the digest
        // and the newline, which is why "\n" is appended before comparing.
        const std::string md5sum = "md5sum " + host.string() + " | cut -c1-32 > " + state_ + "/m";
        const std::string shasum =
            "sha256sum " + host.string() + " | cut -c1-64 > " + state_ + "/s";
        ASSERT_EQ(shell(md5sum), 0);
        ASSERT_EQ(shell(shasum), 0);
        EXPECT_EQ(std::string(tamo_string_get_cstr(md5)) + "\n", host_text(state_ + "/m"));
        EXPECT_EQ(std::string(tamo_string_get_cstr(sha)) + "\n", host_text(state_ + "/s"));

        // A missing file: false, the open's error, the text unchanged.
        tamo_string_set_str(sha, "kept");
        EXPECT_FALSE(sha256_string_calc_file(file, "/ext/none", sha, &error));
        EXPECT_EQ(error, FSE_NOT_EXIST);
        EXPECT_STREQ(tamo_string_get_cstr(sha), "kept");
        uint8_t digest[kMd5DigestSize];
        // The error pointer may be null.
        EXPECT_FALSE(md5_calc_file(file, "/ext/none", digest, nullptr));
        // The failed open no longer holds the path.
        EXPECT_TRUE(write_text(storage, "/ext/none", "now"));

        tamo_string_free(md5);
        tamo_string_free(sha);
        storage_file_free(file);
    });
}

TEST_F(StorageFileAccessTest, GnuTarArchivesUnpackIntoAVolumeAndOursReadBack) {
    run([&](Storage* storage) {
        const auto ext = ext_folder();
        const std::string src = state_ + "/src";
        // The && chain makes any failing step give a nonzero status. The 3000 random bytes check
        // binary content, not just text.
        ASSERT_EQ(
            shell("mkdir -p " + src + "/pkg/sub && printf 'hello' > " + src +
                  "/pkg/a.txt && head -c 3000 /dev/urandom > " + src + "/pkg/sub/b.bin && tar -C " +
                  src + " --format=ustar -cf " + ext.string() + "/in.tar pkg"),
            0);

        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/in.tar", TarOpenModeRead));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/out", nullptr));
        tar_archive_free(archive);
        EXPECT_EQ(read_text(storage, "/ext/out/pkg/a.txt"), "hello");
        // The binary file is compared on the host byte for byte.
        EXPECT_EQ(host_text(ext / "out/pkg/sub/b.bin"), host_text(src + "/pkg/sub/b.bin"));

        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/ours.tar", TarOpenModeWrite));
        // "copy" is the name the folder gets inside the archive, which is why diff compares
        // src/pkg against back/copy.
        EXPECT_TRUE(tar_archive_add_dir(archive, "/ext/out/pkg", "copy"));
        EXPECT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);
        const std::string back = state_ + "/back";
        // diff -r exits nonzero on any difference, including a missing or extra file.
        ASSERT_EQ(shell("mkdir -p " + back + " && tar -C " + back + " -xf " + ext.string() +
                        "/ours.tar && diff -r " + src + "/pkg " + back + "/copy"),
                  0);
    });
}

TEST_F(StorageFileAccessTest, HostileArchivesStayInsideTheDestination) {
    run([&](Storage* storage) {
        const auto ext = ext_folder();
        const std::string src = state_ + "/hostile";
        // GNU tar keeps "../" in member names when told to transform them in.
        ASSERT_EQ(
            shell("mkdir -p " + src + " && printf 'bad' > " + src + "/evil && printf 'ok' > " +
                  src + "/fine && tar -C " + src + " --format=ustar -cf " + ext.string() +
                  "/hostile.tar --transform='s,^evil,../escaped,' evil fine"),
            0);
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/hostile.tar", TarOpenModeRead));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/dest"));
        // Only where files land is checked here, not the unpack's return value.
        tar_archive_unpack_to(archive, "/ext/dest", nullptr);
        tar_archive_free(archive);
        EXPECT_EQ(read_text(storage, "/ext/dest/fine"), "ok");
        // The "../escaped" member must not appear beside "dest".
        EXPECT_FALSE(storage_common_exists(storage, "/ext/escaped"));
    });
}

// Names the volume refuses lose their own entries only; the rest of the archive unpacks.
TEST_F(StorageFileAccessTest, EntriesWithNamesTheVolumeRefusesAreSkipped) {
    run([&](Storage* storage) {
        const std::string src = state_ + "/odd";
        // A GNU-format archive holding ".. /x", "a*b", "dir?/f" and "fine", all names with
        // characters or forms the volume refuses except "fine".
        ASSERT_EQ(shell("mkdir -p '" + src + "/.. ' '" + src + "/dir?' && printf 'x' > '" + src +
                        "/.. /x' && printf 'y' > '" + src + "/a*b' && printf 'z' > '" + src +
                        "/dir?/f' && printf 'ok' > " + src + "/fine && tar -C " + src +
                        " --format=gnu -cf " + ext_folder().string() +
                        "/odd.tar '.. /x' 'a*b' 'dir?' fine"),
                  0);
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/odd.tar", TarOpenModeRead));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/dest"));
        // Unpacking still reports success even though three entries are dropped.
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/dest", nullptr));
        tar_archive_free(archive);
        EXPECT_EQ(read_text(storage, "/ext/dest/fine"), "ok");
        // Only "fine" is left in the destination.
        EXPECT_EQ(shown_count(ext_folder() / "dest"), 1u);
    });
}

}  // namespace
