/*
 * Wraps a port stream buffer whose storage follows the struct in one heap block, together with an
 * event-loop link and the trigger level. In an interrupt, send and receive use the port's
 * interrupt-safe calls, which take no timeout. A send notifies In only once the held bytes reach
 * the trigger level, while any non-empty receive notifies Out. The contract reports In as "bytes
 * available" and Out as "space available".
 */
#include "tamo_stream_buffer.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"

// One heap block: the buffer, then size + 1 bytes of storage.
struct alignas(16) TamoStreamBuffer {
    kport::StreamBufferBlock block;
    TamoEventLoopLink link;
    size_t trigger_level;

    // Storage starts right after the struct. alignas(16) keeps sizeof a multiple of 16, so the
    // storage keeps the block's alignment.
    unsigned char* storage() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

kport::StreamBufferHandle handle(TamoStreamBuffer* buffer) {
    return &buffer->block;
}

TamoEventLoopLink* get_link(void* object) {
    return &static_cast<TamoStreamBuffer*>(object)->link;
}

bool get_level(void* object, TamoEventLoopEvent event) {
    auto* buffer = static_cast<TamoStreamBuffer*>(object);
    return tamo::kernel::is_in(event) ? tamo_stream_buffer_bytes_available(buffer) > 0
                                      : tamo_stream_buffer_spaces_available(buffer) > 0;
}

}  // namespace

const TamoEventLoopContract tamo_stream_buffer_event_loop_contract = {get_link, get_level};

TamoStreamBuffer* tamo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    tamo::kernel::check_thread_context();
    tamo_check(size > 0 && trigger_level <= size);
    // A zero trigger level is raised to 1 before it is stored and passed on. For example,
    // alloc(64, 0) keeps a trigger level of 1.
    if (trigger_level == 0) trigger_level = 1;
    // The allocation reserves size + 1 storage bytes behind the struct, matching the layout the
    // struct comment gives.
    auto* buffer = new (std::malloc(sizeof(TamoStreamBuffer) + size + 1)) TamoStreamBuffer{};
    // The trigger level is kept here because send compares the held bytes against it before
    // notifying.
    buffer->trigger_level = trigger_level;
    kport::stream_buffer_create_static(&buffer->block, size, trigger_level, buffer->storage());
    return buffer;
}

void tamo_stream_buffer_free(TamoStreamBuffer* buffer) {
    tamo::kernel::check_thread_context();
    tamo_check(buffer != nullptr);
    tamo::kernel::check_unlinked(buffer->link);
    kport::stream_buffer_delete(handle(buffer));
    std::free(buffer);
}

size_t tamo_stream_buffer_send(TamoStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout) {
    tamo_check(buffer != nullptr);
    size_t written = 0;
    // In an interrupt the timeout argument is dropped, because the interrupt-safe send never
    // waits.
    if (kport::in_isr()) {
        bool woken = false;
        written = kport::stream_buffer_send_from_isr(handle(buffer), data, length, &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        written = kport::stream_buffer_send(handle(buffer), data, length, timeout);
    }
    // Readers care only once the trigger level is available, as a blocked reader does.
    if (written > 0 && tamo_stream_buffer_bytes_available(buffer) >= buffer->trigger_level) {
        // For example, with trigger level 4, three bytes held and a send of two, 5 ≥ 4 notifies. A
        // one-byte send into an empty buffer gives 1 < 4 and stays silent.
        tamo_event_loop_link_notify(&buffer->link, TamoEventLoopEventIn);
    }
    return written;
}

size_t tamo_stream_buffer_receive(TamoStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout) {
    tamo_check(buffer != nullptr);
    size_t read = 0;
    if (kport::in_isr()) {
        bool woken = false;
        read = kport::stream_buffer_receive_from_isr(handle(buffer), data, length, &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        read = kport::stream_buffer_receive(handle(buffer), data, length, timeout);
    }
    // Any bytes read free room, so Out subscribers are told even for a short read.
    if (read > 0) tamo_event_loop_link_notify(&buffer->link, TamoEventLoopEventOut);
    return read;
}

size_t tamo_stream_buffer_bytes_available(TamoStreamBuffer* buffer) {
    tamo_check(buffer != nullptr);
    return kport::stream_buffer_bytes_available(handle(buffer));
}

size_t tamo_stream_buffer_spaces_available(TamoStreamBuffer* buffer) {
    tamo_check(buffer != nullptr);
    return kport::stream_buffer_spaces_available(handle(buffer));
}
