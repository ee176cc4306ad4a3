/*
 * Test doubles and helpers that let toolbox code run against real host files. HostFile wraps a
 * stdio FILE, and each call sets error_ to describe only that call, which has_error then reports.
 * Reads can be made to fail from a chosen count onward. HostFileSystem creates folders and lists
 * their entries in sorted order. TempDir owns a unique folder for one test, and the free functions
 * read and write whole files, make repeatable sample bytes and run shell commands.
 */
#include "host_file_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "host_kernel.h"

namespace toolbox_test {

namespace fs = std::filesystem;

bool HostFile::open(const char* path, ToolboxOpenMode mode) {
    // Closing first lets one HostFile be reopened. Resetting reads_ makes fail_reads_from count
    // from the new open.
    close();
    reads_ = 0;
    {
        // A host file, though firmware code under test asks for it.
        hostkernel::HostCodeScope host_file;
        // Any mode other than read opens with "wb", which creates the file or empties an existing
        // one.
        file_ = std::fopen(path, mode == ToolboxOpenModeRead ? "rb" : "wb");
    }
    // On the host, fopen can succeed on a directory in read mode. That case counts as a failure,
    // and the handle fopen returned is closed again.
    error_ = file_ == nullptr || (mode == ToolboxOpenModeRead && fs::is_directory(path));
    if (error_ && file_) close();
    return !error_;
}

void HostFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

size_t HostFile::read(void* buffer, size_t size) {
    // The counter only advances while a file is open, because of short-circuiting. Example with
    // fail_reads_from(3): reads 1 and 2 go through, read 3 makes reads_ 3 >= 3 and fails, and
    // every later read fails too. A value of 0 turns this off.
    error_ = file_ == nullptr || (fail_from_read_ > 0 && ++reads_ >= fail_from_read_);
    if (error_) return 0;
    const size_t got = std::fread(buffer, 1, size, file_);
    // A short count at end of file is not an error; only the stream's error flag sets error_.
    error_ = std::ferror(file_) != 0;
    return got;
}

size_t HostFile::write(const void* data, size_t size) {
    error_ = file_ == nullptr;
    if (error_) return 0;
    const size_t put = std::fwrite(data, 1, size, file_);
    // Any short write counts as an error, even though the bytes that were written are still
    // reported.
    error_ = put != size;
    return put;
}

bool HostFile::seek(uint64_t position) {
    error_ = file_ == nullptr || std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0;
    return !error_;
}

uint64_t HostFile::tell() {
    error_ = file_ == nullptr;
    return error_ ? 0 : static_cast<uint64_t>(std::ftell(file_));
}

// The current position is saved and restored around the seek to the end, so a caller's next read
// continues where it was. error_ only reflects whether a file is open.
uint64_t HostFile::size() {
    error_ = file_ == nullptr;
    if (error_) return 0;
    const long position = std::ftell(file_);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    std::fseek(file_, position, SEEK_SET);
    return static_cast<uint64_t>(end);
}

bool HostFileSystem::mkdir(const char* path) {
    std::error_code error;
    // The create error is ignored and success is judged by what exists afterwards. An already
    // existing folder gives true, and a regular file at the path gives false.
    fs::create_directory(path, error);
    return fs::is_directory(path);
}

bool HostFileSystem::list_dir(const char* path, ToolboxDirEntryCb callback, void* context) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // Every entry is gathered before any callback runs, so that the list can be sorted first.
    for (const auto& entry : fs::directory_iterator(path, error))
        entries.push_back(entry);
    if (error) return false;
    // Host folders have no order of their own; sorting keeps archives reproducible.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const bool is_dir = entry.is_directory();
        const uint64_t size = is_dir ? 0 : entry.file_size();
        // The callback gets the bare file name, with size 0 for folders. Returning false from it
        // stops the listing and makes list_dir return false.
        if (!callback(entry.path().filename().c_str(), is_dir, size, context)) return false;
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "toolbox_test_XXXXXX").string();
    // mkdtemp overwrites the trailing X's in place, so afterwards pattern holds the name of the
    // folder it created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // Errors are swallowed so the destructor never throws.
    fs::remove_all(path_, error);
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void write_file(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> sample_data(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        // Back-references start only after 16 bytes, on about one step in three. Their lengths run
        // from 3 to 42, cut short at size. Because each step appends one byte and from is at most
        // data.size() - 2, from + i always stays inside the data, even when the copy overlaps what
        // it is appending.
        if (data.size() > 16 && random() % 3 == 0) {
            // Repeat an earlier stretch.
            const size_t length = 3 + random() % 40;
            const size_t from = random() % (data.size() - 1);
            for (size_t i = 0; i < length && data.size() < size; i++)
                data.push_back(data[from + i]);
        } else {
            // Otherwise one of 16 letters or digits is appended, and about one time in eight it is
            // scrambled by XOR with a random value that the cast cuts to 8 bits.
            data.push_back(static_cast<uint8_t>("abcdefgh01234567"[random() % 16] ^
                                                (random() % 8 == 0 ? random() : 0)));
        }
    }
    return data;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command killed by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace toolbox_test
