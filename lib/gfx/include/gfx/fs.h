// File access of the library through registered drivers, one per drive letter.
//
// A path "X:rest" goes to the driver of letter X with "rest"; a path that does not start with
// an upper-case letter and ':' goes unchanged to the default drive (see fs_set_default_letter).
// The library only reads files (images); the system connects a driver to its storage.
//
// Thread context: calls happen under the library lock; driver functions are called on the
// thread that holds it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gfx {

enum class FsResult : uint8_t {
    Ok = 0,
    HwError = 1,
    FsError = 2,
    NotFound = 3,
    Full = 4,
    Locked = 5,
    Denied = 6,
    Busy = 7,
    Timeout = 8,
    NotImplemented = 9,
    OutOfMemory = 10,
    InvalidParam = 11,
    Unknown = 12,
};

enum FsMode : uint8_t { kFsModeRead = 1, kFsModeWrite = 2 };
enum class FsWhence : uint8_t { Set = 0, Current = 1, End = 2 };

// A driver; unset functions make the matching operation fail with NotImplemented.
struct FsDriver {
    char letter = 0;
    void* user_data = nullptr;
    // Returns the driver's file object or null.
    void* (*open)(FsDriver* drv, const char* path, uint8_t mode) = nullptr;
    FsResult (*close)(FsDriver* drv, void* file) = nullptr;
    FsResult (*read)(FsDriver* drv, void* file, void* buf, uint32_t btr, uint32_t* br) = nullptr;
    FsResult (*write)(FsDriver* drv, void* file, const void* buf, uint32_t btw,
                      uint32_t* bw) = nullptr;
    FsResult (*seek)(FsDriver* drv, void* file, uint32_t pos, FsWhence whence) = nullptr;
    FsResult (*tell)(FsDriver* drv, void* file, uint32_t* pos) = nullptr;
    void* (*dir_open)(FsDriver* drv, const char* path) = nullptr;
    // Writes the next entry's name (empty at the end) into name of name_len bytes.
    FsResult (*dir_read)(FsDriver* drv, void* dir, char* name, uint32_t name_len) = nullptr;
    FsResult (*dir_close)(FsDriver* drv, void* dir) = nullptr;
};

// Registers a driver (not copied; it must stay valid). A second driver for a letter replaces
// the first.
void fs_register_driver(FsDriver* drv);
// Removes the driver of a letter.
void fs_unregister_driver(char letter);
// Letter of the drive that gets paths without a letter ('C' initially).
void fs_set_default_letter(char letter);

// An open file; closed when destroyed.
class FsFile {
  public:
    FsFile() = default;
    ~FsFile() { close(); }
    FsFile(const FsFile&) = delete;
    FsFile& operator=(const FsFile&) = delete;

    // Opens `path` with kFsMode* bits. An unknown drive letter is logged and gives NotFound.
    FsResult open(const char* path, uint8_t mode);
    FsResult close();
    bool is_open() const { return file_ != nullptr; }
    // Reads up to buf.size() bytes; `read` gets the count.
    FsResult read(std::span<uint8_t> buf, uint32_t& read);
    FsResult seek(uint32_t pos, FsWhence whence);
    FsResult tell(uint32_t& pos);
    // Size of the file (seeks to the end and back).
    FsResult size(uint32_t& size);

  private:
    FsDriver* drv_ = nullptr;
    void* file_ = nullptr;
};

// Reads a whole file of at most max_size bytes into out. A larger file gives OutOfMemory.
FsResult fs_read_file(const char* path, uint32_t max_size, std::vector<uint8_t>& out);

}  // namespace gfx
