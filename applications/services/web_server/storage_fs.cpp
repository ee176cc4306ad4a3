/*
 * Presents the storage service to the network library as a file-system table of plain functions.
 * An open "file" is only an OpenFile record with a path, an offset and a write flag. Each read
 * reopens the file, seeks to the saved offset, reads and closes it, then advances the offset. Each
 * write reopens the file for append, so writes always land at the end and seeking is refused for
 * writers. Directories can be stat'ed, removed and created but not opened.
 */
#include "storage_fs.h"

#include <string>

#include "log/tamo_log.h"
#include "record/tamo_record.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "MongooseGlue";

struct OpenFile {
    std::string path;
    // Only reads use and advance it; writes leave it at 0.
    size_t offset = 0;  // where the next read starts
    bool writing = false;
};

// Returns 0 when the path does not exist. Otherwise it returns the flags, always with read and
// write and with NetFsDir for a folder. A failed timestamp lookup is ignored, so mtime is then 0.
int fs_stat(const char* path, size_t* size, time_t* mtime) {
    TamoRecordRef<Storage> storage(RECORD_STORAGE);
    FileInfo info{};
    if (storage_common_stat(storage, path, &info) != FSE_OK) return 0;
    uint32_t timestamp = 0;
    storage_common_timestamp(storage, path, &timestamp);
    if (size) *size = static_cast<size_t>(info.size);
    if (mtime) *mtime = static_cast<time_t>(timestamp);
    return NetFsRead | NetFsWrite | (file_info_is_dir(&info) ? NetFsDir : 0);
}

// Opens `path`, runs `body` on the open file and closes it again.
template <typename Body>
bool with_file(const char* path, FS_AccessMode access, FS_OpenMode mode, Body body) {
    TamoRecordRef<Storage> storage(RECORD_STORAGE);
    File* file = storage_file_alloc(storage);
    const bool opened = storage_file_open(file, path, access, mode);
    // The body runs only on a successful open, but the handle is freed either way.
    const bool done = opened && body(file);
    storage_file_free(file);
    return done;
}

void* fs_open(const char* path, int flags) {
    if (flags & NetFsDir) {
        TAMO_LOG_W(kTag, "TODO: %s MG_FS_DIR", path);
        return nullptr;
    }
    const bool writing = (flags & NetFsWrite) != 0;
    // Reading wants an existing file; writing creates it and appends.
    const bool exists =
        writing ? with_file(path, FSAM_READ_WRITE, FSOM_OPEN_APPEND, [](File*) { return true; })
                : with_file(path, FSAM_READ, FSOM_OPEN_EXISTING,
                            [](File* file) { return !storage_file_is_dir(file); });
    if (!exists) return nullptr;
    return new OpenFile{path, 0, writing};
}

void fs_close(void* fd) {
    delete static_cast<OpenFile*>(fd);
}

size_t fs_read(void* fd, void* buf, size_t length) {
    auto* open = static_cast<OpenFile*>(fd);
    size_t moved = 0;
    with_file(open->path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING, [&](File* file) {
        // The storage seek takes a 32-bit offset, so a larger offset reads nothing. On any failure
        // `moved` stays 0 and the offset does not move.
        if (open->offset > UINT32_MAX ||
            !storage_file_seek(file, static_cast<uint32_t>(open->offset), true)) {
            return false;
        }
        moved = storage_file_read(file, buf, length);
        return true;
    });
    open->offset += moved;
    return moved;
}

size_t fs_write(void* fd, const void* buf, size_t length) {
    auto* open = static_cast<OpenFile*>(fd);
    size_t moved = 0;
    with_file(open->path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_APPEND, [&](File* file) {
        // Nothing is seeked or counted: the append mode puts each chunk after the last one.
        moved = storage_file_write(file, buf, length);
        return true;
    });
    return moved;
}

bool fs_seek(void* fd, size_t offset) {
    auto* open = static_cast<OpenFile*>(fd);
    if (open->writing) return false;  // writes always append
    open->offset = offset;
    return true;
}

bool fs_remove(const char* path) {
    return storage_common_remove(TamoRecordRef<Storage>(RECORD_STORAGE), path) == FSE_OK;
}

bool fs_mkdir(const char* path) {
    return storage_common_mkdir(TamoRecordRef<Storage>(RECORD_STORAGE), path) == FSE_OK;
}

// The member order must match NetFs's function-pointer fields.
constexpr NetFs kStorageFs{fs_stat,  fs_open, fs_close,  fs_read,
                           fs_write, fs_seek, fs_remove, fs_mkdir};

}  // namespace

const NetFs* web_storage_fs() {
    return &kStorageFs;
}
