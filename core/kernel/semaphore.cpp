/*
 * Wraps a port semaphore together with an event-loop link. A maximum of 1 uses the binary kind,
 * and any larger maximum uses the counting kind. Acquire and release use the port's interrupt-safe
 * calls when in_isr reports an interrupt. Each success notifies the link: Out after a take and In
 * after a give. The contract reports In as "count above zero" and Out as "space above zero", where
 * space is max minus count.
 */
#include "tamo_semaphore.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"

struct TamoSemaphore {
    kport::SemaphoreBlock block;
    TamoEventLoopLink link;
};

namespace {

kport::SemaphoreHandle handle(TamoSemaphore* semaphore) {
    return &semaphore->block;
}

TamoEventLoopLink* get_link(void* object) {
    return &static_cast<TamoSemaphore*>(object)->link;
}

bool get_level(void* object, TamoEventLoopEvent event) {
    auto* semaphore = static_cast<TamoSemaphore*>(object);
    return tamo::kernel::is_in(event) ? tamo_semaphore_get_count(semaphore) > 0
                                      : tamo_semaphore_get_space(semaphore) > 0;
}

}  // namespace

const TamoEventLoopContract tamo_semaphore_event_loop_contract = {get_link, get_level};

TamoSemaphore* tamo_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    tamo::kernel::check_thread_context();
    tamo_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = new (std::malloc(sizeof(TamoSemaphore))) TamoSemaphore{};
    // The binary kind starts empty, so an initial count of 1 is reached by one give straight after
    // creation. For example, alloc(1, 1) ends with count 1, while alloc(3, 2) is created counting
    // at 2.
    if (max_count == 1) {
        kport::semaphore_create_binary_static(&semaphore->block);
        if (initial_count == 1) kport::semaphore_give(handle(semaphore));
    } else {
        kport::semaphore_create_counting_static(&semaphore->block, max_count, initial_count);
    }
    return semaphore;
}

void tamo_semaphore_free(TamoSemaphore* semaphore) {
    tamo::kernel::check_thread_context();
    tamo_check(semaphore != nullptr);
    tamo::kernel::check_unlinked(semaphore->link);
    kport::semaphore_delete(handle(semaphore));
    std::free(semaphore);
}

TamoStatus tamo_semaphore_acquire(TamoSemaphore* semaphore, uint32_t timeout) {
    tamo_check(semaphore != nullptr);
    bool taken = false;
    if (kport::in_isr()) {
        // Only the interrupt context is tested here, and a blocking take is impossible there, so
        // only timeout 0 is accepted.
        if (timeout != 0) return TamoStatusErrorParameter;
        bool woken = false;
        taken = kport::semaphore_take_from_isr(handle(semaphore), &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        taken = kport::semaphore_take(handle(semaphore), timeout);
    }
    // A successful take lowers the count, which opens space, so Out subscribers are told.
    if (taken) tamo_event_loop_link_notify(&semaphore->link, TamoEventLoopEventOut);
    return tamo::kernel::blocking_result(taken, timeout);
}

TamoStatus tamo_semaphore_release(TamoSemaphore* semaphore) {
    tamo_check(semaphore != nullptr);
    bool given = false;
    if (kport::in_isr()) {
        bool woken = false;
        given = kport::semaphore_give_from_isr(handle(semaphore), &woken);
        tamo::kernel::yield_if_woken(woken);
    } else {
        given = kport::semaphore_give(handle(semaphore));
    }
    // A give refused at the maximum returns Resource without notifying.
    if (!given) return TamoStatusErrorResource;
    tamo_event_loop_link_notify(&semaphore->link, TamoEventLoopEventIn);
    return TamoStatusOk;
}

uint32_t tamo_semaphore_get_count(TamoSemaphore* semaphore) {
    tamo_check(semaphore != nullptr);
    return kport::semaphore_count(handle(semaphore));
}

uint32_t tamo_semaphore_get_space(TamoSemaphore* semaphore) {
    tamo_check(semaphore != nullptr);
    // Space is the maximum minus the current count: with max 3 and count 1, two more releases fit.
    return kport::semaphore_max_count(handle(semaphore)) -
           kport::semaphore_count(handle(semaphore));
}
