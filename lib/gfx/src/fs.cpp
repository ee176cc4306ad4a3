// File access through the registered drive drivers.
#include "internal.h"

namespace gfx {

using detail::context;

namespace {

// Drivers sit in one slot per letter from 'A' to 'Z'. Any other letter, or an empty slot, gives
// null.
FsDriver* driver_for(char letter) {
    if (letter < 'A' || letter > 'Z') return nullptr;
    return context().fs_drivers[static_cast<size_t>(letter - 'A')];
}

// With an empty path the first test fails, so path[1] is never read.
bool has_letter(const char* path) {
    return path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':';
}

}  // namespace

void fs_register_driver(FsDriver* drv) {
    detail::check(drv != nullptr && drv->letter >= 'A' && drv->letter <= 'Z', "gfx: bad fs driver");
    // Registering a driver for a letter that is already taken replaces the old one.
    context().fs_drivers[static_cast<size_t>(drv->letter - 'A')] = drv;
}

void fs_unregister_driver(char letter) {
    if (letter >= 'A' && letter <= 'Z')
        context().fs_drivers[static_cast<size_t>(letter - 'A')] = nullptr;
}

void fs_set_default_letter(char letter) {
    detail::check(letter >= 'A' && letter <= 'Z', "gfx: bad drive letter");
    context().fs_default_letter = letter;
}

// Any file already open is closed first. A path without "X:" uses the default letter, and the
// driver gets the path with the letter and colon stripped.
FsResult FsFile::open(const char* path, uint8_t mode) {
    detail::check(path != nullptr, "gfx: null path");
    close();
    char letter = context().fs_default_letter;
    const char* rest = path;
    if (has_letter(path)) {
        letter = path[0];
        rest = path + 2;
    }
    FsDriver* drv = driver_for(letter);
    if (drv == nullptr) {
        detail::log(LogLevel::Warn, "Can't open file (%s): unknown driver letter", path);
        return FsResult::NotFound;
    }
    // The object records the driver and handle only once the open succeeds, so after a failure it
    // stays closed.
    if (drv->open == nullptr) return FsResult::NotImplemented;
    void* file = drv->open(drv, rest, mode);
    if (file == nullptr) return FsResult::NotFound;
    drv_ = drv;
    file_ = file;
    return FsResult::Ok;
}

// Handle and driver are cleared even when the driver's close fails, and the driver's result is
// returned.
FsResult FsFile::close() {
    if (file_ == nullptr) return FsResult::Ok;
    FsResult r = drv_->close != nullptr ? drv_->close(drv_, file_) : FsResult::Ok;
    file_ = nullptr;
    drv_ = nullptr;
    return r;
}

FsResult FsFile::read(std::span<uint8_t> buf, uint32_t& read) {
    // The count is zeroed first, so on any failure the caller sees 0 bytes.
    read = 0;
    if (file_ == nullptr) return FsResult::InvalidParam;
    if (drv_->read == nullptr) return FsResult::NotImplemented;
    return drv_->read(drv_, file_, buf.data(), static_cast<uint32_t>(buf.size()), &read);
}

FsResult FsFile::seek(uint32_t pos, FsWhence whence) {
    if (file_ == nullptr) return FsResult::InvalidParam;
    if (drv_->seek == nullptr) return FsResult::NotImplemented;
    return drv_->seek(drv_, file_, pos, whence);
}

FsResult FsFile::tell(uint32_t& pos) {
    pos = 0;
    if (file_ == nullptr) return FsResult::InvalidParam;
    if (drv_->tell == nullptr) return FsResult::NotImplemented;
    return drv_->tell(drv_, file_, &pos);
}

// The size is found by seeking to the end and back to the saved position. The first failing step
// ends the sequence, and its result is returned.
FsResult FsFile::size(uint32_t& size) {
    uint32_t here = 0;
    FsResult r = tell(here);
    if (r == FsResult::Ok) r = seek(0, FsWhence::End);
    if (r == FsResult::Ok) r = tell(size);
    if (r == FsResult::Ok) r = seek(here, FsWhence::Set);
    return r;
}

// out is empty when the open or size step fails. A file larger than max_size is refused with
// OutOfMemory before any memory is taken, and out is cut down to the bytes actually read.
FsResult fs_read_file(const char* path, uint32_t max_size, std::vector<uint8_t>& out) {
    out.clear();
    FsFile f;
    FsResult r = f.open(path, kFsModeRead);
    if (r != FsResult::Ok) return r;
    uint32_t size = 0;
    r = f.size(size);
    if (r != FsResult::Ok) return r;
    if (size > max_size) return FsResult::OutOfMemory;
    out.resize(size);
    uint32_t got = 0;
    r = f.read(out, got);
    out.resize(got);
    return r;
}

}  // namespace gfx
