// Stream files of firmware code. On the device fopen, fread, fwrite, fseek, ftell and fclose end in
// the system calls of the storage bridge (storage/storage_posix.h). The host shares fopen with host
// code, so the linker wraps it (--wrap=fopen) and it routes by caller: firmware code gets a stream
// over a bridge descriptor, whose reads, writes, seeks and close are the bridge's calls; every
// other caller gets the C library's file as usual. Host code that runs on a firmware thread (a test
// double, a board model) marks itself with hostkernel::HostCodeScope to keep the C library.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "host_kernel.h"
#include "storage/storage_posix.h"

extern "C" FILE* __real_fopen(const char* path, const char* mode);

namespace {

// The open flags of an fopen mode ("r", "w", "a", each optionally with "+"; "b" and the C
// library's extensions do not change them), or -1 for a mode that is none of these.
int flags_of(const char* mode) {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    return flags;
}

int descriptor(void* cookie) {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

ssize_t read_stream(void* cookie, char* buffer, size_t size) {
    return _read(descriptor(cookie), buffer, size);
}

ssize_t write_stream(void* cookie, const char* buffer, size_t size) {
    const ssize_t written = _write(descriptor(cookie), buffer, size);
    return written < 0 ? 0 : written;
}

int seek_stream(void* cookie, off64_t* offset, int whence) {
    const off_t position = _lseek(descriptor(cookie), *offset, whence);
    if (position < 0) return -1;
    *offset = position;
    return 0;
}

int close_stream(void* cookie) {
    return _close(descriptor(cookie));
}

FILE* open_on_storage(const char* path, const char* mode) {
    const int flags = flags_of(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = _open(path, flags, 0);
    if (fd < 0) {
        // The storage error went to the trace log; the caller learns only that the file is not
        // there to be had.
        errno = ENOENT;
        return nullptr;
    }
    const cookie_io_functions_t functions{read_stream, write_stream, seek_stream, close_stream};
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
    if (!stream) _close(fd);
    return stream;
}

}  // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    if (!hostkernel::running_firmware_code()) return __real_fopen(path, mode);
    return open_on_storage(path, mode);
}
