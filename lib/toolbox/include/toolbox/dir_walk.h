// The recursive directory walker: every entry below a directory, each directory before its
// contents (pre-order), with one directory handle open at a time.
//
// Thread context: any thread, never an interrupt; a walker is used by one thread at a time. Open
// and read block while the storage service serves them.
//
// Misuse crashes: null walkers or paths.
#pragma once

#include <cstdint>

#include "storage/storage.h"

typedef struct DirWalk DirWalk;
typedef struct TamoString TamoString;

typedef enum : uint8_t {
    DirWalkOK = 0,     // an entry was returned
    DirWalkError = 1,  // reading failed; dir_walk_get_error tells why
    DirWalkLast = 2,   // the walk is complete
} DirWalkResult;

// Called with each entry's name (without its directory) and info; true to report the entry.
// Directories that are not reported are still entered.
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

// A walker of `storage`, recursive, without a filter.
DirWalk* dir_walk_alloc(Storage* storage);
// Closes the walker if open and frees it.
void dir_walk_free(DirWalk* dir_walk);
// Whether subdirectories are entered (default true).
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
// Starts a walk at `path`; false when the directory cannot be opened. Blocking.
bool dir_walk_open(DirWalk* dir_walk, const char* path);
// The next reported entry: its full path ("<dir>/<name>") and info, each out may be null.
// Blocking.
DirWalkResult dir_walk_read(DirWalk* dir_walk, TamoString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
// Ends the walk; the walker may be opened again.
void dir_walk_close(DirWalk* dir_walk);
