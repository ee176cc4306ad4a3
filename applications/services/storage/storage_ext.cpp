/*
 * Implements the storage thread's file system callbacks for one volume over the FatFs library,
 * published as the kFsApi table. storage_ext_init installs that table together with an SDData
 * holding the volume's FATFS object and drive path. Each open file or directory handle owns a heap
 * FIL or DIR, attached through storage_set_storage_file_data and freed on close. Handle calls
 * record both the library result and its mapped FS_Error in the File, while path calls return the
 * mapped error directly. Mount, unmount and format also move storage->status. Path equivalence is
 * decided here by comparing names the way the volume folds them, not by asking the library.
 */
#include "storage_ext.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr const char* TAG = "StorageExt";
// Size of the scratch buffer given to f_mkfs and f_fdisk.
constexpr size_t kWorkAreaSize = 512;

struct SDData {
    FATFS fs;
    char path[4];  // the drive path, "0:/" or "1:/"
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

// Handle operations keep the library's result and its mapping in the handle.
bool set_result(File* file, FRESULT result) {
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// Fetches the FIL or DIR that the open call attached to the handle. The caller picks the type, so
// it must match how the handle was opened.
template <typename Object>
Object* object_of(StorageData* storage, File* file) {
    return static_cast<Object*>(storage_get_storage_file_data(file, storage));
}

// Each storage flag maps onto its FatFs counterpart; several flags set together pass through as
// several FatFs flags.
BYTE fatfs_mode(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BYTE mode = 0;
    if (access_mode & FSAM_READ) mode |= FA_READ;
    if (access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

// A null `info` is skipped, as a plain existence check passes one. Only the size and the directory
// flag are copied.
void fill_info(const FILINFO& entry, FileInfo* info) {
    if (info == nullptr) return;
    info->size = entry.fsize;
    info->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

// ---- files ---------------------------------------------------------------------------------

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
               FS_OpenMode open_mode) {
    // The FIL is attached before f_open runs, so the handle owns it even when the open fails, and
    // the later close deletes it.
    auto* object = new FIL{};
    storage_set_storage_file_data(file, object, storage);
    return set_result(file, f_open(object, path, fatfs_mode(access_mode, open_mode)));
}

bool file_close(StorageData* storage, File* file) {
    auto* object = object_of<FIL>(storage, file);
    const FRESULT result = f_close(object);
    // Deleted and detached whatever f_close returned, so the handle never points at a freed
    // object.
    delete object;
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, result);
}

// `count` fits in 16 bits, so the byte count FatFs reports fits as well.
uint16_t file_read(StorageData* storage, File* file, void* buffer, uint16_t count) {
    UINT done = 0;
    set_result(file, f_read(object_of<FIL>(storage, file), buffer, count, &done));
    return static_cast<uint16_t>(done);
}

uint16_t file_write(StorageData* storage, File* file, const void* buffer, uint16_t count) {
    UINT done = 0;
    set_result(file, f_write(object_of<FIL>(storage, file), buffer, count, &done));
    return static_cast<uint16_t>(done);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* object = object_of<FIL>(storage, file);
    // A relative seek adds to the current position: at 100 with an offset of 20, the target is
    // 120.
    const FSIZE_t target = from_start ? FSIZE_t{offset} : f_tell(object) + offset;
    return set_result(file, f_lseek(object, target));
}

uint64_t file_tell(StorageData* storage, File* file) {
    // f_tell reports no error, so the handle's previous error is reset to FR_OK before the
    // position is returned.
    set_result(file, FR_OK);
    return f_tell(object_of<FIL>(storage, file));
}

bool file_truncate(StorageData* storage, File* file) {
    return set_result(file, f_truncate(object_of<FIL>(storage, file)));
}

uint64_t file_size(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_size(object_of<FIL>(storage, file));
}

bool file_sync(StorageData* storage, File* file) {
    return set_result(file, f_sync(object_of<FIL>(storage, file)));
}

bool file_eof(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_eof(object_of<FIL>(storage, file));
}

// ---- directories ---------------------------------------------------------------------------

bool dir_open(StorageData* storage, File* file, const char* path) {
    auto* object = new DIR{};
    storage_set_storage_file_data(file, object, storage);
    return set_result(file, f_opendir(object, path));
}

bool dir_close(StorageData* storage, File* file) {
    auto* object = object_of<DIR>(storage, file);
    const FRESULT result = f_closedir(object);
    delete object;
    storage_set_storage_file_data(file, nullptr, storage);
    return set_result(file, result);
}

bool dir_read(StorageData* storage, File* file, FileInfo* info, char* name, uint16_t name_length) {
    // FILINFO holds a whole long name; kept off the storage thread's stack.
    auto entry = std::make_unique<FILINFO>();
    if (!set_result(file, f_readdir(object_of<DIR>(storage, file), entry.get()))) return false;
    fill_info(*entry, info);
    if (name != nullptr && name_length > 0) {
        // Copies at most name_length - 1 bytes and always terminates the name: with name_length 4,
        // the name "notes" arrives as "not".
        const size_t length = std::min<size_t>(std::strlen(entry->fname), name_length - 1u);
        std::memcpy(name, entry->fname, length);
        name[length] = '\0';
    }
    // FatFs marks the end of a directory by returning FR_OK with an empty name. That end is
    // reported as false with FSE_NOT_EXIST, after `info` and `name` have already been written.
    if (entry->fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    return true;
}

bool dir_rewind(StorageData* storage, File* file) {
    return set_result(file, f_rewinddir(object_of<DIR>(storage, file)));
}

// ---- paths ---------------------------------------------------------------------------------

FS_Error common_stat(StorageData*, const char* path, FileInfo* info) {
    // FILINFO is kept on the heap here too; `info` is filled only on success and may be null.
    auto entry = std::make_unique<FILINFO>();
    const FRESULT result = f_stat(path, entry.get());
    if (result == FR_OK) fill_info(*entry, info);
    return storage_ext_parse_error(result);
}

FS_Error common_remove(StorageData*, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error common_mkdir(StorageData*, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error common_rename(StorageData*, const char* old_path, const char* new_path) {
    return storage_ext_parse_error(f_rename(old_path, new_path));
}

FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total_space,
                        uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The path argument is ignored: space is always counted on this volume's own drive path.
    const FRESULT result = f_getfree(sd_data(storage)->path, &free_clusters, &fs);
    if (result == FR_OK) {
        // Bytes per cluster are sectors per cluster times the sector size. n_fatent counts two
        // reserved entries, so n_fatent - 2 clusters are usable.
        const uint64_t cluster_bytes = uint64_t{fs->csize} * FF_SS;
        if (total_space != nullptr) *total_space = uint64_t{fs->n_fatent - 2} * cluster_bytes;
        if (free_space != nullptr) *free_space = uint64_t{free_clusters} * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

// The next entry name of `rest` as the file system reads it: "/" and "\\" separate names, a
// doubled separator counts once, and a name's trailing dots and spaces are dropped.
std::string_view next_name(std::string_view& rest) {
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    while (!rest.empty() && is_separator(rest.front()))
        rest.remove_prefix(1);
    const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view name = rest.substr(0, static_cast<size_t>(end - rest.begin()));
    rest.remove_prefix(name.size());
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.remove_suffix(1);
    return name;
}

// The first character of `name` (UTF-8) in the upper case the volume compares names in; a byte
// that starts no character stands for itself.
DWORD next_folded(std::string_view& name) {
    const auto lead = static_cast<unsigned char>(name.front());
    // The length comes from the lead byte: below 0xC0 one byte (ASCII or a stray continuation
    // byte), below 0xE0 two, below 0xF0 three, otherwise four. A sequence cut off by the end of
    // the name is taken as a single byte.
    const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || length > name.size()) {
        name.remove_prefix(1);
        // A non-ASCII single byte maps above the highest code point, 0x10FFFF, so it only ever
        // matches the same byte.
        return lead < 0x80 ? ff_wtoupper(lead) : 0x110000 + lead;
    }
    // 0x7F >> length keeps the lead byte's payload bits. For the two-byte "é" (C3 A9) this gives
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    DWORD code_point = lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i)
        code_point = (code_point << 6) | (static_cast<unsigned char>(name[i]) & 0x3F);
    name.remove_prefix(length);
    return ff_wtoupper(code_point);
}

bool same_name(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        if (next_folded(a) != next_folded(b)) return false;
    }
    // Equal only if both names run out together, so "ab" and "abc" differ.
    return a.empty() && b.empty();
}

// Two spellings of one entry are equivalent: a rename between them must not remove the target
// first, since that removes the source, and an open list must hold back every spelling.
bool common_equivalent_path(const char* path1, const char* path2) {
    std::string_view first(path1);
    std::string_view second(path2);
    // Runs until both paths are used up. A trailing separator yields an empty name on each side,
    // so "a/b" and "a/b/" match, as do "/ext/Foo." and "\EXT\foo".
    while (!first.empty() || !second.empty()) {
        const std::string_view a = next_name(first);
        const std::string_view b = next_name(second);
        if (!same_name(a, b)) return false;
    }
    return true;
}

// ---- volumes -------------------------------------------------------------------------------

FS_Error volume_format(StorageData* storage) {
    SDData* data = sd_data(storage);
    FRESULT result;
    {
        // The work area is released when this scope ends, before the volume is mounted.
        auto work = std::make_unique<uint8_t[]>(kWorkAreaSize);
        const MKFS_PARM options{FM_ANY, 0, 0, 0, 0};
        result = f_mkfs(data->path, &options, work.get(), kWorkAreaSize);
    }
    // The status follows how far the format got: not accessible if f_mkfs fails, no file system if
    // labelling fails, not mounted if mounting fails, and OK once mounted.
    storage->status = StorageStatusNotAccessible;
    if (result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    // "%.2s" takes only the drive number and colon of the path, as in "0:", and puts them before
    // the label.
    TamoString* label = tamo_string_alloc_printf("%.2s%s", data->path, kStorageLabel);
    result = f_setlabel(tamo_string_get_cstr(label));
    tamo_string_free(label);
    if (result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNotMounted;
    const FS_Error error = storage_ext_mount(storage);
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

SDFsType fs_type_of(BYTE type) {
    switch (type) {
        case FS_FAT12:
            return FST_FAT12;
        case FS_FAT16:
            return FST_FAT16;
        case FS_FAT32:
            return FST_FAT32;
        case FS_EXFAT:
            return FST_EXFAT;
        default:
            return FST_UNKNOWN;
    }
}

FS_Error volume_info(StorageData* storage, SDInfo* info) {
    SDData* data = sd_data(storage);
    *info = SDInfo{};
    FRESULT result = f_getlabel(data->path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(data->path, &free_clusters, &fs);
        if (result == FR_OK) {
            const uint64_t total_sectors = uint64_t{fs->n_fatent - 2} * fs->csize;
            const uint64_t free_sectors = uint64_t{free_clusters} * fs->csize;
            info->fs_type = fs_type_of(fs->fs_type);
            info->kb_total = static_cast<uint32_t>(total_sectors / 1024 * 512);
            info->kb_free = static_cast<uint32_t>(free_sectors / 1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = FF_SS;
        }
    }
    return storage_ext_parse_error(result);
}

const char* volume_prefix(StorageData* storage) {
    return sd_data(storage)->path;
}

constexpr FS_Api kFsApi = {
    .file = {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate,
             file_size, file_sync, file_eof},
    .dir = {dir_open, dir_close, dir_read, dir_rewind},
    .common = {common_stat, common_remove, common_mkdir, common_rename, common_fs_info,
               common_equivalent_path},
    .storage = {storage_ext_mount, storage_ext_unmount, volume_format, volume_info, volume_prefix},
};

}  // namespace

// FR_NO_FILESYSTEM is reported as FSE_NOT_EXIST, and every result not listed becomes FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT error) {
    switch (error) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}

// Builds the drive path from the unit number, so unit 1 gives "1:/"; the zero-initialised fourth
// byte terminates it.
void storage_ext_init(StorageData* storage, uint8_t logical_unit) {
    tamo_check(logical_unit < ST_MAX);
    auto* data = new SDData{};
    data->path[0] = static_cast<char>('0' + logical_unit);
    data->path[1] = ':';
    data->path[2] = '/';
    storage->data = data;
    storage->fs_api = &kFsApi;
}

// Returns 0 when drive 0 answers a sector-count query and 1 otherwise; the count itself is not
// used.
int storage_ext_init_bsp() {
    LBA_t sectors = 0;
    return disk_ioctl(0, GET_SECTOR_COUNT, &sectors) == RES_OK ? 0 : 1;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* data = sd_data(storage);
    // Option 1 mounts at once, so a missing volume or file system is reported here rather than at
    // first access.
    const FS_Error error = storage_ext_parse_error(f_mount(&data->fs, data->path, 1));
    if (error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    // A null FATFS unregisters the volume; the status becomes not ready only on success.
    const FS_Error error = storage_ext_parse_error(f_mount(nullptr, sd_data(storage)->path, 0));
    if (error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

// Splits drive 0 into a first partition of kStorageBackupSectors sectors and a second holding the
// rest. It then formats both as exFAT using one shared work area. Any failure is logged and
// returned, and steps already done stay as they are.
FS_Error storage_ext_mk_partititons() {
    LBA_t sectors = 0;
    if (const DRESULT result = disk_ioctl(0, GET_SECTOR_COUNT, &sectors); result != RES_OK) {
        TAMO_LOG_E(TAG, "disk_ioctl failed: %d", static_cast<int>(result));
        return FSE_INTERNAL;
    }
    auto work = std::make_unique<uint8_t[]>(kWorkAreaSize);
    // Trailing zeros end the partition list.
    const LBA_t partitions[4] = {kStorageBackupSectors, sectors - kStorageBackupSectors, 0, 0};
    if (const FRESULT result = f_fdisk(0, partitions, work.get()); result != FR_OK) {
        TAMO_LOG_E(TAG, "f_fdisk failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    const MKFS_PARM options{FM_EXFAT, 0, 0, 0, 0};
    if (const FRESULT result = f_mkfs("0:/", &options, work.get(), kWorkAreaSize);
        result != FR_OK) {
        TAMO_LOG_E(TAG, "f_mkfs \"0:/\" failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    if (const FRESULT result = f_mkfs("1:/", &options, work.get(), kWorkAreaSize);
        result != FR_OK) {
        TAMO_LOG_E(TAG, "f_mkfs \"1:/\" failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    return FSE_OK;
}
