// The standard library's file calls over the storage service: code written against stream files
// (fopen, fseek, ftell, fread, fclose) reaches the storage service through a small table of integer
// descriptors. The calls below are the system-call layer those stream functions end in; paths are
// storage paths ("/ext/...", "/bkp/...", or an alias of the calling thread such as "/data/...").
// Standard input and output are not descriptors of this table.
//
// Thread context: any thread, never an interrupt; every call that reaches a file blocks like a
// storage request. A descriptor is used by the thread that opened it; opening or closing one on
// another thread works as well, the table being guarded.
//
// Results: -1 where an open or a seek fails, short counts where a transfer stops early, -1 (errno
// EBADF) for a descriptor that is not open. Calling any of them before storage_posix_api_init
// crashes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "storage/storage.h"

// Sets up the table over `storage`; the storage service calls it at the end of its start. A second
// call for the same storage crashes.
void storage_posix_api_init(Storage* storage);

extern "C" {
// Descriptor of the newly opened file (the lowest number free, from 0), or -1. `flags` are the
// standard O_ flags; `mode` is ignored (the volumes keep no permissions).
int _open(const char* path, int flags, int mode);
// 0; -1 for a descriptor that is not open.
int _close(int fd);
// Bytes moved.
ssize_t _read(int fd, void* buffer, size_t count);
ssize_t _write(int fd, const void* buffer, size_t count);
// The new position from the start, or -1 (a negative target, a failed seek).
off_t _lseek(int fd, off_t offset, int whence);
// A regular file of the file's size; everything else 0.
int _fstat(int fd, struct stat* status);
// 0: never a terminal.
int _isatty(int fd);
}
