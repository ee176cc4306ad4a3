// The file access the toolbox needs, as two small interfaces that the storage layer implements.
//
// The checksum, digest and tar routines read and write files only through these interfaces, so they
// stay independent of how a volume is reached. `ToolboxFile` mirrors one storage file handle: it is
// opened on a path, reports whether its last operation left an error, and is reused after closing.
// `ToolboxFileSystem` creates handles and folders and lists folders.
//
// Thread context: an object is used by one thread at a time (the caller's); every call may block
// while the storage layer serves it. Nothing here is interrupt-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum ToolboxOpenMode {
    ToolboxOpenModeRead,   // an existing file, for reading
    ToolboxOpenModeWrite,  // created, or truncated when it exists, for writing
};

class ToolboxFile {
  public:
    virtual ~ToolboxFile() = default;

    // Opens `path`; false when that failed (the handle stays closed, `has_error` is true).
    virtual bool open(const char* path, ToolboxOpenMode mode) = 0;
    // Closes the handle if it is open; afterwards it may be opened again.
    virtual void close() = 0;
    // Reads up to `size` bytes; fewer at the end of the file or on an error.
    virtual size_t read(void* buffer, size_t size) = 0;
    // Writes up to `size` bytes; fewer on an error.
    virtual size_t write(const void* data, size_t size) = 0;
    // Moves to `position` bytes from the start; false on an error.
    virtual bool seek(uint64_t position) = 0;
    virtual uint64_t tell() = 0;
    virtual uint64_t size() = 0;
    // True when the last operation on the handle failed.
    virtual bool has_error() const = 0;
    // True when the last open failed because the file system cannot hold a name of the path.
    virtual bool name_refused() const = 0;
};

// Called once per entry of a listed folder: its name (no path), whether it is a folder, its size in
// bytes (0 for a folder) and the caller's context. Returning false stops the listing (it then
// reports failure).
using ToolboxDirEntryCb = bool (*)(const char* name, bool is_dir, uint64_t size, void* context);

class ToolboxFileSystem {
  public:
    virtual ~ToolboxFileSystem() = default;

    // A new closed handle, owned by the caller.
    virtual std::unique_ptr<ToolboxFile> file_alloc() = 0;
    // Creates the folder `path`; true when it was created or already is a folder.
    virtual bool mkdir(const char* path) = 0;
    // True when the last `mkdir` failed because the file system cannot hold a name of the path.
    virtual bool name_refused() const = 0;
    // Calls `callback` for each entry of the folder `path`, in the folder's order. False when the
    // folder cannot be read or the callback stopped the listing.
    virtual bool list_dir(const char* path, ToolboxDirEntryCb callback, void* context) = 0;
};
