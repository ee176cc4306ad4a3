/*
 * Computes MD5 and SHA-256 digests of a file by path, as raw bytes or as lowercase hex text. Both
 * go through one template that opens the file, reads it in chunks (512 bytes for MD5, 32 KiB on
 * the heap for SHA-256) and closes it.
 */
#include "toolbox/digest.h"

#include <vector>

#include "tamo.h"

namespace {

constexpr size_t kMd5Chunk = 512;
constexpr size_t kSha256Chunk = 32768;

template <typename Digest>
bool digest_file(ToolboxFile* file, const char* path, size_t chunk_size,
                 uint8_t (&output)[Digest::kDigestSize]) {
    tamo_check(file && path);
    // A failed open returns false with output untouched.
    if (!file->open(path, ToolboxOpenModeRead)) return false;

    Digest digest;
    std::vector<uint8_t> chunk(chunk_size);
    bool ok = true;
    while (true) {
        const size_t got = file->read(chunk.data(), chunk.size());
        // A read error ends the loop with false, yet the digest of the bytes read so far is still
        // written to output and the file is closed.
        if (file->has_error()) {
            ok = false;
            break;
        }
        if (got == 0) break;
        digest.update(chunk.data(), got);
    }
    digest.finish(output);
    file->close();
    return ok;
}

template <size_t N>
void set_hex(TamoString* output, const uint8_t (&digest)[N]) {
    constexpr char kDigits[] = "0123456789abcdef";
    // Two digits per byte, high nibble first: 0x3A becomes "3a", and a 16-byte MD5 yields 32
    // characters.
    char text[2 * N + 1];
    for (size_t i = 0; i < N; i++) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    text[2 * N] = '\0';
    tamo_string_set_str(output, text);
}

}  // namespace

bool md5_calc_file(ToolboxFile* file, const char* path, uint8_t (&output)[kMd5DigestSize]) {
    return digest_file<toolbox::Md5>(file, path, kMd5Chunk, output);
}

bool sha256_calc_file(ToolboxFile* file, const char* path, uint8_t (&output)[kSha256DigestSize]) {
    return digest_file<toolbox::Sha256>(file, path, kSha256Chunk, output);
}

bool md5_string_calc_file(ToolboxFile* file, const char* path, TamoString* output) {
    tamo_check(output);
    uint8_t digest[kMd5DigestSize];
    if (!md5_calc_file(file, path, digest)) return false;
    set_hex(output, digest);
    return true;
}

bool sha256_string_calc_file(ToolboxFile* file, const char* path, TamoString* output) {
    tamo_check(output);
    uint8_t digest[kSha256DigestSize];
    if (!sha256_calc_file(file, path, digest)) return false;
    set_hex(output, digest);
    return true;
}
