// The toolbox's file access over the FAT interface, for code that runs before the storage service
// exists (the update stage model). Paths are drive paths ("1:/update/res.tar").
#pragma once

#include <memory>

#include "fatfs/ff.h"
#include "toolbox/file_access.h"

namespace hoststage {

class FatFile final : public ToolboxFile {
  public:
    FatFile() = default;
    ~FatFile() override { close(); }
    FatFile(const FatFile&) = delete;
    FatFile& operator=(const FatFile&) = delete;

    bool open(const char* path, ToolboxOpenMode mode) override;
    void close() override;
    size_t read(void* buffer, size_t size) override;
    size_t write(const void* data, size_t size) override;
    bool seek(uint64_t position) override;
    uint64_t tell() override { return open_ ? f_tell(&file_) : 0; }
    uint64_t size() override { return open_ ? f_size(&file_) : 0; }
    bool has_error() const override { return error_; }
    bool name_refused() const override { return name_refused_; }

  private:
    FIL file_{};
    bool open_ = false;
    bool error_ = false;
    bool name_refused_ = false;
};

class FatFileSystem final : public ToolboxFileSystem {
  public:
    std::unique_ptr<ToolboxFile> file_alloc() override { return std::make_unique<FatFile>(); }
    bool mkdir(const char* path) override;
    bool name_refused() const override { return name_refused_; }
    bool list_dir(const char* path, ToolboxDirEntryCb callback, void* context) override;

  private:
    bool name_refused_ = false;
};

}  // namespace hoststage
