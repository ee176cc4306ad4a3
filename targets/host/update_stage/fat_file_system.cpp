/*
 * Adapts FatFs calls to the toolbox's file and file-system interfaces. FatFile wraps one FIL
 * handle, and each open, read, write or seek overwrites error_ from its own result, so has_error
 * reports only the last call.
 */
#include "fat_file_system.h"

namespace hoststage {

bool FatFile::open(const char* path, ToolboxOpenMode mode) {
    // Reopening a used object releases its previous handle first.
    close();
    const BYTE flags =
        mode == ToolboxOpenModeRead ? FA_READ | FA_OPEN_EXISTING : FA_WRITE | FA_CREATE_ALWAYS;
    const FRESULT result = f_open(&file_, path, flags);
    open_ = result == FR_OK;
    error_ = !open_;
    name_refused_ = result == FR_INVALID_NAME;
    return open_;
}

void FatFile::close() {
    if (open_) f_close(&file_);
    open_ = false;
}

size_t FatFile::read(void* buffer, size_t size) {
    UINT done = 0;
    // On a closed file f_read is skipped and 0 is returned.
    error_ = !open_ || f_read(&file_, buffer, static_cast<UINT>(size), &done) != FR_OK;
    return done;
}

size_t FatFile::write(const void* data, size_t size) {
    UINT done = 0;
    // A short write, for example on a full disk, counts as an error even when FatFs returns FR_OK.
    error_ =
        !open_ || f_write(&file_, data, static_cast<UINT>(size), &done) != FR_OK || done != size;
    return done;
}

bool FatFile::seek(uint64_t position) {
    error_ = !open_ || f_lseek(&file_, position) != FR_OK;
    return !error_;
}

bool FatFileSystem::mkdir(const char* path) {
    const FRESULT result = f_mkdir(path);
    name_refused_ = result == FR_INVALID_NAME;
    if (result == FR_OK) return true;
    FILINFO info{};
    // An existing entry counts only if it is a directory, not a file.
    return result == FR_EXIST && f_stat(path, &info) == FR_OK && (info.fattrib & AM_DIR);
}

bool FatFileSystem::list_dir(const char* path, ToolboxDirEntryCb callback, void* context) {
    DIR dir{};
    if (f_opendir(&dir, path) != FR_OK) return false;
    bool ok = true;
    FILINFO info{};
    // An empty name ends the listing; a callback returning false stops the walk and makes list_dir
    // return false.
    while (ok && f_readdir(&dir, &info) == FR_OK && info.fname[0] != '\0') {
        ok = callback(info.fname, (info.fattrib & AM_DIR) != 0, info.fsize, context);
    }
    f_closedir(&dir);
    return ok;
}

}  // namespace hoststage
