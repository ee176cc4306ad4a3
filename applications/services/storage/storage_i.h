// Inside the storage service: the service object, the volumes, the open-entry lists, the request
// messages and the operation table each volume's back end fills in. Only the storage module and its
// tests include this.
#pragma once

#include <cstdint>
#include <list>

#include "storage/storage.h"
#include "tamo.h"

typedef enum : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2,  // no volume
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id;  // identity of the open-entry record while open
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id;  // the file-system library's result of the last operation
    Storage* storage;
};

struct StorageData;

// The operations of one volume's back end. Handle operations set the handle's errors and return
// true on success (read and write: the bytes moved); path operations return their FS_Error.
struct FS_Api {
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                     FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint16_t (*read)(StorageData* storage, File* file, void* buffer, uint16_t count);
        uint16_t (*write)(StorageData* storage, File* file, const void* buffer, uint16_t count);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        bool (*read)(StorageData* storage, File* file, FileInfo* info, char* name,
                     uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* info);
        FS_Error (*remove)(StorageData* storage, const char* path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        // Within the volume; FSE_EXIST when `new_path` names another entry.
        FS_Error (*rename)(StorageData* storage, const char* old_path, const char* new_path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                            uint64_t* free_space);
        bool (*equivalent_path)(const char* path1, const char* path2);
    } common;
    struct {
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
    } storage;
};

struct StorageFile {
    File* file;
    void* file_data;   // the back end's object for the open entry
    TamoString* path;  // the resolved path
};

struct StorageData {
    const FS_Api* fs_api;
    void* data;  // the back end's volume data
    StorageStatus status;
    std::list<StorageFile> files;  // newest first
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    TamoMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    TamoPubSub* pubsub;
    TamoString* path_aliased;  // scratch: the request's resolved path
    TamoString* path_storage;  // scratch: the back end's path
};

// ---- open-entry records (storage thread) -----------------------------------------------------

// The record of `file` on `storage`'s volume, or null.
StorageFile* storage_get_file(File* file, StorageData* storage);
void* storage_get_storage_file_data(File* file, StorageData* storage);
void storage_set_storage_file_data(File* file, void* file_data, StorageData* storage);

// "ok", "not ready", ...; "unknown" for other values.
const char* storage_data_status_text(StorageData* storage);
// Seconds since 1970 from the real-time clock.
uint32_t storage_clock_timestamp();

// ---- requests ----------------------------------------------------------------------------------

typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    // Within one volume: FSE_NOT_IMPLEMENTED when the paths lie on different volumes.
    StorageCommandCommonRename = 28,
} StorageCommand;

// Argument blocks; they live on the caller's stack while the request is served.
struct SAFileOpen {
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    TamoThreadId thread_id;
};
struct SAFileRead {
    File* file;
    void* buffer;
    uint16_t bytes_to_read;
};
struct SAFileWrite {
    File* file;
    const void* buffer;
    uint16_t bytes_to_write;
};
struct SAFileSeek {
    File* file;
    uint32_t offset;
    bool from_start;
};
struct SADirOpen {
    File* file;
    const char* path;
    TamoThreadId thread_id;
};
struct SADirRead {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
};
struct SACommonPath {
    const char* path;
    TamoThreadId thread_id;
};
struct SACommonTimestamp {
    const char* path;
    uint32_t* timestamp;
    TamoThreadId thread_id;
};
struct SACommonStat {
    const char* path;
    FileInfo* fileinfo;
    TamoThreadId thread_id;
};
struct SACommonFSInfo {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* read_only;
    TamoThreadId thread_id;
};
struct SASDInfo {
    const char* fs_path;
    SDInfo* info;
    TamoThreadId thread_id;
};
struct SAResolvePath {
    TamoString* path;
    TamoThreadId thread_id;
};
struct SACommonRename {
    const char* old_path;
    const char* new_path;
    TamoThreadId thread_id;
};
struct SAEquivalentPath {
    const char* path1;
    const char* path2;
    bool check_subdir;
    TamoThreadId thread_id;
};

union SAData {
    SAFileOpen fopen;
    SAFileRead fread;
    SAFileWrite fwrite;
    SAFileSeek fseek;
    File* file;
    SADirOpen dopen;
    SADirRead dread;
    SACommonPath cpath;
    SACommonTimestamp ctimestamp;
    SACommonStat cstat;
    SACommonFSInfo cfsinfo;
    SASDInfo sdinfo;
    SAResolvePath cresolvepath;
    SAEquivalentPath cequivpath;
    SACommonRename crename;
    bool read_only;
};

union SAReturn {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
};

struct StorageMessage {
    TamoEventFlag* lock;  // bit 0: answered
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
};

// Serves one request on the storage thread and answers it.
void storage_process_message(Storage* storage, StorageMessage* message);
// Sets up the service object and its volumes (start-up steps before the record exists).
Storage* storage_alloc();
