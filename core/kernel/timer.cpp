/*
 * Wraps port software timers. Each TamoTimer records its callback and context, and its own address
 * is the port timer's id, so dispatch can find the callback on the timer task. Start, stop and
 * delete queue commands, waiting without limit for room in the command queue. Flush pends a
 * function on the timer task and waits for it to signal, so every command queued earlier has run
 * before flush returns; free relies on this.
 */
#include "tamo_timer.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"
#include "tamo_kernel.h"

struct TamoTimer {
    kport::TimerBlock block;
    TamoTimerCallback cb_func;
    void* cb_context;
};

namespace {

constexpr uint32_t kFlushedBit = 1;

kport::TimerHandle handle(TamoTimer* timer) {
    return &timer->block;
}

void dispatch(kport::TimerHandle kernel_timer) {
    // The id given at creation is the TamoTimer itself, which turns the port handle back into the
    // wrapper.
    auto* timer = static_cast<TamoTimer*>(kport::timer_id(kernel_timer));
    timer->cb_func(timer->cb_context);
}

// The second pended argument is unused; the event group alone identifies the waiting flush.
void signal_flushed(void* group, uint32_t) {
    kport::event_group_set_bits(static_cast<kport::EventGroupHandle>(group), kFlushedBit);
}

}  // namespace

TamoTimer* tamo_timer_alloc(TamoTimerCallback callback, TamoTimerType type, void* context) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(callback != nullptr);
    tamo_check(type == TamoTimerTypeOnce || type == TamoTimerTypePeriodic);
    auto* timer = new (std::malloc(sizeof(TamoTimer))) TamoTimer{};
    timer->cb_func = callback;
    timer->cb_context = context;
    // The period is set by every start; the kernel needs a valid one until then.
    kport::timer_create_static(&timer->block, nullptr, 1, type == TamoTimerTypePeriodic, timer,
                               dispatch);
    return timer;
}

void tamo_timer_free(TamoTimer* timer) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(timer != nullptr);
    // Free ends in a flush, which waits on the timer task; called from that task, it would wait
    // for itself forever.
    tamo_check(kport::current_task() != kport::timer_task());
    tamo_check(kport::timer_delete(handle(timer), kport::kWaitForever));
    // After the delete command is queued, the flush makes sure the timer task has processed it
    // before the memory is released.
    tamo_timer_flush();
    std::free(timer);
}

TamoStatus tamo_timer_start(TamoTimer* timer, uint32_t ticks) {
    tamo_check(timer != nullptr);
    // A period of 0 or TamoWaitForever crashes; any other value is passed to the port as the new
    // period.
    tamo_check(ticks != 0 && ticks != TamoWaitForever);
    return kport::timer_change_period(handle(timer), ticks, kport::kWaitForever)
               ? TamoStatusOk
               : TamoStatusErrorResource;
}

TamoStatus tamo_timer_stop(TamoTimer* timer) {
    tamo_check(timer != nullptr);
    tamo_check(kport::timer_stop(handle(timer), kport::kWaitForever));
    return TamoStatusOk;
}

void tamo_timer_flush() {
    kport::EventGroupBlock block;
    // The event group lives on this stack frame. That is enough because the wait below returns
    // only after signal_flushed has set the bit.
    const kport::EventGroupHandle group = kport::event_group_create_static(&block);
    tamo_check(kport::timer_pend_function_call(signal_flushed, group, 0, kport::kWaitForever));
    kport::event_group_wait_bits(group, kFlushedBit, true, true, kport::kWaitForever);
    kport::event_group_delete(group);
}
