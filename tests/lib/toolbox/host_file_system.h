// Test doubles of the toolbox's file access over host folders, so that archives and digests are
// checked against real files (and GNU tar).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "toolbox/file_access.h"

namespace toolbox_test {

class HostFile final : public ToolboxFile {
  public:
    ~HostFile() override { close(); }
    bool open(const char* path, ToolboxOpenMode mode) override;
    void close() override;
    size_t read(void* buffer, size_t size) override;
    size_t write(const void* data, size_t size) override;
    bool seek(uint64_t position) override;
    uint64_t tell() override;
    uint64_t size() override;
    bool has_error() const override { return error_; }
    bool name_refused() const override { return false; }

    // Makes every read from the `n`-th on (1-based) fail, to show how callers handle I/O errors.
    void fail_reads_from(int n) { fail_from_read_ = n; }

  private:
    FILE* file_ = nullptr;
    bool error_ = false;
    int reads_ = 0;
    int fail_from_read_ = 0;
};

class HostFileSystem final : public ToolboxFileSystem {
  public:
    std::unique_ptr<ToolboxFile> file_alloc() override { return std::make_unique<HostFile>(); }
    bool mkdir(const char* path) override;
    bool name_refused() const override { return false; }
    bool list_dir(const char* path, ToolboxDirEntryCb callback, void* context) override;
};

// A fresh temporary folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& data);
void write_file(const std::filesystem::path& path, const std::string& text);
// Deterministic bytes with some repetition, so compressors find matches.
std::vector<uint8_t> sample_data(size_t size, uint32_t seed);
// Runs a shell command; its exit status.
int run(const std::string& command);

}  // namespace toolbox_test
