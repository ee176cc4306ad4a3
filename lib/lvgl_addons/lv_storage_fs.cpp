// Each library file or directory is a storage File; results map storage success to the library's
// Ok and any failure to its hardware error.
#include "lvgl_addons/lv_storage_fs.h"

#include "gfx/fs.h"
#include "storage/storage.h"
#include "tamo.h"

namespace {

gfx::FsResult result(bool ok) {
    return ok ? gfx::FsResult::Ok : gfx::FsResult::HwError;
}

Storage* storage_of(gfx::FsDriver* driver) {
    return static_cast<Storage*>(driver->user_data);
}

void* open(gfx::FsDriver* driver, const char* path, uint8_t mode) {
    File* file = storage_file_alloc(storage_of(driver));
    // Any mode other than read-only opens read-write. FSOM_OPEN_EXISTING never creates a file.
    const FS_AccessMode access = mode == gfx::kFsModeRead ? FSAM_READ : FSAM_READ_WRITE;
    // On failure the File is freed here, and null tells the library the open failed.
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

gfx::FsResult close(gfx::FsDriver*, void* file) {
    storage_file_free(static_cast<File*>(file));
    return gfx::FsResult::Ok;
}

gfx::FsResult read(gfx::FsDriver*, void* file, void* buffer, uint32_t count, uint32_t* read) {
    *read = static_cast<uint32_t>(storage_file_read(static_cast<File*>(file), buffer, count));
    return gfx::FsResult::Ok;
}

gfx::FsResult write(gfx::FsDriver*, void* file, const void* buffer, uint32_t count,
                    uint32_t* written) {
    *written = static_cast<uint32_t>(storage_file_write(static_cast<File*>(file), buffer, count));
    return gfx::FsResult::Ok;
}

gfx::FsResult seek(gfx::FsDriver*, void* file_object, uint32_t position, gfx::FsWhence whence) {
    auto* file = static_cast<File*>(file_object);
    uint64_t target = position;
    if (whence == gfx::FsWhence::Current) {
        // Adds to the current storage position; it can only move forward, because position is
        // unsigned.
        target = storage_file_tell(file) + position;
    } else if (whence == gfx::FsWhence::End) {
        const uint64_t size = storage_file_size(file);
        // Counts back from the end: size 100 and position 30 give 60. A position beyond the size
        // clamps to 0.
        target = position > size ? 0 : size - position;
    }
    return result(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

gfx::FsResult tell(gfx::FsDriver*, void* file, uint32_t* position) {
    *position = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file)));
    return gfx::FsResult::Ok;
}

void* dir_open(gfx::FsDriver* driver, const char* path) {
    File* dir = storage_file_alloc(storage_of(driver));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

gfx::FsResult dir_read(gfx::FsDriver*, void* dir, char* name, uint32_t name_length) {
    tamo_check(name_length > 0);
    // Cleared first so the buffer holds an empty string if the read fails.
    name[0] = '\0';
    // Storage takes a 16-bit length, so 70000 is passed as 65535.
    const auto length = static_cast<uint16_t>(name_length > UINT16_MAX ? UINT16_MAX : name_length);
    return result(storage_dir_read(static_cast<File*>(dir), nullptr, name, length));
}

gfx::FsResult dir_close(gfx::FsDriver*, void* dir) {
    storage_file_free(static_cast<File*>(dir));
    return gfx::FsResult::Ok;
}

// The user data stays null until lv_storage_driver_init puts the storage record there.
gfx::FsDriver lv_storage_fs_driver{
    .letter = 'C',
    .user_data = nullptr,
    .open = open,
    .close = close,
    .read = read,
    .write = write,
    .seek = seek,
    .tell = tell,
    .dir_open = dir_open,
    .dir_read = dir_read,
    .dir_close = dir_close,
};

}  // namespace

void lv_storage_driver_init() {
    // Set before registering, since every open and dir_open reaches storage through storage_of.
    lv_storage_fs_driver.user_data = tamo_record_open(RECORD_STORAGE);
    gfx::fs_register_driver(&lv_storage_fs_driver);
}
