// The file stream: the stream operations over one storage file handle, which the stream owns.
#include <algorithm>
#include <vector>

#include "tamo.h"
#include "toolbox/stream.h"

namespace {

struct FileStream {
    Stream stream_base;  // first, so that a Stream* is a FileStream*
    Storage* storage;
    File* file;
};

FileStream* file_stream(Stream* stream);

void file_stream_free(Stream* stream) {
    FileStream* self = file_stream(stream);
    storage_file_free(self->file);
    delete self;
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream(stream)->file);
}

uint64_t file_stream_tell(Stream* stream) {
    return storage_file_tell(file_stream(stream)->file);
}

uint64_t file_stream_size(Stream* stream) {
    return storage_file_size(file_stream(stream)->file);
}

// The storage seek takes 32-bit offsets: a position past 4 GiB is reached in forward steps.
bool seek_to(File* file, uint64_t position) {
    // Example: 5 GiB is reached by an absolute seek to UINT32_MAX, then a relative step of 1 GiB
    // plus 1 byte.
    const auto first = static_cast<uint32_t>(std::min<uint64_t>(position, UINT32_MAX));
    bool moved = storage_file_seek(file, first, true);
    for (uint64_t done = first; moved && done < position;) {
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(position - done, UINT32_MAX));
        moved = storage_file_seek(file, step, false);
        done += step;
    }
    return moved;
}

// Out-of-range requests return false but still move the position: to the start for an unknown
// offset type or a target before the start, and to the end for one past it. With size 100 and
// position 40, -50 from current lands at 0 and +70 lands at 100.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream(stream)->file;
    const uint64_t size = file_stream_size(stream);
    uint64_t base;
    switch (offset_type) {
        case StreamOffsetFromCurrent:
            base = file_stream_tell(stream);
            break;
        case StreamOffsetFromStart:
            base = 0;
            break;
        case StreamOffsetFromEnd:
            base = size;
            break;
        default:
            seek_to(file, 0);
            return false;
    }
    // Negating in 64 bits keeps INT32_MIN representable.
    if (offset < 0 && static_cast<uint64_t>(-int64_t{offset}) > base) {
        seek_to(file, 0);
        return false;
    }
    const uint64_t target = base + static_cast<uint64_t>(int64_t{offset});
    // A target equal to the size, the end of the file, is accepted.
    if (target > size) {
        seek_to(file, size);
        return false;
    }
    return seek_to(file, target);
}

bool file_stream_clean(Stream* stream) {
    File* file = file_stream(stream)->file;
    // Seeks to the start and truncates there, leaving an empty file.
    return seek_to(file, 0) && storage_file_truncate(file);
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream(stream)->file, data, size);
}

// The bytes after the deleted range are held in memory while the file is cut and rewritten.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* context) {
    File* file = file_stream(stream)->file;
    const uint64_t position = file_stream_tell(stream);
    const uint64_t size = file_stream_size(stream);
    // The tail starts delete_size bytes on, clamped to the end of the file.
    const uint64_t tail_start = delete_size < size - position ? position + delete_size : size;
    std::vector<uint8_t> tail(static_cast<size_t>(size - tail_start));
    // Example: with size 10, position 3 and 4 bytes deleted, bytes 7 to 9 are held and the file is
    // cut to 3 bytes. If the callback writes 2 bytes, the tail follows to make 8 bytes and the
    // position returns to 5.
    if (!seek_to(file, tail_start) ||
        storage_file_read(file, tail.data(), tail.size()) != tail.size() ||
        !seek_to(file, position) || !storage_file_truncate(file) || !write_cb(stream, context)) {
        // A failure from the truncation on leaves the file cut at the position, without the tail.
        return false;
    }
    const uint64_t end_of_insert = file_stream_tell(stream);
    return storage_file_write(file, tail.data(), tail.size()) == tail.size() &&
           seek_to(file, end_of_insert);
}

// Positional initialisation: the entries must follow the order of StreamVTable's members.
constexpr StreamVTable kFileStreamVTable = {
    file_stream_free,  file_stream_eof,  file_stream_clean,
    file_stream_seek,  file_stream_tell, file_stream_size,
    file_stream_write, file_stream_read, file_stream_delete_and_insert,
};

FileStream* file_stream(Stream* stream) {
    // The vtable pointer identifies a file stream; a Stream of another kind fails this fatal
    // check.
    tamo_check(stream != nullptr && stream->vtable == &kFileStreamVTable);
    return reinterpret_cast<FileStream*>(stream);
}

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    tamo_check(storage != nullptr);
    // The handle is allocated here but opened only by file_stream_open.
    auto* self = new FileStream{{&kFileStreamVTable}, storage, storage_file_alloc(storage)};
    return &self->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode) {
    tamo_check(path != nullptr);
    return storage_file_open(file_stream(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream(stream)->file);
}
