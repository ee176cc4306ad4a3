/*
 * Wraps a port queue in one heap object that also carries an event-loop link, with the message
 * storage placed right after the struct in the same allocation. Put and get use the port's
 * interrupt-safe calls in an interrupt or with interrupts masked, and the blocking calls
 * otherwise. After a successful put the link is notified In, and after a successful get it is
 * notified Out. The contract's get_level reports In as "count above zero" and Out as "space above
 * zero".
 */
#include "tamo_message_queue.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"
#include "tamo_kernel.h"

// One heap block: the queue, then its message storage.
struct alignas(16) TamoMessageQueue {
    kport::QueueBlock block;
    TamoEventLoopLink link;

    // Storage begins one struct past this. alignas(16) makes sizeof a multiple of 16, so the
    // storage keeps the block's 16-byte alignment.
    unsigned char* storage() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

kport::QueueHandle handle(TamoMessageQueue* queue) {
    return &queue->block;
}

TamoEventLoopLink* get_link(void* object) {
    return &static_cast<TamoMessageQueue*>(object)->link;
}

bool get_level(void* object, TamoEventLoopEvent event) {
    auto* queue = static_cast<TamoMessageQueue*>(object);
    // is_in crashes for any event other than In or Out, so only the two directions reach the count
    // or space query.
    return tamo::kernel::is_in(event) ? tamo_message_queue_get_count(queue) > 0
                                      : tamo_message_queue_get_space(queue) > 0;
}

}  // namespace

const TamoEventLoopContract tamo_message_queue_event_loop_contract = {get_link, get_level};

TamoMessageQueue* tamo_message_queue_alloc(uint32_t message_count, uint32_t message_size) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(message_count > 0 && message_size > 0);
    // The count is widened to size_t before multiplying, so the product is taken at size_t width.
    // For example, 8 messages of 16 bytes give 128 storage bytes.
    const size_t storage = size_t{message_count} * message_size;
    // Placement new with {} value-initialises the link to two null items, which check_unlinked in
    // free expects.
    auto* queue = new (std::malloc(sizeof(TamoMessageQueue) + storage)) TamoMessageQueue{};
    kport::queue_create_static(&queue->block, message_count, message_size, queue->storage());
    return queue;
}

void tamo_message_queue_free(TamoMessageQueue* queue) {
    tamo::kernel::check_thread_context();
    tamo_check(queue != nullptr);
    tamo::kernel::check_unlinked(queue->link);
    kport::queue_delete(handle(queue));
    std::free(queue);
}

TamoStatus tamo_message_queue_put(TamoMessageQueue* queue, const void* message, uint32_t timeout) {
    tamo_check(queue != nullptr);
    if (message == nullptr) return TamoStatusErrorParameter;
    bool sent = false;
    if (tamo_kernel_is_irq_or_masked()) {
        // An interrupt or masked code cannot block, so a non-zero timeout is refused before the
        // queue is touched.
        if (timeout != 0) return TamoStatusErrorParameter;
        bool woken = false;
        sent = kport::queue_send_from_isr(handle(queue), message, &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        sent = kport::queue_send(handle(queue), message, timeout);
    }
    // Only a message that actually went in wakes an In subscriber; a failed put leaves the loops
    // alone.
    if (sent) tamo_event_loop_link_notify(&queue->link, TamoEventLoopEventIn);
    // A failure with timeout 0 maps to Resource, and any other failure maps to Timeout.
    return tamo::kernel::blocking_result(sent, timeout);
}

TamoStatus tamo_message_queue_get(TamoMessageQueue* queue, void* message, uint32_t timeout) {
    tamo_check(queue != nullptr);
    if (message == nullptr) return TamoStatusErrorParameter;
    bool received = false;
    if (tamo_kernel_is_irq_or_masked()) {
        if (timeout != 0) return TamoStatusErrorParameter;
        bool woken = false;
        received = kport::queue_receive_from_isr(handle(queue), message, &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        received = kport::queue_receive(handle(queue), message, timeout);
    }
    // A successful get frees a slot, so an Out subscriber is told there is room.
    if (received) tamo_event_loop_link_notify(&queue->link, TamoEventLoopEventOut);
    return tamo::kernel::blocking_result(received, timeout);
}

uint32_t tamo_message_queue_get_count(TamoMessageQueue* queue) {
    tamo_check(queue != nullptr);
    return kport::queue_messages_waiting(handle(queue));
}

uint32_t tamo_message_queue_get_space(TamoMessageQueue* queue) {
    tamo_check(queue != nullptr);
    return kport::queue_spaces_available(handle(queue));
}
