// Dispatch of the stream operations and the copies built on them.
#include <algorithm>
#include <array>

#include "tamo.h"
#include "toolbox/stream.h"

namespace {

constexpr size_t kCopyChunk = 512;

// Every stream call goes through here, so a null stream or vtable stops the program before any
// dispatch.
const StreamVTable& table(Stream* stream) {
    tamo_check(stream != nullptr && stream->vtable != nullptr);
    return *stream->vtable;
}

}  // namespace

void stream_free(Stream* stream) {
    table(stream).free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream).eof(stream);
}

bool stream_clean(Stream* stream) {
    return table(stream).clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream).seek(stream, offset, offset_type);
}

uint64_t stream_tell(Stream* stream) {
    return table(stream).tell(stream);
}

uint64_t stream_size(Stream* stream) {
    return table(stream).size(stream);
}

size_t stream_write(Stream* stream, const void* data, size_t size) {
    // A null `data` pointer is accepted only together with a size of zero.
    tamo_check(data != nullptr || size == 0);
    return table(stream).write(stream, static_cast<const uint8_t*>(data), size);
}

size_t stream_read(Stream* stream, void* data, size_t size) {
    tamo_check(data != nullptr || size == 0);
    return table(stream).read(stream, static_cast<uint8_t*>(data), size);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context) {
    tamo_check(write_cb != nullptr);
    return table(stream).delete_and_insert(stream, delete_size, write_cb, context);
}

// Copies in pieces of `buffer_size`. For example, `size` 1300 with a 512-byte buffer gives pieces
// of 512, 512 and 276.
uint64_t stream_copy_through(Stream* from, Stream* to, uint64_t size, uint8_t* buffer,
                             size_t buffer_size) {
    tamo_check(buffer != nullptr && buffer_size > 0);
    uint64_t copied = 0;
    while (copied < size) {
        const auto chunk = static_cast<size_t>(std::min<uint64_t>(buffer_size, size - copied));
        // The first short read or write ends the copy. The returned count covers only complete
        // pieces, even if part of the failed piece was already read or written.
        if (stream_read(from, buffer, chunk) < chunk) break;
        if (stream_write(to, buffer, chunk) < chunk) break;
        copied += chunk;
    }
    return copied;
}

uint64_t stream_copy(Stream* from, Stream* to, uint64_t size) {
    // A 512-byte buffer on the stack; callers that need a different buffer use
    // `stream_copy_through`.
    std::array<uint8_t, kCopyChunk> buffer;
    return stream_copy_through(from, to, size, buffer.data(), buffer.size());
}

// Copies all of `from` from its start to the start of `to`; returns 0 when either rewind fails.
uint64_t stream_copy_full(Stream* from, Stream* to) {
    if (!stream_rewind(from) || !stream_rewind(to)) return 0;
    return stream_copy(from, to, stream_size(from));
}
