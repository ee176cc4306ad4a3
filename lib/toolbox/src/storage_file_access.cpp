/*
 * Adapts the storage `File`/`Storage` API to the `ToolboxFile` and `ToolboxFileSystem` interfaces
 * that the toolbox code uses. A `StorageFile` built from a `Storage` allocates and frees its own
 * handle; one built from a `File*` only borrows it. The `File*` overloads of the CRC and hash
 * functions wrap the caller's handle in a borrowed adapter and call the `ToolboxFile` versions.
 * `tar_archive_alloc(Storage*)` gives the archive a `StorageFileSystem` that it owns.
 */
#include "toolbox/storage_file_access.h"

#include <array>

#include "tamo.h"
#include "tar_archive_owning.h"

namespace toolbox {

StorageFile::StorageFile(Storage* storage) : file_(storage_file_alloc(storage)), owned_(true) {}

StorageFile::StorageFile(File* file) : file_(file), owned_(false) {
    tamo_check(file != nullptr);
}

// A borrowed handle is left as the calls left it: the CRC keeps the caller's file open.
StorageFile::~StorageFile() {
    if (owned_) storage_file_free(file_);
}

bool StorageFile::open(const char* path, ToolboxOpenMode mode) {
    // Read mode opens only an existing file; write mode asks for the file to be created always.
    return mode == ToolboxOpenModeRead
               ? storage_file_open(file_, path, FSAM_READ, FSOM_OPEN_EXISTING)
               : storage_file_open(file_, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
}

// A handle whose open failed still holds its path until it is closed.
void StorageFile::close() {
    if (storage_file_is_open(file_)) storage_file_close(file_);
}

size_t StorageFile::read(void* buffer, size_t size) {
    return storage_file_read(file_, buffer, size);
}

size_t StorageFile::write(const void* data, size_t size) {
    return storage_file_write(file_, data, size);
}

bool StorageFile::seek(uint64_t position) {
    // The storage call takes a 32-bit offset, so larger positions are refused rather than
    // truncated.
    if (position > UINT32_MAX) return false;
    return storage_file_seek(file_, static_cast<uint32_t>(position), true);
}

uint64_t StorageFile::tell() {
    return storage_file_tell(file_);
}

uint64_t StorageFile::size() {
    return storage_file_size(file_);
}

bool StorageFile::has_error() const {
    return storage_file_get_error(file_) != FSE_OK;
}

bool StorageFile::name_refused() const {
    return storage_file_get_error(file_) == FSE_INVALID_NAME;
}

std::unique_ptr<ToolboxFile> StorageFileSystem::file_alloc() {
    return std::make_unique<StorageFile>(storage_);
}

bool StorageFileSystem::mkdir(const char* path) {
    mkdir_error_ = storage_common_mkdir(storage_, path);
    // A folder that already exists counts as success.
    return mkdir_error_ == FSE_OK || mkdir_error_ == FSE_EXIST;
}

bool StorageFileSystem::list_dir(const char* path, ToolboxDirEntryCb callback, void* context) {
    File* dir = storage_file_alloc(storage_);
    bool ok = storage_dir_open(dir, path);
    if (ok) {
        // Each name is read into this fixed 256-byte buffer before it is passed to the callback.
        std::array<char, 256> name;
        FileInfo info{};
        while (storage_dir_read(dir, &info, name.data(), name.size())) {
            // A callback that returns false stops the listing and makes `list_dir` return false.
            if (!callback(name.data(), file_info_is_dir(&info), info.size, context)) {
                ok = false;
                break;
            }
        }
        // The storage reports the normal end of a listing as `FSE_NOT_EXIST`; any other error
        // means the listing failed.
        if (ok) ok = storage_file_get_error(dir) == FSE_NOT_EXIST;
    }
    // The directory handle is freed on every path, including a failed open.
    storage_file_free(dir);
    return ok;
}

}  // namespace toolbox

namespace {

// Shared by the four hash overloads: runs `digest` on a borrowed adapter, reports the handle's
// error, then closes the handle while leaving it allocated for the caller.
template <typename Digest, typename Output>
bool with_file_error(File* file, const char* path, Output& output, FS_Error* file_error,
                     Digest digest) {
    tamo_check(file != nullptr);
    toolbox::StorageFile adapter(file);
    const bool ok = digest(&adapter, path, output);
    // The error is read before `close`, so it reflects the digest's own calls.
    if (file_error != nullptr) *file_error = storage_file_get_error(file);
    // A failed open leaves the path held by the handle; nobody else could open it until the
    // caller frees the handle.
    adapter.close();
    return ok;
}

}  // namespace

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    tamo_check(file != nullptr);
    toolbox::StorageFile adapter(file);
    return crc32_calc_file(&adapter, progress_cb, context);
}

bool md5_calc_file(File* file, const char* path, uint8_t (&output)[kMd5DigestSize],
                   FS_Error* file_error) {
    return with_file_error(file, path, output, file_error,
                           [](ToolboxFile* f, const char* p, uint8_t(&o)[kMd5DigestSize]) {
                               return md5_calc_file(f, p, o);
                           });
}

bool sha256_calc_file(File* file, const char* path, uint8_t (&output)[kSha256DigestSize],
                      FS_Error* file_error) {
    return with_file_error(file, path, output, file_error,
                           [](ToolboxFile* f, const char* p, uint8_t(&o)[kSha256DigestSize]) {
                               return sha256_calc_file(f, p, o);
                           });
}

bool md5_string_calc_file(File* file, const char* path, TamoString* output, FS_Error* file_error) {
    tamo_check(output != nullptr);
    return with_file_error(file, path, *output, file_error,
                           [](ToolboxFile* f, const char* p, TamoString& o) {
                               return md5_string_calc_file(f, p, &o);
                           });
}

bool sha256_string_calc_file(File* file, const char* path, TamoString* output,
                             FS_Error* file_error) {
    tamo_check(output != nullptr);
    return with_file_error(file, path, *output, file_error,
                           [](ToolboxFile* f, const char* p, TamoString& o) {
                               return sha256_string_calc_file(f, p, &o);
                           });
}

TarArchive* tar_archive_alloc(Storage* storage) {
    tamo_check(storage != nullptr);
    // The archive owns this file system, so it lives exactly as long as the archive.
    return tar_archive_alloc_owning(std::make_unique<toolbox::StorageFileSystem>(storage));
}
