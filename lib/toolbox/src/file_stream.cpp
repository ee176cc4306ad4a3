// The file stream: the stream operations over one storage file handle, which the stream owns.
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

size_t file_stream_tell(Stream* stream) {
    return static_cast<uint32_t>(storage_file_tell(file_stream(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<uint32_t>(storage_file_size(file_stream(stream)->file));
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream(stream)->file;
    int64_t target;
    switch (offset_type) {
        case StreamOffsetFromCurrent:
            target = static_cast<int64_t>(file_stream_tell(stream)) + offset;
            break;
        case StreamOffsetFromStart:
            target = offset;
            break;
        case StreamOffsetFromEnd:
            target = static_cast<int64_t>(file_stream_size(stream)) + offset;
            break;
        default:
            storage_file_seek(file, 0, true);
            return false;
    }
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    const auto size = static_cast<int64_t>(file_stream_size(stream));
    if (target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

bool file_stream_clean(Stream* stream) {
    File* file = file_stream(stream)->file;
    return storage_file_seek(file, 0, true) && storage_file_truncate(file);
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
    const size_t position = file_stream_tell(stream);
    const size_t size = file_stream_size(stream);
    const size_t tail_start = delete_size < size - position ? position + delete_size : size;
    std::vector<uint8_t> tail(size - tail_start);
    if (!storage_file_seek(file, static_cast<uint32_t>(tail_start), true) ||
        storage_file_read(file, tail.data(), tail.size()) != tail.size() ||
        !storage_file_seek(file, static_cast<uint32_t>(position), true) ||
        !storage_file_truncate(file) || !write_cb(stream, context)) {
        return false;
    }
    const size_t end_of_insert = file_stream_tell(stream);
    return storage_file_write(file, tail.data(), tail.size()) == tail.size() &&
           storage_file_seek(file, static_cast<uint32_t>(end_of_insert), true);
}

constexpr StreamVTable kFileStreamVTable = {
    file_stream_free,  file_stream_eof,  file_stream_clean,
    file_stream_seek,  file_stream_tell, file_stream_size,
    file_stream_write, file_stream_read, file_stream_delete_and_insert,
};

FileStream* file_stream(Stream* stream) {
    tamo_check(stream != nullptr && stream->vtable == &kFileStreamVTable);
    return reinterpret_cast<FileStream*>(stream);
}

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    tamo_check(storage != nullptr);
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
