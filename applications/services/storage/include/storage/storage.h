// The storage service: the only way to the file systems. It owns the two FAT volumes of the card,
// "/bkp" (backup, read-only from start-up until unlocked) and "/ext" (external), and serves every
// request on its own thread ("StorageSrv"), one at a time, from one queue.
//
// Paths are absolute texts: "/ext/..." and "/bkp/..." name a volume; "/data..." is the calling
// application's own folder "/ext/apps_data/<appid>" (created on first use) and "/assets..." its
// "/ext/apps_assets/<appid>". Names compare without letter case on the volumes; the list of open
// entries compares resolved paths as exact text.
//
// Thread context: every call may be made from any thread, never from an interrupt, and never from a
// callback of the storage hub (it runs on the storage thread). Calls marked "blocking" post a
// request to the service and wait without limit for its answer. A `File` is used by one thread at
// a time; whoever allocates a handle frees it.
//
// Misuse crashes: a null storage, handle or path, a handle of no service.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct Storage Storage;  // the service object, record "storage"
typedef struct File File;        // a caller-owned handle for one file or directory

#define RECORD_STORAGE "storage"

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,   // the file must exist
    FSOM_OPEN_ALWAYS = 2,     // created when missing
    FSOM_OPEN_APPEND = 4,     // created when missing, positioned at the end
    FSOM_CREATE_NEW = 8,      // must not exist (else FSE_EXIST)
    FSOM_CREATE_ALWAYS = 16,  // created, or emptied when it exists
} FS_OpenMode;

typedef enum : uint8_t {
    FSF_DIRECTORY = 1,
} FS_Flags;

typedef struct {
    uint8_t flags;  // FSF_ bits
    uint64_t size;  // bytes; 0 for directories
} FileInfo;

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

// Information about one volume and the card it is on.
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;  // both truncated to a multiple of 512 KiB
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;   // bytes
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,  // a file handle was closed
    StorageEventTypeDirClose = 4,   // a directory handle was closed
} StorageEventType;

typedef struct {
    StorageEventType type;
} StorageEvent;

typedef struct TamoPubSub TamoPubSub;
typedef struct TamoString TamoString;

// The service thread's entry (row "StorageSrv" of the services table). Never returns.
int32_t storage_srv(void* context);

// ---- texts (any thread) -------------------------------------------------------------------------

// "OK", "filesystem not ready", ... "unknown error" for values outside the table.
const char* filesystem_api_error_get_desc(FS_Error error);
const char* storage_error_get_desc(FS_Error error);
bool file_info_is_dir(const FileInfo* info);
// "FAT12", "FAT16", "FAT32", "EXFAT", "UNKNOWN".
const char* sd_api_get_fs_type_text(SDFsType type);

// ---- handles (no request) -----------------------------------------------------------------------

// A closed handle bound to `storage`.
File* storage_file_alloc(Storage* storage);
// Closes an open handle (file or directory, blocking) and frees it.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
// The result of the handle's last operation.
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
// The hub of StorageEvent; its callbacks run on the storage thread.
TamoPubSub* storage_get_pubsub(Storage* storage);

// ---- files and directories (blocking) -----------------------------------------------------------

// Opens a file. While another handle has the same path open, waits until it is closed; any other
// failure returns false at once (the reason in storage_file_get_error). A handle whose open failed
// still counts as open and must be closed or freed.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
// The same without waiting: a path open elsewhere fails at once with FSE_ALREADY_OPEN (for
// threads that must not block on another handle, such as the GUI thread playing files).
bool storage_file_try_open(File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode);
// The handle is closed afterwards whatever the result.
bool storage_file_close(File* file);
// Any count: moved in requests of at most 65535 bytes; stops early on an error or a short
// transfer. Returns the bytes moved.
size_t storage_file_read(File* file, void* buffer, size_t count);
size_t storage_file_write(File* file, const void* buffer, size_t count);
// From the start, or forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
// Writes what the file system still holds of the file to the card.
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

// Opens a directory, with the same waiting rule as storage_file_open.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry: true with its info and name (cut to `name_length` - 1 characters and
// zero-terminated; either may be null); false with FSE_NOT_EXIST after the last one.
bool storage_dir_read(File* file, FileInfo* info, char* name, uint16_t name_length);

// ---- paths (blocking) ---------------------------------------------------------------------------

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* info);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
// The time (seconds since 1970) of the last change on the path's volume.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
// A file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
// True when removed or already absent.
bool storage_simply_remove(Storage* storage, const char* path);
// Removes a directory with everything below it; true when the path is gone.
bool storage_simply_remove_recursive(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// True when created or already present.
bool storage_simply_mkdir(Storage* storage, const char* path);
// Copies a file, or a directory recursively; an existing target file, or a target that is the
// source itself in any spelling, gives FSE_EXIST.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
// Moves a file or directory. Within a volume the file system renames it (a file replaces a target
// file); across volumes it is copied, replaces the target once whole, and the old path goes. A
// failure leaves source and target as they were. FSE_ALREADY_OPEN when either is open.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// Sizes in bytes; each out may be null.
FS_Error storage_common_fs_info(Storage* storage, const char* path, uint64_t* total_space,
                                uint64_t* free_space, bool* read_only);
// True when both paths name the same entry (after aliases; letter case ignored).
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
// `name` followed by the first number that makes "<dir>/<name><n><extension>" free (no number
// when "<dir>/<name><extension>" is free, or when the name is `max_length` long or longer).
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, TamoString* nextfilename,
                               uint8_t max_length);

// ---- volumes (blocking) -------------------------------------------------------------------------

// Erases the volume of `path` and creates a new file system labelled "Corvan SD".
FS_Error storage_sd_format(Storage* storage, const char* path);
// Re-partitions and formats the whole card; `path` must be "/". Both volumes must be writable.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// FSE_OK when the path's volume is mounted, FSE_NOT_READY otherwise.
FS_Error storage_sd_status(Storage* storage, const char* path);
// Write protection of "/bkp" (set at start-up; not kept across restarts).
void storage_backup_set_readonly(Storage* storage, bool read_only);
