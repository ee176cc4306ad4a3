/*
 * Wraps a kernel event group as a flag whose bit changes also wake event loops through its link. A
 * set that leaves a requested bit up notifies the in side. A clear that drops a bit that was up,
 * or a satisfied wait, notifies the out side. From an interrupt, set and clear are queued to the
 * timer task, which changes the bits and notifies there. The contract gives a loop the flag's link
 * and its level.
 */
#include "tamo_event_flag.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"
#include "tamo_kernel.h"

// One allocation holds both the event group's storage and the link to the loop items woken on
// changes.
struct TamoEventFlag {
    kport::EventGroupBlock block;
    TamoEventLoopLink link;
};

namespace {

// Only these bits may be set, cleared or waited on; check_bits crashes on any other.
constexpr uint32_t kUsableBits = kport::kEventGroupBitsMask;

kport::EventGroupHandle handle(TamoEventFlag* flag) {
    return &flag->block;
}

void check_bits(uint32_t bits) {
    tamo_check((bits & ~kUsableBits) == 0);
}

uint32_t set_and_notify(TamoEventFlag* flag, uint32_t bits) {
    // The critical section keeps the bit change and its notification together, so no other
    // critical section runs between them.
    tamo::CriticalSection critical;
    const uint32_t result = kport::event_group_set_bits(handle(flag), bits);
    if ((result & bits) != 0) tamo_event_loop_link_notify(&flag->link, TamoEventLoopEventIn);
    return result;
}

uint32_t clear_and_notify(TamoEventFlag* flag, uint32_t bits) {
    tamo::CriticalSection critical;
    const uint32_t before = kport::event_group_clear_bits(handle(flag), bits);
    // before holds the bits prior to the clear: with before 0b0101, clearing 0b0010 changes
    // nothing and notifies no one.
    if ((before & bits) != 0) tamo_event_loop_link_notify(&flag->link, TamoEventLoopEventOut);
    return before;
}

// An interrupt cannot change an event group: the change runs on the timer task. The link is
// notified there, once the bits have really changed, so that a loop that looks at the level
// right after the wake-up sees them.
void deferred_set(void* flag, uint32_t bits) {
    set_and_notify(static_cast<TamoEventFlag*>(flag), bits);
}

void deferred_clear(void* flag, uint32_t bits) {
    clear_and_notify(static_cast<TamoEventFlag*>(flag), bits);
}

// Returns false when the timer task's queue is full, which callers report as
// TamoFlagErrorResource.
bool defer(kport::PendedFunction function, TamoEventFlag* flag, uint32_t bits) {
    bool woken = false;
    const bool queued = kport::timer_pend_function_call_from_isr(function, flag, bits, &woken);
    tamo::kernel::yield_if_woken(woken);
    return queued;
}

TamoEventLoopLink* get_link(void* object) {
    return &static_cast<TamoEventFlag*>(object)->link;
}

bool get_level(void* object, TamoEventLoopEvent event) {
    const uint32_t bits = tamo_event_flag_get(static_cast<TamoEventFlag*>(object)) & kUsableBits;
    // In is ready while any usable bit is set; out is ready while any usable bit is still clear.
    return tamo::kernel::is_in(event) ? bits != 0 : bits != kUsableBits;
}

}  // namespace

const TamoEventLoopContract tamo_event_flag_event_loop_contract = {get_link, get_level};

TamoEventFlag* tamo_event_flag_alloc() {
    tamo::kernel::check_thread_context();
    auto* flag = new (std::malloc(sizeof(TamoEventFlag))) TamoEventFlag{};
    kport::event_group_create_static(&flag->block);
    return flag;
}

void tamo_event_flag_free(TamoEventFlag* flag) {
    tamo::kernel::check_thread_context();
    tamo_check(flag != nullptr);
    tamo::kernel::check_unlinked(flag->link);
    kport::event_group_delete(handle(flag));
    std::free(flag);
}

uint32_t tamo_event_flag_set(TamoEventFlag* flag, uint32_t bits) {
    tamo_check(flag != nullptr);
    check_bits(bits);
    // From an interrupt the result is the requested bits, because the change has not happened yet.
    if (kport::in_isr()) return defer(deferred_set, flag, bits) ? bits : TamoFlagErrorResource;
    return set_and_notify(flag, bits);
}

uint32_t tamo_event_flag_clear(TamoEventFlag* flag, uint32_t bits) {
    tamo_check(flag != nullptr);
    check_bits(bits);
    if (kport::in_isr()) {
        // Read before the clear is queued, so it may differ from the level when the clear actually
        // runs.
        const uint32_t before = kport::event_group_get_bits(handle(flag));
        return defer(deferred_clear, flag, bits) ? before : TamoFlagErrorResource;
    }
    return clear_and_notify(flag, bits);
}

uint32_t tamo_event_flag_get(TamoEventFlag* flag) {
    tamo_check(flag != nullptr);
    return kport::event_group_get_bits(handle(flag));
}

uint32_t tamo_event_flag_wait(TamoEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout) {
    tamo_check(!kport::in_isr());
    tamo_check(flag != nullptr);
    check_bits(bits);
    const bool wait_all = (options & TamoFlagWaitAll) != 0;
    const bool clear = (options & TamoFlagNoClear) == 0;
    const uint32_t result =
        kport::event_group_wait_bits(handle(flag), bits, clear, wait_all, timeout);
    const bool satisfied = wait_all ? (result & bits) == bits : (result & bits) != 0;
    // A zero timeout is a poll, so failure there is a resource error, not a timeout.
    if (!satisfied) return timeout == 0 ? TamoFlagErrorResource : TamoFlagErrorTimeout;
    // A satisfied wait may have consumed bits, which opens room on the out side.
    tamo_event_loop_link_notify(&flag->link, TamoEventLoopEventOut);
    return result;
}
