// The caller's side of the storage service: each call packs its arguments on the caller's stack,
// posts one message and waits until the storage thread has answered.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "storage_i.h"
#include "toolbox/dir_walk.h"
#include "toolbox/path.h"
#include "toolbox/stream.h"

namespace {

constexpr const char* TAG = "StorageApi";
constexpr size_t kMaxTransfer = 65535;  // the request's count field is 16 bits wide
// Size of the name buffer handed to storage_dir_read during recursive removal, terminator
// included.
constexpr uint16_t kWalkNameSize = 257;
// Size of the buffer copy_file hands to stream_copy_through; each piece read or written costs one
// round trip to the storage thread.
constexpr size_t kCopyPiece = 16384;
// The name an entry moved to another volume has until it is whole.
constexpr const char* kMovingName = "~moving";
constexpr const char* kMovingExtension = ".tmp";

// Indexed directly by the FS_Error value in filesystem_api_error_get_desc, so the order of these
// texts must follow the error values from FSE_OK upward.
constexpr const char* kErrorTexts[] = {
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

// Packs the request into a message on the caller's stack and blocks until the storage thread sets
// bit 1 of the message's event flag. The data and the result stay valid because this frame lives
// until then. A failed queue put is caught by tamo_check rather than reported.
SAReturn send(Storage* storage, StorageCommand command, SAData* data) {
    tamo_check(storage != nullptr);
    SAReturn result{};
    StorageMessage message{tamo_event_flag_alloc(), command, data, &result};
    tamo_check(tamo_message_queue_put(storage->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
    // Waits with no timeout: if the storage thread never answers, the caller stays blocked.
    tamo_event_flag_wait(message.lock, 1, TamoFlagWaitAny, TamoWaitForever);
    tamo_event_flag_free(message.lock);
    return result;
}

// Checks both the handle and its owning storage. Many callers below call it only for these checks
// and ignore the return value.
Storage* storage_of(File* file) {
    tamo_check(file != nullptr);
    tamo_check(file->storage != nullptr);
    return file->storage;
}

SAReturn send_file(File* file, StorageCommand command) {
    SAData data{};
    data.file = file;
    return send(storage_of(file), command, &data);
}

// Used for commands whose only argument is a path. The current thread id travels with the path, as
// in the other path requests, and only the error field of the answer is used.
FS_Error send_path(Storage* storage, StorageCommand command, const char* path) {
    tamo_check(path != nullptr);
    SAData data{};
    data.cpath = {path, tamo_thread_get_current_id()};
    return send(storage, command, &data).error_value;
}

// Pubsub callback for open_waiting. Any file or directory close, on any path, sets bit 1 of the
// flag passed as context; other event types are ignored.
void wake_on_close(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        tamo_event_flag_set(static_cast<TamoEventFlag*>(context), 1);
    }
}

// Repeats `attempt` while the path is open elsewhere, sleeping until some handle is closed.
template <typename Attempt>
bool open_waiting(File* file, Attempt attempt) {
    Storage* storage = storage_of(file);
    TamoEventFlag* closed = tamo_event_flag_alloc();
    // The subscription is made before the first attempt, so a close that lands between a failed
    // attempt and the wait has already set the flag.
    TamoPubSubSubscription* subscription =
        tamo_pubsub_subscribe(storage->pubsub, wake_on_close, closed);
    bool opened;
    while (true) {
        opened = attempt();
        // Only FSE_ALREADY_OPEN is retried; any other failure returns at once. Every close wakes
        // the loop, even one on an unrelated path, so an attempt may fail again and wait for the
        // next close.
        if (opened || file->error_id != FSE_ALREADY_OPEN) break;
        tamo_event_flag_wait(closed, 1, TamoFlagWaitAny, TamoWaitForever);
    }
    tamo_pubsub_unsubscribe(storage->pubsub, subscription);
    tamo_event_flag_free(closed);
    return opened;
}

// Closes whatever the handle has open, so that a new open starts from a closed handle.
void close_if_open(File* file) {
    if (file->type == FileTypeOpenDir) storage_dir_close(file);
    if (file->type == FileTypeOpenFile) storage_file_close(file);
}

// Splits a request of any size into pieces that the 16-bit count field can carry: 100000 bytes go
// as 65535, then 34465. `request` gets the bytes done so far and the piece size, and returns how
// many bytes were moved.
template <typename Request>
size_t transfer(File* file, size_t count, Request request) {
    size_t total = 0;
    while (total < count) {
        const auto chunk = static_cast<uint16_t>(std::min(count - total, kMaxTransfer));
        const uint16_t moved = request(total, chunk);
        total += moved;
        // A handle error or a short piece ends the loop. The total moved so far is returned, so
        // callers compare it with `count` to detect a partial transfer.
        if (file->error_id != FSE_OK || moved < chunk) break;
    }
    return total;
}

// Opens the source before the target, so a missing source leaves no target created.
// FSOM_CREATE_NEW makes an existing target fail instead of being overwritten. The source's error
// takes precedence over the target's.
FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* source = file_stream_alloc(storage);
    Stream* target = file_stream_alloc(storage);
    bool short_copy = false;
    if (file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
        file_stream_open(target, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        // Both streams start at 0. Large pieces: each one costs a request each way.
        const uint64_t size = stream_size(source);
        auto buffer = std::make_unique<uint8_t[]>(kCopyPiece);
        short_copy = stream_copy_through(source, target, size, buffer.get(), kCopyPiece) != size;
    }
    FS_Error error = file_stream_get_error(source);
    if (error == FSE_OK) error = file_stream_get_error(target);
    // A write cut short by a full volume leaves no error on the handle; the copy still failed.
    if (error == FSE_OK && short_copy) error = FSE_DENIED;
    stream_free(source);
    stream_free(target);
    return error;
}

// Creates the top folder first, so an existing target fails with its mkdir error before anything
// is walked. Each walked entry's first strlen(old_path) characters are replaced by new_path:
// copying "/ext/a" to "/ext/b", an entry "/ext/a/x/y.txt" becomes "/ext/b/x/y.txt".
FS_Error copy_directory(Storage* storage, const char* old_path, const char* new_path) {
    if (const FS_Error error = storage_common_mkdir(storage, new_path); error != FSE_OK) {
        return error;
    }
    DirWalk* walker = dir_walk_alloc(storage);
    TamoString* entry = tamo_string_alloc();
    TamoString* target = tamo_string_alloc();
    const size_t prefix = std::strlen(old_path);
    FS_Error error = FSE_OK;
    if (!dir_walk_open(walker, old_path)) {
        error = dir_walk_get_error(walker);
    } else {
        FileInfo info{};
        DirWalkResult result = DirWalkOK;
        // Stops at the first failing mkdir or copy; entries already copied are left in place.
        while (error == FSE_OK && (result = dir_walk_read(walker, entry, &info)) == DirWalkOK) {
            tamo_string_printf(target, "%s%s", new_path, tamo_string_get_cstr(entry) + prefix);
            error =
                file_info_is_dir(&info)
                    ? storage_common_mkdir(storage, tamo_string_get_cstr(target))
                    : copy_file(storage, tamo_string_get_cstr(entry), tamo_string_get_cstr(target));
        }
        // A walker error is reported only when the loop itself met none; a normal end of the walk
        // leaves FSE_OK.
        if (error == FSE_OK && result == DirWalkError) error = dir_walk_get_error(walker);
    }
    tamo_string_free(entry);
    tamo_string_free(target);
    dir_walk_free(walker);
    return error;
}

// True when `inner` names an entry below `outer`: one of its parent folders is `outer`.
bool path_is_inside(Storage* storage, const char* outer, const char* inner) {
    const std::string_view path(inner);
    // The search starts at 1, so a leading separator never ends an empty parent. For "/ext/a/b"
    // the parents compared are "/ext" and "/ext/a". The whole path is compared only if it ends in
    // a separator, so a path does not count as inside itself.
    for (size_t end = path.find_first_of("/\\", 1); end != std::string_view::npos;
         end = path.find_first_of("/\\", end + 1)) {
        const std::string parent(path.substr(0, end));
        if (storage_common_equivalent_path(storage, outer, parent.c_str())) return true;
    }
    return false;
}

// The file system's own rename; FSE_NOT_IMPLEMENTED when the paths are on different volumes.
FS_Error rename_within_volume(Storage* storage, const char* old_path, const char* new_path) {
    SAData data{};
    data.crename = {old_path, new_path, tamo_thread_get_current_id()};
    return send(storage, StorageCommandCommonRename, &data).error_value;
}

// The entry is copied under a free name beside the target first, and the target is replaced only
// once the copy is whole: a failure leaves both the source and the target as they were.
FS_Error move_across_volumes(Storage* storage, const char* old_path, const char* new_path) {
    // The temporary entry lives in the target's folder, so the final rename stays on the target's
    // volume. storage_get_next_filename picks the first free name among "~moving.tmp",
    // "~moving1.tmp", "~moving2.tmp" and so on.
    TamoString* folder = tamo_string_alloc();
    TamoString* name = tamo_string_alloc();
    path_extract_dirname(new_path, folder);
    storage_get_next_filename(storage, tamo_string_get_cstr(folder), kMovingName, kMovingExtension,
                              name, UINT8_MAX);
    TamoString* moving_path = tamo_string_alloc_printf(
        "%s/%s%s", tamo_string_get_cstr(folder), tamo_string_get_cstr(name), kMovingExtension);
    const char* moving = tamo_string_get_cstr(moving_path);
    FS_Error error = storage_common_copy(storage, old_path, moving);
    // Calls rename_within_volume directly rather than storage_common_rename, since the copy and
    // the target are now on the same volume.
    if (error == FSE_OK) error = rename_within_volume(storage, moving, new_path);
    if (error != FSE_OK) {
        storage_simply_remove_recursive(storage, moving);
    } else if (!storage_simply_remove_recursive(storage, old_path)) {
        error = FSE_INTERNAL;
    }
    tamo_string_free(moving_path);
    tamo_string_free(name);
    tamo_string_free(folder);
    return error;
}

}  // namespace

// ---- texts -------------------------------------------------------------------------------------

const char* filesystem_api_error_get_desc(FS_Error error) {
    // Values past the end of the table get "unknown error".
    return error < std::size(kErrorTexts) ? kErrorTexts[error] : "unknown error";
}

const char* storage_error_get_desc(FS_Error error) {
    return filesystem_api_error_get_desc(error);
}

bool file_info_is_dir(const FileInfo* info) {
    tamo_check(info != nullptr);
    return (info->flags & FSF_DIRECTORY) != 0;
}

const char* sd_api_get_fs_type_text(SDFsType type) {
    switch (type) {
        case FST_FAT12:
            return "FAT12";
        case FST_FAT16:
            return "FAT16";
        case FST_FAT32:
            return "FAT32";
        case FST_EXFAT:
            return "EXFAT";
        default:
            return "UNKNOWN";
    }
}

// ---- handles -----------------------------------------------------------------------------------

File* storage_file_alloc(Storage* storage) {
    tamo_check(storage != nullptr);
    // The value-initialised handle has no error. Every File must be released with
    // storage_file_free, which also closes it.
    File* file = new File{};
    file->storage = storage;
    TAMO_LOG_T(TAG, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

// Closes an open file or directory first, so a handle freed while open still sends its close
// request to the storage thread.
void storage_file_free(File* file) {
    storage_of(file);
    close_if_open(file);
    TAMO_LOG_T(TAG, "File/Dir %p free", static_cast<void*>(file));
    delete file;
}

bool storage_file_is_open(File* file) {
    tamo_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    tamo_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    tamo_check(file != nullptr);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

TamoPubSub* storage_get_pubsub(Storage* storage) {
    tamo_check(storage != nullptr);
    return storage->pubsub;
}

// ---- files -------------------------------------------------------------------------------------

namespace {

// Both public file opens end here. `wait` chooses between retrying while the path is open
// elsewhere and failing once with FSE_ALREADY_OPEN. Any earlier open on the handle is closed
// first.
bool file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode,
               bool wait) {
    tamo_check(path != nullptr);
    storage_of(file);
    close_if_open(file);
    auto attempt = [&] {
        SAData data{};
        data.fopen = {file, path, access_mode, open_mode, tamo_thread_get_current_id()};
        // The type is set before the request, on every attempt. Even a failed open therefore
        // leaves the handle marked as an open file, and close_if_open on the next open or free
        // sends a close for it.
        file->type = FileTypeOpenFile;
        return send(file->storage, StorageCommandFileOpen, &data).bool_value;
    };
    const bool opened = wait ? open_waiting(file, attempt) : attempt();
    TAMO_LOG_T(TAG, "File %p - %p open (%s)", static_cast<void*>(file),
               static_cast<void*>(file->storage), path);
    return opened;
}

}  // namespace

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    return file_open(file, path, access_mode, open_mode, true);
}

bool storage_file_try_open(File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    return file_open(file, path, access_mode, open_mode, false);
}

// The handle is marked closed whatever the storage thread answers, so storage_file_free does not
// send the close again.
bool storage_file_close(File* file) {
    const bool closed = send_file(file, StorageCommandFileClose).bool_value;
    TAMO_LOG_T(TAG, "File %p - %p closed", static_cast<void*>(file),
               static_cast<void*>(file->storage));
    file->type = FileTypeClosed;
    return closed;
}

// A zero count returns without any request and leaves the handle's error unchanged. Larger counts
// go through transfer in pieces. Getting fewer bytes than asked means end of file or an error;
// storage_file_get_error tells them apart.
size_t storage_file_read(File* file, void* buffer, size_t count) {
    storage_of(file);
    if (count == 0) return 0;
    return transfer(file, count, [&](size_t done, uint16_t chunk) {
        SAData data{};
        data.fread = {file, static_cast<uint8_t*>(buffer) + done, chunk};
        return send(file->storage, StorageCommandFileRead, &data).uint16_value;
    });
}

// Uses the same piecing as storage_file_read. A short total with no error on the handle still
// means not everything was written, which copy_file checks for.
size_t storage_file_write(File* file, const void* buffer, size_t count) {
    storage_of(file);
    if (count == 0) return 0;
    return transfer(file, count, [&](size_t done, uint16_t chunk) {
        SAData data{};
        data.fwrite = {file, static_cast<const uint8_t*>(buffer) + done, chunk};
        return send(file->storage, StorageCommandFileWrite, &data).uint16_value;
    });
}

// `offset` is unsigned, so a move relative to the current position can only go forward.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    SAData data{};
    data.fseek = {file, offset, from_start};
    return send(storage_of(file), StorageCommandFileSeek, &data).bool_value;
}

uint64_t storage_file_tell(File* file) {
    return send_file(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return send_file(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return send_file(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_sync(File* file) {
    return send_file(file, StorageCommandFileSync).bool_value;
}

bool storage_file_eof(File* file) {
    return send_file(file, StorageCommandFileEof).bool_value;
}

// ---- directories -------------------------------------------------------------------------------

bool storage_dir_open(File* file, const char* path) {
    tamo_check(path != nullptr);
    storage_of(file);
    close_if_open(file);
    const bool opened = open_waiting(file, [&] {
        SAData data{};
        data.dopen = {file, path, tamo_thread_get_current_id()};
        file->type = FileTypeOpenDir;
        return send(file->storage, StorageCommandDirOpen, &data).bool_value;
    });
    TAMO_LOG_T(TAG, "Dir %p - %p open (%s)", static_cast<void*>(file),
               static_cast<void*>(file->storage), path);
    return opened;
}

// The handle is marked closed whatever the answer, the same as for files.
bool storage_dir_close(File* file) {
    const bool closed = send_file(file, StorageCommandDirClose).bool_value;
    file->type = FileTypeClosed;
    return closed;
}

bool storage_dir_read(File* file, FileInfo* info, char* name, uint16_t name_length) {
    SAData data{};
    data.dread = {file, info, name, name_length};
    return send(storage_of(file), StorageCommandDirRead, &data).bool_value;
}

// ---- paths -------------------------------------------------------------------------------------

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* info) {
    tamo_check(path != nullptr);
    SAData data{};
    data.cstat = {path, info, tamo_thread_get_current_id()};
    return send(storage, StorageCommandCommonStat, &data).error_value;
}

// A null FileInfo asks only whether the entry exists; no details are filled in.
bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// Returns false both when the path is missing and when it names a folder.
bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info{};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    tamo_check(path != nullptr && timestamp != nullptr);
    SAData data{};
    data.ctimestamp = {path, timestamp, tamo_thread_get_current_id()};
    return send(storage, StorageCommandCommonTimestamp, &data).error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonRemove, path);
}

// A path that was already gone also counts as removed.
bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

// A plain remove is tried first; it succeeds for a file, an empty folder or a missing path.
// Otherwise one handle and a current path walk the tree. The walk descends into the first
// subfolder it reads and removes files as it meets them. When a folder reads empty, it removes
// that folder and steps back to the parent by cutting at the last '/'.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    tamo_check(storage != nullptr && path != nullptr);
    if (storage_simply_remove(storage, path)) return true;

    File* dir = storage_file_alloc(storage);
    auto name = std::make_unique<char[]>(kWalkNameSize);
    TamoString* current = tamo_string_alloc_set_str(path);
    TamoString* entry = tamo_string_alloc();
    bool removed = false;
    bool walking = true;
    while (walking) {
        if (!storage_dir_open(dir, tamo_string_get_cstr(current))) break;
        bool descended = false;
        FileInfo info{};
        while (storage_dir_read(dir, &info, name.get(), kWalkNameSize)) {
            tamo_string_printf(entry, "%s/%s", tamo_string_get_cstr(current), name.get());
            if (file_info_is_dir(&info)) {
                tamo_string_set(current, entry);
                descended = true;
                // Descends at once, leaving the rest of this folder for when the walk comes back
                // up.
                break;
            }
            if (storage_common_remove(storage, tamo_string_get_cstr(entry)) != FSE_OK) {
                walking = false;
                break;
            }
        }
        // Closed before the next open reuses the handle. Reading a folder again starts from its
        // beginning, where entries already removed no longer appear.
        storage_dir_close(dir);
        if (!walking || descended) continue;
        // Nothing left below the current folder: remove it and go back up.
        if (storage_common_remove(storage, tamo_string_get_cstr(current)) != FSE_OK) break;
        // Compared as plain text with the caller's path, so the walk ends once the folder it
        // started at has been removed.
        if (tamo_string_equal_str(current, path)) {
            removed = true;
            break;
        }
        // For "/ext/a/b" this leaves "/ext/a".
        tamo_string_left(current, tamo_string_search_rchar(current, '/', 0));
    }
    tamo_string_free(entry);
    tamo_string_free(current);
    storage_file_free(dir);
    return removed;
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandCommonMkDir, path);
}

// An existing entry also counts as success.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    tamo_check(old_path != nullptr && new_path != nullptr);
    FileInfo info{};
    // The stat both checks that the source exists and tells a file from a folder.
    if (const FS_Error error = storage_common_stat(storage, old_path, &info); error != FSE_OK) {
        return error;
    }
    // The target's open would wait for the source's handle, held by this very copy, for ever.
    if (storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
    if (!file_info_is_dir(&info)) return copy_file(storage, old_path, new_path);
    // A copy inside the folder itself would be walked and copied again without end (and a rename,
    // which removes the old folder after copying, would take the copy with it).
    if (path_is_inside(storage, old_path, new_path)) return FSE_INVALID_NAME;
    return copy_directory(storage, old_path, new_path);
}

// All checks run before any change. A missing source gives FSE_INVALID_NAME. A folder may not move
// onto an existing file, onto itself or into itself. A file renamed to an equivalent spelling of
// its own path succeeds without a request.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    tamo_check(old_path != nullptr && new_path != nullptr);
    FileInfo info{};
    if (storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    const bool same = storage_common_equivalent_path(storage, old_path, new_path);
    if (file_info_is_dir(&info)) {
        if (storage_file_exists(storage, new_path) || same ||
            path_is_inside(storage, old_path, new_path)) {
            return FSE_INVALID_NAME;
        }
    } else if (same) {
        return FSE_OK;
    }
    const FS_Error error = rename_within_volume(storage, old_path, new_path);
    // FSE_NOT_IMPLEMENTED from the file system's rename means the paths are on different volumes,
    // so the entry is copied and the source removed instead.
    return error == FSE_NOT_IMPLEMENTED ? move_across_volumes(storage, old_path, new_path) : error;
}

FS_Error storage_common_fs_info(Storage* storage, const char* path, uint64_t* total_space,
                                uint64_t* free_space, bool* read_only) {
    tamo_check(path != nullptr);
    SAData data{};
    data.cfsinfo = {path, total_space, free_space, read_only, tamo_thread_get_current_id()};
    return send(storage, StorageCommandCommonFSInfo, &data).error_value;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    tamo_check(path1 != nullptr && path2 != nullptr);
    SAData data{};
    data.cequivpath = {path1, path2, false, tamo_thread_get_current_id()};
    return send(storage, StorageCommandCommonEquivalentPath, &data).bool_value;
}

// Tries `filename`, then filename1, filename2 and so on, each with the extension, until no entry
// exists. With log.txt and log1.txt present, `nextfilename` becomes "log2". The result carries no
// extension; when there is no clash it is `filename` itself.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, TamoString* nextfilename,
                               uint8_t max_length) {
    tamo_check(dirname != nullptr && filename != nullptr && fileextension != nullptr &&
               nextfilename != nullptr);
    TamoString* probe = tamo_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    while (storage_common_exists(storage, tamo_string_get_cstr(probe))) {
        ++number;
        tamo_string_printf(probe, "%s/%s%u%s", dirname, filename, unsigned{number}, fileextension);
    }
    tamo_string_free(probe);
    if (number > 0 && std::strlen(filename) < max_length) {
        tamo_string_printf(nextfilename, "%s%u", filename, unsigned{number});
    } else {
        tamo_string_set_str(nextfilename, filename);
    }
}

// ---- volumes -----------------------------------------------------------------------------------

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDFormat, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    tamo_check(path != nullptr && info != nullptr);
    SAData data{};
    data.sdinfo = {path, info, tamo_thread_get_current_id()};
    return send(storage, StorageCommandSDInfo, &data).error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return send_path(storage, StorageCommandSDStatus, path);
}

// Waits for the storage thread's answer but returns nothing from it.
void storage_backup_set_readonly(Storage* storage, bool read_only) {
    SAData data{};
    data.read_only = read_only;
    send(storage, StorageCommandBackupReadOnly, &data);
}
