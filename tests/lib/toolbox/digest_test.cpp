// MD5 and SHA-256 of files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_file_system.h"
#include "toolbox/digest.h"

namespace {

using namespace toolbox_test;

// Prints each byte as two lowercase hex digits; the pair has room for the terminating NUL that
// snprintf writes.
template <size_t N>
std::string hex(const uint8_t (&digest)[N]) {
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(Digest, KnownValuesOfAFile) {
    TempDir dir;
    write_file(dir / "abc", std::string("abc"));
    // One HostFile serves several calls, since each calc function is given the path to open.
    HostFile file;
    uint8_t md5[kMd5DigestSize];
    uint8_t sha256[kSha256DigestSize];
    ASSERT_TRUE(md5_calc_file(&file, (dir / "abc").c_str(), md5));
    EXPECT_EQ(hex(md5), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(sha256_calc_file(&file, (dir / "abc").c_str(), sha256));
    EXPECT_EQ(hex(sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    write_file(dir / "empty", std::string());
    ASSERT_TRUE(sha256_calc_file(&file, (dir / "empty").c_str(), sha256));
    // The SHA-256 of empty input; the digest must still be written for a file with no bytes.
    EXPECT_EQ(hex(sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, FileSpanningManyPiecesMatchesOneShotDigest) {
    TempDir dir;
    const std::vector<uint8_t> data = sample_data(100000, 11);
    write_file(dir / "big", data);

    uint8_t expected_md5[kMd5DigestSize];
    uint8_t expected_sha[kSha256DigestSize];
    // The expected values come from feeding all the data to the digest classes in a single update,
    // so any fault in reading the file piece by piece shows up as a mismatch.
    toolbox::Md5 md5;
    md5.update(data.data(), data.size());
    md5.finish(expected_md5);
    toolbox::Sha256 sha;
    sha.update(data.data(), data.size());
    sha.finish(expected_sha);

    HostFile file;
    uint8_t md5_out[kMd5DigestSize];
    uint8_t sha_out[kSha256DigestSize];
    ASSERT_TRUE(md5_calc_file(&file, (dir / "big").c_str(), md5_out));
    ASSERT_TRUE(sha256_calc_file(&file, (dir / "big").c_str(), sha_out));
    EXPECT_EQ(hex(md5_out), hex(expected_md5));
    EXPECT_EQ(hex(sha_out), hex(expected_sha));
}

TEST(Digest, MissingFileFailsAndLeavesTheOutputAlone) {
    TempDir dir;
    HostFile file;
    uint8_t md5[kMd5DigestSize];
    // With every byte preset to 0xAB, the expected hex is "a" followed by 31 characters, giving
    // "abab…ab" of 32 characters. It shows that no byte was written.
    std::fill(std::begin(md5), std::end(md5), 0xAB);
    EXPECT_FALSE(md5_calc_file(&file, (dir / "missing").c_str(), md5));
    // The failed open is left as an error on the file object passed in.
    EXPECT_TRUE(file.has_error());
    EXPECT_EQ(hex(md5), std::string(32, 'a').replace(1, 31, "bababababababababababababababab"));
    uint8_t sha[kSha256DigestSize] = {};
    EXPECT_FALSE(sha256_calc_file(&file, (dir / "missing").c_str(), sha));
    EXPECT_EQ(hex(sha), std::string(64, '0'));
}

TEST(Digest, HexStringForms) {
    TempDir dir;
    write_file(dir / "abc", std::string("abc"));
    HostFile file;
    // "unchanged" proves the string forms leave their output alone when the file is missing.
    TamoString* text = tamo_string_alloc_set_str("unchanged");
    EXPECT_FALSE(md5_string_calc_file(&file, (dir / "missing").c_str(), text));
    EXPECT_FALSE(sha256_string_calc_file(&file, (dir / "missing").c_str(), text));
    EXPECT_STREQ(tamo_string_get_cstr(text), "unchanged");
    ASSERT_TRUE(md5_string_calc_file(&file, (dir / "abc").c_str(), text));
    EXPECT_STREQ(tamo_string_get_cstr(text), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(sha256_string_calc_file(&file, (dir / "abc").c_str(), text));
    EXPECT_STREQ(tamo_string_get_cstr(text),
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The string is allocated with tamo_string_alloc_set_str and must be released with
    // tamo_string_free.
    tamo_string_free(text);
}

TEST(Digest, ReadErrorFailsTheDigest) {
    TempDir dir;
    write_file(dir / "f", sample_data(5000, 1));
    HostFile file;
    // Once reads start failing from 3, md5_calc_file has to return false, and the file keeps its
    // error.
    file.fail_reads_from(3);
    uint8_t md5[kMd5DigestSize];
    EXPECT_FALSE(md5_calc_file(&file, (dir / "f").c_str(), md5));
    EXPECT_TRUE(file.has_error());
}

}  // namespace
