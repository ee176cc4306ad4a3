// The descriptor table of the standard library's file calls. Each descriptor owns one storage
// handle; the transfers themselves are ordinary storage requests.
#include "storage/storage_posix.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "tamo.h"

namespace {

constexpr const char* TAG = "StoragePosix";
constexpr uint32_t kMaxDescriptors = 65535;

struct StoragePosix {
    Storage* storage;
    // Descriptors open and close on any thread; the map changes under this lock.
    TamoMutex* lock;
    std::map<uint16_t, File*> files;
};

StoragePosix* g_posix = nullptr;

StoragePosix* instance() {
    tamo_check(g_posix);
    return g_posix;
}

class TableLock {
  public:
    explicit TableLock(StoragePosix* posix) : posix_(posix) {
        tamo_check(tamo_mutex_acquire(posix_->lock, TamoWaitForever) == TamoStatusOk);
    }
    ~TableLock() { tamo_mutex_release(posix_->lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

  private:
    StoragePosix* posix_;
};

// The open handle of `fd`, or null (errno EBADF) when the descriptor is not open; with `take` the
// descriptor is closed in the same step, so that only one caller can free the handle.
File* file_of(StoragePosix* posix, int fd, bool take = false) {
    TableLock lock(posix);
    const auto found = fd >= 0 && fd <= UINT16_MAX ? posix->files.find(static_cast<uint16_t>(fd))
                                                   : posix->files.end();
    if (found == posix->files.end()) {
        errno = EBADF;
        return nullptr;
    }
    File* file = found->second;
    if (take) posix->files.erase(found);
    return file;
}

uint16_t enter(StoragePosix* posix, File* file) {
    TableLock lock(posix);
    tamo_check(posix->files.size() < kMaxDescriptors);
    uint16_t fd = 0;
    for (const auto& [used, handle] : posix->files) {
        if (used != fd) break;
        ++fd;
    }
    posix->files.emplace(fd, file);
    return fd;
}

FS_AccessMode access_mode(int flags) {
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            return FSAM_WRITE;
        case O_RDWR:
            return FSAM_READ_WRITE;
        default:
            return FSAM_READ;
    }
}

FS_OpenMode open_mode(int flags) {
    if ((flags & O_CREAT) && (flags & O_TRUNC)) return FSOM_CREATE_ALWAYS;
    if (flags & O_APPEND) return FSOM_OPEN_APPEND;
    if (flags & O_CREAT) return FSOM_OPEN_ALWAYS;
    return FSOM_OPEN_EXISTING;
}

}  // namespace

void storage_posix_api_init(Storage* storage) {
    tamo_check(storage && (!g_posix || g_posix->storage != storage));
    // The storage service of a new boot (an in-process restart on the host) starts a new table;
    // the old one's handles ended with their service.
    g_posix = new StoragePosix{storage, tamo_mutex_alloc(TamoMutexTypeNormal), {}};
}

int _open(const char* path, int flags, int) {
    StoragePosix* posix = instance();
    File* file = storage_file_alloc(posix->storage);
    const FS_AccessMode access = access_mode(flags);
    const FS_OpenMode mode = open_mode(flags);
    // Truncation alone opens the existing file and empties it afterwards.
    const bool truncate_after = (flags & O_TRUNC) && !(flags & O_CREAT);
    if (!storage_file_open(file, path, access, mode) ||
        (truncate_after && !storage_file_truncate(file))) {
        TAMO_LOG_T(TAG,
                   "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d",
                   path, flags, access, mode, storage_file_get_error(file));
        storage_file_free(file);
        return -1;
    }
    const uint16_t fd = enter(posix, file);
    TAMO_LOG_T(TAG, "Opened file %s, file %p", path, static_cast<void*>(file));
    return fd;
}

int _close(int fd) {
    StoragePosix* posix = instance();
    File* file = file_of(posix, fd, true);
    if (!file) return -1;
    TAMO_LOG_T(TAG, "close %p", static_cast<void*>(file));
    storage_file_free(file);
    return 0;
}

ssize_t _read(int fd, void* buffer, size_t count) {
    File* file = file_of(instance(), fd);
    if (!file) return -1;
    TAMO_LOG_T(TAG, "read %p, count %d", static_cast<void*>(file), static_cast<int>(count));
    return static_cast<ssize_t>(storage_file_read(file, buffer, count));
}

ssize_t _write(int fd, const void* buffer, size_t count) {
    File* file = file_of(instance(), fd);
    if (!file) return -1;
    TAMO_LOG_T(TAG, "write %p, count %d", static_cast<void*>(file), static_cast<int>(count));
    return static_cast<ssize_t>(storage_file_write(file, buffer, count));
}

off_t _lseek(int fd, off_t offset, int whence) {
    File* file = file_of(instance(), fd);
    if (!file) return -1;
    TAMO_LOG_T(TAG, "lseek %p, pos %d, whence %d", static_cast<void*>(file),
               static_cast<int>(offset), whence);
    // Each figure is a request to the storage service: only the one `whence` needs is asked for.
    off_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<off_t>(storage_file_tell(file)) + offset;
            break;
        case SEEK_END:
            target = static_cast<off_t>(storage_file_size(file)) + offset;
            break;
        default:
            break;
    }
    // The storage seek takes a 32-bit position.
    if (target < 0 || target > static_cast<off_t>(UINT32_MAX)) return -1;
    if (whence == SEEK_CUR && offset == 0) return target;  // ftell(): the position stays
    if (!storage_file_seek(file, static_cast<uint32_t>(target), true)) return -1;
    return target;
}

int _fstat(int fd, struct stat* status) {
    tamo_check(status);
    File* file = file_of(instance(), fd);
    if (!file) return -1;
    TAMO_LOG_T(TAG, "fstat %p", static_cast<void*>(file));
    std::memset(status, 0, sizeof(*status));
    status->st_mode = S_IFREG;
    status->st_size = static_cast<off_t>(storage_file_size(file));
    return 0;
}

int _isatty(int) {
    return 0;
}
