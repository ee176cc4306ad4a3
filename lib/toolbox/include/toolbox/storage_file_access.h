// The toolbox's file access over the storage service, and the checksum, digest and tar calls on
// storage handles.
//
// Thread context: any thread, never an interrupt; every call blocks while the storage service
// serves it. An adapter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/storage.h"
#include "toolbox/crc32.h"
#include "toolbox/digest.h"
#include "toolbox/file_access.h"
#include "toolbox/tar_archive.h"

namespace toolbox {

// A `ToolboxFile` over a storage handle: reads open existing files, writes create or empty them.
class StorageFile final : public ToolboxFile {
  public:
    // A handle of its own, freed with the adapter.
    explicit StorageFile(Storage* storage);
    // The caller's handle, which stays the caller's.
    explicit StorageFile(File* file);
    ~StorageFile() override;
    StorageFile(const StorageFile&) = delete;
    StorageFile& operator=(const StorageFile&) = delete;

    bool open(const char* path, ToolboxOpenMode mode) override;
    void close() override;
    size_t read(void* buffer, size_t size) override;
    size_t write(const void* data, size_t size) override;
    bool seek(uint64_t position) override;
    uint64_t tell() override;
    uint64_t size() override;
    bool has_error() const override;
    bool name_refused() const override;

  private:
    File* file_;
    bool owned_;
};

class StorageFileSystem final : public ToolboxFileSystem {
  public:
    explicit StorageFileSystem(Storage* storage) : storage_(storage) {}
    std::unique_ptr<ToolboxFile> file_alloc() override;
    bool mkdir(const char* path) override;
    bool name_refused() const override { return mkdir_error_ == FSE_INVALID_NAME; }
    bool list_dir(const char* path, ToolboxDirEntryCb callback, void* context) override;

  private:
    Storage* storage_;
    FS_Error mkdir_error_ = FSE_OK;
};

}  // namespace toolbox

// CRC-32 of the open storage file `file` (see the `ToolboxFile` form).
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

// Digests of `path` opened on the closed handle `file`; `file_error` (when given) gets the
// handle's error: the open's on failure, else the last read's.
bool md5_calc_file(File* file, const char* path, uint8_t (&output)[kMd5DigestSize],
                   FS_Error* file_error);
bool sha256_calc_file(File* file, const char* path, uint8_t (&output)[kSha256DigestSize],
                      FS_Error* file_error);
bool md5_string_calc_file(File* file, const char* path, TamoString* output, FS_Error* file_error);
bool sha256_string_calc_file(File* file, const char* path, TamoString* output,
                             FS_Error* file_error);

// A tar archive on the storage volumes; freed with `tar_archive_free`.
TarArchive* tar_archive_alloc(Storage* storage);
