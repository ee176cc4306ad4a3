// The FAT file-system library interface: the calls, objects and result codes the storage volumes
// use, with the library's names and numeric values. The target behind it decides where the bytes
// live (the host target: one host folder per volume inside the device's state folder).
//
// Configuration this interface promises: one physical drive (0) with two volumes, "0:" on its first
// partition and "1:" on its second; names are UTF-8, of up to 255 UTF-16 units, compared without
// letter case (ff_wtoupper, non-ASCII letters too) and stored as given; exFAT and 64-bit file
// sizes; volume labels; free-cluster queries; partitioning and formatting; read-write; no relative
// paths ("." and ".." are invalid names). Paths are "<volume>:<path>" with "/" or "\" as
// separators; a doubled separator counts as one; a path without a volume number means volume 0.
//
// Thread context: one thread at a time per volume (the storage thread). Every call blocks until
// the work is done. Objects (FATFS, FIL, DIR) are owned by the caller and must stay in place while
// mounted or open; a FIL or DIR that was opened must be closed to release what the target holds.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,
    FR_INT_ERR = 2,
    FR_NOT_READY = 3,
    FR_NO_FILE = 4,
    FR_NO_PATH = 5,
    FR_INVALID_NAME = 6,
    FR_DENIED = 7,
    FR_EXIST = 8,
    FR_INVALID_OBJECT = 9,
    FR_WRITE_PROTECTED = 10,
    FR_INVALID_DRIVE = 11,
    FR_NOT_ENABLED = 12,
    FR_NO_FILESYSTEM = 13,
    FR_MKFS_ABORTED = 14,
    FR_TIMEOUT = 15,
    FR_LOCKED = 16,
    FR_NOT_ENOUGH_CORE = 17,
    FR_TOO_MANY_OPEN_FILES = 18,
    FR_INVALID_PARAMETER = 19,
} FRESULT;

// Open mode bits of f_open.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// File-system types (FATFS::fs_type; 0 means not mounted).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// Format options of f_mkfs (MKFS_PARM::fmt).
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// Attribute bits of FILINFO::fattrib.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// Requests of disk_ioctl.
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3

// Results of disk_ioctl.
typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

#define FF_MAX_LFN 255
#define FF_SS 512  // sector size in bytes

// A volume. Filled by the library when it mounts the volume; read by callers after f_getfree.
typedef struct {
    BYTE fs_type;    // FS_FAT12 .. FS_EXFAT, 0 while not mounted
    BYTE pdrv;       // physical drive
    BYTE vol;        // volume number
    WORD csize;      // sectors per cluster
    DWORD n_fatent;  // number of FAT entries: clusters + 2
    DWORD free_clst;
    void* impl;  // the target's volume state
} FATFS;

// An open file: position and size are kept current by every call.
typedef struct {
    FATFS* fs;
    BYTE flag;     // the FA_READ/FA_WRITE bits it was opened with
    FSIZE_t fptr;  // read/write position
    FSIZE_t objsize;
    void* impl;
} FIL;

typedef struct {
    FATFS* fs;
    DWORD index;  // next entry to read
    void* impl;
} DIR;

typedef struct {
    FSIZE_t fsize;  // 0 for directories
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[13];
    TCHAR fname[FF_MAX_LFN + 1];  // empty at the end of a directory
} FILINFO;

// Parameters of f_mkfs; a null pointer means FM_ANY with default sizes.
typedef struct {
    BYTE fmt;  // FM_ bits
    BYTE n_fat;
    UINT align;
    UINT n_root;
    DWORD au_size;  // cluster size in bytes, 0: chosen by volume size
} MKFS_PARM;

// Files. A file is open by any number of readers or by one writer; an open that would break
// that gives FR_LOCKED.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
// A full volume gives FR_OK with fewer bytes written than asked.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
// Beyond the end: a file open for writing grows to `ofs`, one open for reading stops at its end.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
inline FSIZE_t f_tell(const FIL* fp) {
    return fp->fptr;
}
inline FSIZE_t f_size(const FIL* fp) {
    return fp->objsize;
}
inline bool f_eof(const FIL* fp) {
    return fp->fptr == fp->objsize;
}

// Directories: entries come in the order they were created.
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// A null `fno` rewinds the directory.
FRESULT f_readdir(DIR* dp, FILINFO* fno);
inline FRESULT f_rewinddir(DIR* dp) {
    return f_readdir(dp, nullptr);
}

// Paths. The root directory of a volume has no entry: f_stat on it gives FR_INVALID_NAME.
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
// A file or an empty directory; a directory with entries gives FR_DENIED.
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
// Renames or moves a file or directory within its volume (a volume named in `path_new` is
// ignored). FR_EXIST when `path_new` names another entry, FR_NO_PATH when its folder is missing,
// FR_INVALID_NAME for a directory moved below itself, FR_LOCKED for an open entry. Renaming an
// entry to another spelling of its own name changes the spelling.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);

// Volumes. f_mount registers `fs` for the volume in `path` (null unregisters); `opt` 1 mounts at
// once, 0 defers it to the first access.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
// `label` receives up to 11 characters plus the terminating zero (at least 12 bytes); `vsn`
// (may be null) the volume serial number.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
// "<volume>:<label>"; FAT volumes keep the label in upper case, exFAT as given.
FRESULT f_setlabel(const TCHAR* label);
// Creates a file system on the volume of `path`, which loses every file.
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
// Divides physical drive `pdrv` into up to four primary partitions. Each of the four values is a
// sector count (above 100) or a percentage of the drive (1..100); 0 ends the list. The volumes
// lose their file systems.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

// The upper-case form of a Unicode code point, as the library folds names to compare them; code
// points without one come back unchanged.
DWORD ff_wtoupper(DWORD uni);

// The block device below the library, for callers that need the card's geometry.
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);
