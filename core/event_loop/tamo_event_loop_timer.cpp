// Timers and the tick of an event loop: requests queued by the owner thread and applied by the
// loop between callbacks, so that a timer's state never changes under a running callback.
#include "check/tamo_check.h"
#include "event_loop_private.h"
#include "kernel/tamo_kernel.h"

namespace {

// Ticks left of a period of `interval` that began at `start` (0 once due), with wrapping counts.
uint32_t remaining(uint32_t start, uint32_t interval, uint32_t now) {
    const uint32_t elapsed = now - start;
    return interval > elapsed ? interval - elapsed : 0;
}

uint32_t remaining(const TamoEventLoopTimer* timer, uint32_t now) {
    return remaining(timer->start_time, timer->interval, now);
}

void check_timer(const TamoEventLoopTimer* timer) {
    tamo_check(timer != nullptr);
    tamo::event_loop::check_owner(timer->owner);
}

// Keeps the list in ascending order of remaining time; a timer due at the same time as listed
// ones goes after them.
void insert_timer(TamoEventLoop* loop, TamoEventLoopTimer* timer, uint32_t now) {
    const uint32_t left = remaining(timer, now);
    TamoEventLoopTimer* position = loop->timer_list.back();
    while (position != nullptr && remaining(position, now) > left) {
        position = decltype(loop->timer_list)::prev(position);
    }
    loop->timer_list.insert_after(position, timer);
}

void queue_request(TamoEventLoopTimer* timer, TamoEventLoopTimerRequest request) {
    check_timer(timer);
    TamoEventLoop* loop = timer->owner;
    if (timer->request != TamoEventLoopTimerRequestNone) {
        tamo_check(timer->request != TamoEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    tamo::event_loop::post(loop, TamoEventLoopFlagTimer);
}

}  // namespace

namespace tamo::event_loop {

void apply_timer_requests(TamoEventLoop* loop) {
    const uint32_t now = tamo_get_tick();
    while (TamoEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        if (timer->active) loop->timer_list.remove(timer);
        switch (timer->request) {
            case TamoEventLoopTimerRequestStart:
                timer->active = true;
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = TamoEventLoopTimerRequestNone;
                insert_timer(loop, timer, now);
                break;
            case TamoEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = TamoEventLoopTimerRequestNone;
                break;
            case TamoEventLoopTimerRequestFree:
                --loop->timer_count;
                delete timer;
                break;
            default:
                tamo_crash("bad event loop timer request");
        }
    }
}

uint32_t timer_wait_time(const TamoEventLoop* loop) {
    const TamoEventLoopTimer* head = loop->timer_list.front();
    return head == nullptr ? TamoWaitForever : remaining(head, tamo_get_tick());
}

bool run_expired_timer(TamoEventLoop* loop) {
    TamoEventLoopTimer* timer = loop->timer_list.front();
    // A timer with a request outstanding waits for it to be applied at the start of the next
    // pass: a stopped, restarted or freed timer never fires on its old schedule.
    if (timer == nullptr || timer->request != TamoEventLoopTimerRequestNone) return false;
    const uint32_t now = tamo_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if (elapsed < timer->interval) return false;
    loop->timer_list.remove(timer);
    if (timer->periodic) {
        // Missed periods are skipped, and the firings keep their phase.
        if (timer->interval != 0)
            timer->start_time += timer->interval * (elapsed / timer->interval);
        else
            timer->start_time = now;
        insert_timer(loop, timer, now);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

void tick_start(TamoEventLoop* loop) {
    if (loop->tick.callback != nullptr) loop->tick.prev_time = tamo_get_tick();
}

uint32_t tick_wait_time(const TamoEventLoop* loop) {
    if (loop->tick.callback == nullptr) return TamoWaitForever;
    return remaining(loop->tick.prev_time, loop->tick.interval, tamo_get_tick());
}

void run_tick(TamoEventLoop* loop) {
    TamoEventLoopTick& tick = loop->tick;
    if (tick.callback == nullptr || tamo_get_tick() - tick.prev_time < tick.interval) return;
    // One interval at a time: a tick that fell behind catches up over the following passes.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

}  // namespace tamo::event_loop

TamoEventLoopTimer* tamo_event_loop_timer_alloc(TamoEventLoop* loop,
                                                TamoEventLoopTimerCallback callback,
                                                TamoEventLoopTimerType type, void* context) {
    tamo_check(loop != nullptr && callback != nullptr);
    tamo_check(type == TamoEventLoopTimerTypeOnce || type == TamoEventLoopTimerTypePeriodic);
    tamo::event_loop::check_owner(loop);
    auto* timer = new TamoEventLoopTimer;
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == TamoEventLoopTimerTypePeriodic;
    ++loop->timer_count;
    return timer;
}

void tamo_event_loop_timer_start(TamoEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    timer->next_interval = interval;
    queue_request(timer, TamoEventLoopTimerRequestStart);
}

void tamo_event_loop_timer_restart(TamoEventLoopTimer* timer) {
    check_timer(timer);
    timer->next_interval = timer->interval;
    queue_request(timer, TamoEventLoopTimerRequestStart);
}

void tamo_event_loop_timer_stop(TamoEventLoopTimer* timer) {
    queue_request(timer, TamoEventLoopTimerRequestStop);
}

void tamo_event_loop_timer_free(TamoEventLoopTimer* timer) {
    queue_request(timer, TamoEventLoopTimerRequestFree);
}

uint32_t tamo_event_loop_timer_get_remaining_time(TamoEventLoopTimer* timer) {
    check_timer(timer);
    return remaining(timer, tamo_get_tick());
}

uint32_t tamo_event_loop_timer_get_interval(TamoEventLoopTimer* timer) {
    check_timer(timer);
    return timer->interval;
}

void tamo_event_loop_tick_set(TamoEventLoop* loop, uint32_t interval,
                              TamoEventLoopTickCallback callback, void* context) {
    tamo_check(loop != nullptr);
    tamo::event_loop::check_owner(loop);
    tamo_check(callback == nullptr || interval != 0);
    loop->tick = {interval, tamo_get_tick(), callback, context};
}
