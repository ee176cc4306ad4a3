// The storage thread: start-up of the volumes, then one request at a time from the queue.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "hal/tamo_hal_rtc.h"
#include "storage/storage_posix.h"
#include "storage_ext.h"
#include "storage_i.h"

namespace {

// Prefix of the log lines written by mount_volumes.
constexpr const char* TAG = "Storage";
// At most eight requests wait in the queue at once; each is stored there as a whole
// StorageMessage.
constexpr uint32_t kQueueLength = 8;
// Space reserved up front in both scratch path strings, path_aliased and path_storage, which every
// request reuses.
constexpr size_t kScratchReserve = 256;
// A backup partition this big comes from an old partition table.
constexpr uint64_t kBackupTooBig = 513ull << 20;
// Names tried for a replaced file moved aside during a rename.
constexpr unsigned kMaxAsideNames = 100;

// Indexed by StorageData::status; storage_data_status_text answers "unknown" for any status past
// these six texts.
constexpr const char* kStatusTexts[] = {
    "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal"};

// Given to each handle as it is recorded, then incremented; only the storage thread touches it, so
// it needs no lock, and as an unsigned 32-bit value it wraps to 0 after 2^32 opens.
uint32_t next_file_id = 1;

// ---- paths -----------------------------------------------------------------------------------

bool command_creates_folders(StorageCommand command) {
    // Only opening, making a folder and resolving a path create the app folder; stat, remove,
    // rename and the other queries resolve "/data" without creating anything.
    return command == StorageCommandFileOpen || command == StorageCommandDirOpen ||
           command == StorageCommandCommonMkDir || command == StorageCommandCommonResolvePath;
}

// The calling application's folder below "/ext/apps_data", made on first use (errors ignored:
// the request itself then reports what is wrong).
void create_app_data_folder(Storage* storage, const char* appid) {
    // The app folders live only on "/ext"; with that volume not mounted nothing is tried.
    StorageData* ext = &storage->storage[ST_EXT];
    if (ext->status != StorageStatusOK) return;
    TamoString* folder =
        tamo_string_alloc_printf("%sapps_data/%s", ext->fs_api->storage.prefix(ext), appid);
    // A null info makes stat a pure existence check. The parent is made before the child because
    // the child's mkdir needs it; both results are ignored, so an existing parent is no problem.
    if (ext->fs_api->common.stat(ext, tamo_string_get_cstr(folder), nullptr) != FSE_OK) {
        TamoString* parent =
            tamo_string_alloc_printf("%sapps_data", ext->fs_api->storage.prefix(ext));
        ext->fs_api->common.mkdir(ext, tamo_string_get_cstr(parent));
        ext->fs_api->common.mkdir(ext, tamo_string_get_cstr(folder));
        tamo_string_free(parent);
    }
    tamo_string_free(folder);
}

// Replaces "/data" and "/assets" at the start of `path` by the calling application's folders.
void resolve_aliases(Storage* storage, TamoString* path, TamoThreadId thread_id,
                     bool create_folders) {
    // The app id comes from the thread that sent the request, so the same "/data" text names a
    // different folder for each application.
    const char* appid = tamo_thread_get_appid(thread_id);
    if (tamo_string_start_with_str(path, "/data")) {
        TamoString* folder = tamo_string_alloc_printf("/ext/apps_data/%s", appid);
        // Example: "/data/config.json" from app "clock" becomes
        // "/ext/apps_data/clock/config.json"; 5 is the length of "/data".
        tamo_string_replace_at(path, 0, 5, tamo_string_get_cstr(folder));
        tamo_string_free(folder);
        // The folder is made from its own back-end path, after `path` is rewritten; `path` itself
        // is not touched again.
        if (create_folders) create_app_data_folder(storage, appid);
    } else if (tamo_string_start_with_str(path, "/assets")) {
        TamoString* folder = tamo_string_alloc_printf("/ext/apps_assets/%s", appid);
        // 7 is the length of "/assets"; unlike "/data", the assets folder is never created.
        tamo_string_replace_at(path, 0, 7, tamo_string_get_cstr(folder));
        tamo_string_free(folder);
    }
}

StorageType volume_of(const TamoString* path) {
    // A fifth character other than '/' means another name, so "/extra" gives ST_MAX while "/ext"
    // and "/ext/x" pass. The comparison below is exact text, so "/EXT" is no volume.
    if (tamo_string_size(path) > 4 && tamo_string_get_char(path, 4) != '/') return ST_MAX;
    const char* text = tamo_string_get_cstr(path);
    if (std::strncmp(text, "/ext", 4) == 0) return ST_EXT;
    if (std::strncmp(text, "/bkp", 4) == 0) return ST_BKP;
    return ST_MAX;
}

// Puts the back end's prefix in place of the four-character volume name and keeps the rest,
// leading slash included: "/ext/a.txt" becomes the prefix followed by "/a.txt".
void build_storage_path(Storage* storage, StorageType type) {
    if (type != ST_BKP && type != ST_EXT) tamo_crash("Invalid storage type");
    StorageData* data = &storage->storage[type];
    tamo_string_set_str(storage->path_storage, data->fs_api->storage.prefix(data));
    tamo_string_cat_str(storage->path_storage, tamo_string_get_cstr(storage->path_aliased) + 4);
}

// Resolves `path` of a request into the scratch strings; the volume, or an error.
FS_Error resolve(Storage* storage, StorageCommand command, const char* path, TamoThreadId thread_id,
                 StorageData*& volume, bool require_ready = true) {
    // Steps in order: aliases, volume, ready check, back-end path. Both results stay in the
    // scratch strings only until the next resolve overwrites them, so a caller needing two paths
    // must copy the first.
    tamo_check(path != nullptr);
    tamo_string_set_str(storage->path_aliased, path);
    resolve_aliases(storage, storage->path_aliased, thread_id, command_creates_folders(command));
    const StorageType type = volume_of(storage->path_aliased);
    if (type == ST_MAX) return FSE_INVALID_NAME;
    volume = &storage->storage[type];
    // Mount passes require_ready false, since its volume is not mounted yet.
    if (require_ready && volume->status != StorageStatusOK) return FSE_NOT_READY;
    build_storage_path(storage, type);
    return FSE_OK;
}

// ---- open-entry list -------------------------------------------------------------------------

// Compared as the volume reads names, so that every spelling of an open entry is held back, not
// only the one it was opened with. With `or_below`, entries inside the folder `path` count too.
bool path_already_open(const TamoString* path, StorageData* volume, bool or_below = false) {
    // The back end's comparison is used, so it follows how the volume reads names (letter case
    // ignored), not exact text.
    const auto same = [&](const char* open_path) {
        return volume->fs_api->common.equivalent_path(open_path, tamo_string_get_cstr(path));
    };
    return std::any_of(volume->files.begin(), volume->files.end(), [&](const StorageFile& entry) {
        const std::string_view open_path(tamo_string_get_cstr(entry.path));
        if (same(open_path.data())) return true;
        // With or_below, every ancestor of an open path is compared too. For an open
        // "/ext/a/b/c.txt" these are "/ext", "/ext/a" and "/ext/a/b"; starting the search at index
        // 1 skips the leading slash.
        for (size_t end = open_path.find('/', 1); or_below && end != std::string_view::npos;
             end = open_path.find('/', end + 1)) {
            // The substring is copied because a string_view piece is not zero-terminated.
            if (same(std::string(open_path.substr(0, end)).c_str())) return true;
        }
        return false;
    });
}

void add_file_record(File* file, const TamoString* path, StorageData* volume) {
    file->file_id = next_file_id++;
    // The aliased path is stored, so path_already_open compares aliased paths on both sides.
    // file_data starts null until the back end sets it through storage_set_storage_file_data.
    volume->files.push_front(StorageFile{file, nullptr, tamo_string_alloc_set(path)});
}

// Removes the first entry for `file` and frees its path copy; a handle with no entry leaves the
// list unchanged.
void remove_file_record(File* file, StorageData* volume) {
    for (auto entry = volume->files.begin(); entry != volume->files.end(); ++entry) {
        if (entry->file != file) continue;
        tamo_string_free(entry->path);
        volume->files.erase(entry);
        return;
    }
}

// The volume whose list holds `file`, or null with FSE_INVALID_PARAMETER in the handle.
StorageData* volume_of_file(Storage* storage, File* file) {
    // Searches both volumes; a handle in neither list (closed, or never opened) is reported as an
    // invalid parameter.
    for (StorageData& volume : storage->storage) {
        if (storage_get_file(file, &volume) != nullptr) return &volume;
    }
    file->error_id = FSE_INVALID_PARAMETER;
    file->internal_error_id = 0;
    return nullptr;
}

// True, with FSE_DENIED recorded in the handle, when the volume is write-protected; the caller
// then skips the back end.
bool denied_on_read_only(StorageData* volume, File* file) {
    if (!volume->read_only) return false;
    file->error_id = FSE_DENIED;
    file->internal_error_id = 0;
    return true;
}

// Opens that can create, empty or extend a file change the volume.
bool open_changes_volume(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Example: FSAM_READ with FSOM_OPEN_EXISTING gives false, while FSAM_READ with
    // FSOM_OPEN_ALWAYS gives true, because that open may create the file.
    return (access_mode & FSAM_WRITE) || (open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND |
                                                       FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS));
}

// ---- commands --------------------------------------------------------------------------------

bool serve_open(Storage* storage, StorageCommand command, File* file, const char* path,
                TamoThreadId thread_id, bool changes_volume, const auto& back_end_open) {
    StorageData* volume = nullptr;
    FS_Error error = resolve(storage, command, path, thread_id, volume);
    // This service does not wait: a path already open returns FSE_ALREADY_OPEN at once.
    if (error == FSE_OK && path_already_open(storage->path_aliased, volume)) {
        error = FSE_ALREADY_OPEN;
    }
    // Checks run in order: name and readiness, then already open, then write protection; the first
    // failure is the one reported.
    if (error == FSE_OK && changes_volume && volume->read_only) error = FSE_DENIED;
    // On any of these errors no entry is added, so the handle stays out of the open lists.
    if (error != FSE_OK) {
        file->error_id = error;
        file->internal_error_id = 0;
        return false;
    }
    // The volume's change time is set before the back end runs, so a failed open still moves it.
    if (changes_volume) volume->timestamp = storage_clock_timestamp();
    // The entry is added before the back-end open and stays after a failed open; this is why such
    // a handle still counts as open and must be closed.
    add_file_record(file, storage->path_aliased, volume);
    return back_end_open(volume, tamo_string_get_cstr(storage->path_storage));
}

// The entry is removed and the event published even when the back end's close fails, so the handle
// is closed whatever the result.
bool serve_close(Storage* storage, File* file, bool directory) {
    StorageData* volume = volume_of_file(storage, file);
    if (volume == nullptr) return false;
    const bool result = directory ? volume->fs_api->dir.close(volume, file)
                                  : volume->fs_api->file.close(volume, file);
    remove_file_record(file, volume);
    // The entry is already gone when subscribers run, so a callback may open the same path again.
    const StorageEvent event{directory ? StorageEventTypeDirClose : StorageEventTypeFileClose};
    tamo_pubsub_publish(storage->pubsub, &event);
    return result;
}

void serve_path_command(Storage* storage, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* result = message->return_data;
    const StorageCommand command = message->command;
    StorageData* volume = nullptr;

    // Partitioning covers the whole card, so resolve is skipped. Both volumes must be writable,
    // and both change times move whatever the result.
    if (command == StorageCommandSDMakePartitions) {
        // The whole card: no alias and no volume.
        if (std::strcmp(data->cpath.path, "/") != 0) {
            result->error_value = FSE_INVALID_NAME;
        } else if (storage->storage[ST_BKP].read_only || storage->storage[ST_EXT].read_only) {
            result->error_value = FSE_DENIED;
        } else {
            result->error_value = storage_ext_mk_partititons();
            storage->storage[ST_BKP].timestamp = storage_clock_timestamp();
            storage->storage[ST_EXT].timestamp = storage->storage[ST_BKP].timestamp;
        }
        return;
    }

    // A volume that is not mounted can still be mounted.
    const bool require_ready = command != StorageCommandSDMount;
    // Each request type keeps its path and thread in a different union member; every command not
    // listed here uses cpath.
    const char* path = command == StorageCommandCommonTimestamp ? data->ctimestamp.path
                       : command == StorageCommandCommonStat    ? data->cstat.path
                       : command == StorageCommandCommonFSInfo  ? data->cfsinfo.fs_path
                       : command == StorageCommandSDInfo        ? data->sdinfo.fs_path
                                                                : data->cpath.path;
    const TamoThreadId thread_id = command == StorageCommandCommonTimestamp
                                       ? data->ctimestamp.thread_id
                                   : command == StorageCommandCommonStat   ? data->cstat.thread_id
                                   : command == StorageCommandCommonFSInfo ? data->cfsinfo.thread_id
                                   : command == StorageCommandSDInfo       ? data->sdinfo.thread_id
                                                                           : data->cpath.thread_id;
    FS_Error error = resolve(storage, command, path, thread_id, volume, require_ready);
    if (error != FSE_OK) {
        result->error_value = error;
        return;
    }
    const FS_Api& api = *volume->fs_api;
    const char* storage_path = tamo_string_get_cstr(storage->path_storage);
    switch (command) {
        case StorageCommandCommonTimestamp:
            *data->ctimestamp.timestamp = volume->timestamp;
            break;
        case StorageCommandCommonStat:
            error = api.common.stat(volume, storage_path, data->cstat.fileinfo);
            break;
        case StorageCommandCommonRemove:
            // Only the path itself is checked against open entries, not entries below it.
            if (path_already_open(storage->path_aliased, volume)) {
                error = FSE_ALREADY_OPEN;
            } else if (volume->read_only) {
                error = FSE_DENIED;
            } else {
                volume->timestamp = storage_clock_timestamp();
                error = api.common.remove(volume, storage_path);
            }
            break;
        case StorageCommandCommonMkDir:
            if (volume->read_only) {
                error = FSE_DENIED;
            } else {
                volume->timestamp = storage_clock_timestamp();
                error = api.common.mkdir(volume, storage_path);
            }
            break;
        case StorageCommandCommonFSInfo:
            // Filled before fs_info runs, so it is set even when fs_info fails.
            if (data->cfsinfo.read_only != nullptr) *data->cfsinfo.read_only = volume->read_only;
            error = api.common.fs_info(volume, storage_path, data->cfsinfo.total_space,
                                       data->cfsinfo.free_space);
            break;
        case StorageCommandSDFormat:
            if (volume->read_only) {
                error = FSE_DENIED;
            } else {
                error = api.storage.format(volume);
                volume->timestamp = storage_clock_timestamp();
            }
            break;
        case StorageCommandSDInfo:
            error = api.storage.info(volume, data->sdinfo.info);
            volume->timestamp = storage_clock_timestamp();
            break;
        // The ready check in resolve already answered FSE_NOT_READY for an unmounted volume, so
        // reaching here means FSE_OK.
        case StorageCommandSDStatus:
            break;
        case StorageCommandSDMount:
        case StorageCommandSDUnmount:
            // A write-protected volume can be neither mounted nor unmounted, so "/bkp" stays as it
            // is until unlocked.
            if (volume->read_only) {
                error = FSE_DENIED;
            } else {
                error = command == StorageCommandSDMount ? api.storage.mount(volume)
                                                         : api.storage.unmount(volume);
                volume->timestamp = storage_clock_timestamp();
            }
            break;
        default:
            // Every command that reaches here must be listed above.
            tamo_crash("Unknown storage command");
    }
    result->error_value = error;
}

// A free name for an entry beside `path` (a back-end path), or an empty text.
std::string free_name_beside(StorageData* volume, std::string_view path) {
    // Keeps everything up to the last '/' or '\'. With neither present, npos + 1 wraps to 0 and
    // the folder is empty. Example: "/x/a.txt" tries "/x/~replaced0.tmp".
    const std::string folder(path.substr(0, path.find_last_of("/\\") + 1));
    // Tries ~replaced0.tmp through ~replaced99.tmp. Only FSE_NOT_EXIST counts as free; any other
    // stat result skips that number.
    for (unsigned number = 0; number < kMaxAsideNames; ++number) {
        std::string name = folder + "~replaced" + std::to_string(number) + ".tmp";
        if (volume->fs_api->common.stat(volume, name.c_str(), nullptr) == FSE_NOT_EXIST)
            return name;
    }
    return {};
}

// Renames within one volume. A file that replaces a file first moves the old target aside and
// removes it only once the rename succeeded, so that a failure leaves both as they were.
FS_Error rename_replacing(StorageData* volume, const char* old_path, const char* new_path) {
    const FS_Api& api = *volume->fs_api;
    FileInfo source{};
    FileInfo target{};
    if (const FS_Error error = api.common.stat(volume, old_path, &source); error != FSE_OK) {
        return error;
    }
    // A plain back-end rename handles a missing target (any stat failure), a directory on either
    // side, and a target that is the source itself, such as a change of letter case.
    if (api.common.stat(volume, new_path, &target) != FSE_OK || file_info_is_dir(&source) ||
        file_info_is_dir(&target) || api.common.equivalent_path(old_path, new_path)) {
        return api.common.rename(volume, old_path, new_path);
    }
    // Three steps: the old target moves aside, the source moves into place, then the aside copy is
    // removed. An empty name means all 100 were taken.
    const std::string aside = free_name_beside(volume, new_path);
    if (aside.empty()) return FSE_INTERNAL;
    if (const FS_Error error = api.common.rename(volume, new_path, aside.c_str());
        error != FSE_OK) {
        return error;
    }
    if (const FS_Error error = api.common.rename(volume, old_path, new_path); error != FSE_OK) {
        // Puts the old target back; the result of that rename is not checked.
        api.common.rename(volume, aside.c_str(), new_path);
        return error;
    }
    // A failed removal is ignored and leaves the ~replaced file behind.
    api.common.remove(volume, aside.c_str());
    return FSE_OK;
}

FS_Error serve_rename(Storage* storage, const SACommonRename& request) {
    StorageData* volume = nullptr;
    if (const FS_Error error = resolve(storage, StorageCommandCommonRename, request.old_path,
                                       request.thread_id, volume);
        error != FSE_OK) {
        return error;
    }
    // Copied because resolving the new path overwrites both scratch strings.
    TamoString* old_aliased = tamo_string_alloc_set(storage->path_aliased);
    TamoString* old_storage = tamo_string_alloc_set(storage->path_storage);
    StorageData* target_volume = nullptr;
    FS_Error error = resolve(storage, StorageCommandCommonRename, request.new_path,
                             request.thread_id, target_volume);
    // Different volumes give FSE_NOT_IMPLEMENTED here.
    if (error == FSE_OK && target_volume != volume) error = FSE_NOT_IMPLEMENTED;
    if (error == FSE_OK && volume->read_only) error = FSE_DENIED;
    // The source is checked with or_below, so a folder is held back while anything inside it is
    // open; the target is checked only as itself.
    if (error == FSE_OK && (path_already_open(old_aliased, volume, true) ||
                            path_already_open(storage->path_aliased, volume))) {
        error = FSE_ALREADY_OPEN;
    }
    if (error == FSE_OK) {
        // Set before the rename, so it moves even when the rename fails.
        volume->timestamp = storage_clock_timestamp();
        error = rename_replacing(volume, tamo_string_get_cstr(old_storage),
                                 tamo_string_get_cstr(storage->path_storage));
    }
    tamo_string_free(old_aliased);
    tamo_string_free(old_storage);
    return error;
}

bool equivalent_paths(Storage* storage, const SAEquivalentPath& request) {
    TamoString* first = tamo_string_alloc_set_str(request.path1);
    TamoString* second = tamo_string_alloc_set_str(request.path2);
    bool equivalent = false;
    for (TamoString* path : {first, second}) {
        // Trailing slashes go first, so "/ext/" compares as "/ext"; resolving aliases here never
        // creates folders.
        while (tamo_string_end_with_str(path, "/"))
            tamo_string_left(path, tamo_string_size(path) - 1);
        resolve_aliases(storage, path, request.thread_id, false);
    }
    const StorageType type = volume_of(first);
    // Paths on different volumes, or naming no volume, are never equivalent.
    if (type != ST_MAX && type == volume_of(second)) {
        StorageData* volume = &storage->storage[type];
        // Example: first "/ext/a/b" and second "/ext/a": first is cut to "/ext/a", so the test
        // asks whether first lies inside second. The cut is decided by length and position, so
        // "/ext/A/b" against "/ext/a" also matches.
        if (request.check_subdir && tamo_string_size(second) < tamo_string_size(first) &&
            tamo_string_get_char(first, tamo_string_size(second)) == '/') {
            // Is the first path inside the second?
            tamo_string_left(first, tamo_string_size(second));
        }
        equivalent = volume->fs_api->common.equivalent_path(tamo_string_get_cstr(first),
                                                            tamo_string_get_cstr(second));
    }
    tamo_string_free(first);
    tamo_string_free(second);
    return equivalent;
}

void serve(Storage* storage, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* result = message->return_data;
    switch (message->command) {
        case StorageCommandFileOpen: {
            const SAFileOpen& request = data->fopen;
            // The lambda holds the request by reference; serve_open calls it at once, while the
            // request is still alive.
            result->bool_value = serve_open(
                storage, message->command, request.file, request.path, request.thread_id,
                open_changes_volume(request.access_mode, request.open_mode),
                [&](StorageData* volume, const char* path) {
                    return volume->fs_api->file.open(volume, request.file, path,
                                                     request.access_mode, request.open_mode);
                });
            break;
        }
        case StorageCommandDirOpen: {
            const SADirOpen& request = data->dopen;
            result->bool_value =
                serve_open(storage, message->command, request.file, request.path, request.thread_id,
                           false, [&](StorageData* volume, const char* path) {
                               return volume->fs_api->dir.open(volume, request.file, path);
                           });
            break;
        }
        case StorageCommandFileClose:
        case StorageCommandDirClose:
            result->bool_value =
                serve_close(storage, data->file, message->command == StorageCommandDirClose);
            break;
        case StorageCommandFileRead: {
            StorageData* volume = volume_of_file(storage, data->fread.file);
            // A single request moves at most 65535 bytes, so the count fits the 16-bit result.
            result->uint16_value =
                volume == nullptr
                    ? 0
                    : volume->fs_api->file.read(volume, data->fread.file, data->fread.buffer,
                                                data->fread.bytes_to_read);
            break;
        }
        case StorageCommandFileWrite: {
            File* file = data->fwrite.file;
            StorageData* volume = volume_of_file(storage, file);
            // Starts at 0, so an unknown handle or a write-protected volume reports no bytes
            // written.
            result->uint16_value = 0;
            if (volume != nullptr && !denied_on_read_only(volume, file)) {
                volume->timestamp = storage_clock_timestamp();
                result->uint16_value = volume->fs_api->file.write(volume, file, data->fwrite.buffer,
                                                                  data->fwrite.bytes_to_write);
            }
            break;
        }
        case StorageCommandFileSeek: {
            StorageData* volume = volume_of_file(storage, data->fseek.file);
            result->bool_value =
                volume != nullptr &&
                volume->fs_api->file.seek(volume, data->fseek.file, data->fseek.offset,
                                          data->fseek.from_start);
            break;
        }
        case StorageCommandFileTell:
        case StorageCommandFileSize: {
            StorageData* volume = volume_of_file(storage, data->file);
            result->uint64_value = 0;
            if (volume != nullptr) {
                result->uint64_value = message->command == StorageCommandFileTell
                                           ? volume->fs_api->file.tell(volume, data->file)
                                           : volume->fs_api->file.size(volume, data->file);
            }
            break;
        }
        case StorageCommandFileTruncate:
        case StorageCommandFileSync: {
            File* file = data->file;
            StorageData* volume = volume_of_file(storage, file);
            result->bool_value = false;
            // Sync, too, is refused on a write-protected volume, though only truncate moves the
            // change time.
            if (volume != nullptr && !denied_on_read_only(volume, file)) {
                if (message->command == StorageCommandFileTruncate) {
                    volume->timestamp = storage_clock_timestamp();
                    result->bool_value = volume->fs_api->file.truncate(volume, file);
                } else {
                    result->bool_value = volume->fs_api->file.sync(volume, file);
                }
            }
            break;
        }
        case StorageCommandFileEof: {
            StorageData* volume = volume_of_file(storage, data->file);
            result->bool_value = volume != nullptr && volume->fs_api->file.eof(volume, data->file);
            break;
        }
        case StorageCommandDirRead: {
            const SADirRead& request = data->dread;
            StorageData* volume = volume_of_file(storage, request.file);
            result->bool_value = volume != nullptr &&
                                 volume->fs_api->dir.read(volume, request.file, request.fileinfo,
                                                          request.name, request.name_length);
            break;
        }
        case StorageCommandDirRewind: {
            StorageData* volume = volume_of_file(storage, data->file);
            result->bool_value =
                volume != nullptr && volume->fs_api->dir.rewind(volume, data->file);
            break;
        }
        case StorageCommandCommonResolvePath:
            // Rewrites the caller's own string in place and creates the app folder when "/data" is
            // used.
            resolve_aliases(storage, data->cresolvepath.path, data->cresolvepath.thread_id, true);
            break;
        case StorageCommandCommonEquivalentPath:
            result->bool_value = equivalent_paths(storage, data->cequivpath);
            break;
        case StorageCommandCommonRename:
            result->error_value = serve_rename(storage, data->crename);
            break;
        case StorageCommandBackupReadOnly:
            // Changes the protection flag directly, whether or not "/bkp" is mounted.
            storage->storage[ST_BKP].read_only = data->read_only;
            result->bool_value = true;
            break;
        default:
            // Everything that names a path rather than a handle.
            serve_path_command(storage, message);
            break;
    }
}

}  // namespace

uint32_t storage_clock_timestamp() {
    // Seconds from the real-time clock; used for the change times and for the timestamp request.
    return tamo_hal_rtc_get_timestamp();
}

const char* storage_data_status_text(StorageData* storage) {
    return storage->status < std::size(kStatusTexts) ? kStatusTexts[storage->status] : "unknown";
}

// Linear search of one volume's open entries; null when the handle is not listed there.
StorageFile* storage_get_file(File* file, StorageData* storage) {
    for (StorageFile& entry : storage->files) {
        if (entry.file == file) return &entry;
    }
    return nullptr;
}

void* storage_get_storage_file_data(File* file, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    // Crashes when the handle is not open on `storage`.
    tamo_check(entry != nullptr);
    return entry->file_data;
}

void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_get_file(file, storage);
    tamo_check(entry != nullptr);
    entry->file_data = file_data;
}

void storage_process_message(Storage* storage, StorageMessage* message) {
    // Results are written before the flag is set, so the waiting caller reads finished results.
    // The scratch strings are emptied so that no path carries over to the next request.
    serve(storage, message);
    tamo_string_reset(storage->path_aliased);
    tamo_string_reset(storage->path_storage);
    tamo_event_flag_set(message->lock, 1);
}

Storage* storage_alloc() {
    // Every volume starts not ready, with the current time as its change time, until mount_volumes
    // runs.
    auto* storage = new Storage{};
    storage->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    storage->pubsub = tamo_pubsub_alloc();
    storage->path_aliased = tamo_string_alloc();
    storage->path_storage = tamo_string_alloc();
    tamo_string_reserve(storage->path_aliased, kScratchReserve);
    tamo_string_reserve(storage->path_storage, kScratchReserve);
    for (StorageData& volume : storage->storage) {
        volume.status = StorageStatusNotReady;
        volume.timestamp = storage_clock_timestamp();
    }
    storage_ext_init(&storage->storage[ST_BKP], 0);
    storage_ext_init(&storage->storage[ST_EXT], 1);
    return storage;
}

namespace {

// Order matters: the backup volume is mounted and checked first; any failure there returns before
// "/ext" is tried, so "/ext" then stays not ready.
void mount_volumes(Storage* storage) {
    if (storage_ext_init_bsp() != 0) {
        TAMO_LOG_E(TAG, "Storage bsp init failed: %d", 1);
        return;
    }
    StorageData* backup = &storage->storage[ST_BKP];
    if (storage_ext_mount(backup) != FSE_OK) {
        TAMO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }
    uint64_t total = 0;
    const char* prefix = backup->fs_api->storage.prefix(backup);
    if (backup->fs_api->common.fs_info(backup, prefix, &total, nullptr) != FSE_OK) {
        TAMO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }
    // Example: a 1 GiB backup gives total >> 20 = 1024 ≥ 513 MiB, so it is unmounted and rejected.
    if (total >= kBackupTooBig) {
        TAMO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   static_cast<unsigned long long>(total >> 20));
        storage_ext_unmount(backup);
        return;
    }
    // Set only once every check has passed; "/bkp" stays write-protected until
    // storage_backup_set_readonly clears it.
    backup->read_only = true;
    StorageData* external = &storage->storage[ST_EXT];
    if (storage_ext_mount(external) != FSE_OK) {
        TAMO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(external));
    }
}

}  // namespace

// The record is created last, so a client that opens the "storage" record finds the volumes
// mounted and the descriptor table set up.
int32_t storage_srv(void*) {
    Storage* storage = storage_alloc();
    mount_volumes(storage);
    storage_posix_api_init(storage);
    tamo_record_create(RECORD_STORAGE, storage);
    StorageMessage message;
    while (true) {
        // Waits without limit for the next request; any status but TamoStatusOk crashes. Requests
        // are served strictly one at a time.
        tamo_check(tamo_message_queue_get(storage->message_queue, &message, TamoWaitForever) ==
                   TamoStatusOk);
        storage_process_message(storage, &message);
    }
}
