// Byte streams: one table of operations behind a `Stream`, and the file stream over a storage file.
//
// Thread context: any thread, never an interrupt; a stream is used by one thread at a time. The
// file stream's calls block while the storage service serves them.
//
// Misuse crashes: null streams or buffers, file-stream calls on a stream of another kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/storage.h"

typedef struct Stream Stream;

typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

// Writes the inserted bytes of `stream_delete_and_insert` through `stream_write`; false to fail.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// The operations of one kind of stream, in this order.
typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    bool (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    uint64_t (*tell)(Stream* stream);
    uint64_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
} StreamVTable;

// The common head of every stream; a kind of stream embeds it as its first member.
struct Stream {
    const StreamVTable* vtable;
};

// ---- any stream ---------------------------------------------------------------------------------

// Frees the stream and what it owns (a file stream closes its file).
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the stream: position 0, size 0.
bool stream_clean(Stream* stream);
// Moves to `offset` from the current position, the start or the end. A target before the start
// moves to the start and a target past the end to the end; both return false.
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
// Positions and sizes are 64-bit: a file on an exFAT volume may pass 4 GiB.
uint64_t stream_tell(Stream* stream);
uint64_t stream_size(Stream* stream);
// Bytes moved; fewer than asked at the end or on an error.
size_t stream_write(Stream* stream, const void* data, size_t size);
size_t stream_read(Stream* stream, void* data, size_t size);
// Seeks to the start.
bool stream_rewind(Stream* stream);
// Removes `delete_size` bytes at the current position and inserts there what `write_cb` writes;
// the position ends after the inserted bytes. False when the stream could not be rewritten.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
// Copies up to `size` bytes from the current position of `from` to that of `to`, in 512-byte
// chunks; stops at the first chunk that was not read or written whole. Returns the bytes of the
// chunks copied whole.
uint64_t stream_copy(Stream* from, Stream* to, uint64_t size);
// `stream_copy` in chunks of `buffer_size` bytes through the caller's `buffer`: fewer, larger
// transfers where each one costs a request.
uint64_t stream_copy_through(Stream* from, Stream* to, uint64_t size, uint8_t* buffer,
                             size_t buffer_size);
// Rewinds both streams and copies the whole of `from`; 0 when either could not be rewound.
uint64_t stream_copy_full(Stream* from, Stream* to);

// ---- file stream --------------------------------------------------------------------------------

// A file stream with a closed file handle of `storage`; freed with `stream_free`.
Stream* file_stream_alloc(Storage* storage);
// Opens the file as `storage_file_open` does, waiting while the path is open elsewhere. Blocking.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode);
// Closes the file; the stream may be opened again.
bool file_stream_close(Stream* stream);
// The result of the file's last operation.
FS_Error file_stream_get_error(Stream* stream);
