// MD5 and SHA-256 digests, computed by Mbed TLS behind a small facade, and the digests of files.
//
// `Md5` and `Sha256` are incremental digests owned by one thread at a time; the file routines may
// be called from any thread and block while the file is read.
#pragma once

#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>

#include "string/tamo_string.h"
#include "toolbox/file_access.h"

inline constexpr size_t kMd5DigestSize = 16;
inline constexpr size_t kSha256DigestSize = 32;

namespace toolbox {

class Md5 {
  public:
    static constexpr size_t kDigestSize = kMd5DigestSize;

    Md5() {
        mbedtls_md5_init(&context_);
        mbedtls_md5_starts_ret(&context_);
    }
    ~Md5() { mbedtls_md5_free(&context_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, size_t size) {
        mbedtls_md5_update_ret(&context_, static_cast<const unsigned char*>(data), size);
    }
    // Writes the digest of everything given so far; the object is done afterwards.
    void finish(uint8_t (&digest)[kDigestSize]) { mbedtls_md5_finish_ret(&context_, digest); }

  private:
    mbedtls_md5_context context_;
};

class Sha256 {
  public:
    static constexpr size_t kDigestSize = kSha256DigestSize;

    Sha256() {
        mbedtls_sha256_init(&context_);
        mbedtls_sha256_starts_ret(&context_, /*is224=*/0);
    }
    ~Sha256() { mbedtls_sha256_free(&context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size) {
        mbedtls_sha256_update_ret(&context_, static_cast<const unsigned char*>(data), size);
    }
    void finish(uint8_t (&digest)[kDigestSize]) { mbedtls_sha256_finish_ret(&context_, digest); }

  private:
    mbedtls_sha256_context context_;
};

}  // namespace toolbox

// Opens the existing file `path` on the closed handle `file` and digests its content,
// read in pieces of 512 bytes. False when the open fails (nothing is written to `output` then) or a
// read leaves an error on the file; otherwise true. After a successful open the digest of what was
// read is written to `output` in any case and the file is closed. The file's own error tells why a
// call failed.
bool md5_calc_file(ToolboxFile* file, const char* path, uint8_t (&output)[kMd5DigestSize]);

// The same with SHA-256 and pieces of 32768 bytes (it checks whole firmware packages).
bool sha256_calc_file(ToolboxFile* file, const char* path, uint8_t (&output)[kSha256DigestSize]);

// The same, setting `output` to the digest in lower-case hexadecimal (32 and 64 characters) on
// success and leaving it as it was on failure.
bool md5_string_calc_file(ToolboxFile* file, const char* path, TamoString* output);
bool sha256_string_calc_file(ToolboxFile* file, const char* path, TamoString* output);
