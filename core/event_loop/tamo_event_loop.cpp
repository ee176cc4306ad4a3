/*
 * Implements the event loop: subscriptions, the run loop and its wake-up dispatch. subscribe
 * stores each item in the owner's map and links it into the object's In or Out slot. Interrupts
 * and other threads reach the loop only by setting bits in notification slot 2 through post. run
 * waits on that slot, with a timeout set by the timers and the tick. Per wake-up it serves one
 * waiting item, applies timer requests, runs pending callbacks and delivers custom events, then
 * runs either one expired timer or the tick. The waiting list, the object slots and the custom
 * bits are shared with the notification side and are only touched inside critical sections; the
 * map and the pending queue belong to the owner thread.
 */
#include <algorithm>

#include "check/tamo_check.h"
#include "event_loop_private.h"
#include "kernel/tamo_kernel.h"
#include "log/tamo_log.h"
#include "port/kernel_port.h"
#include "thread/tamo_thread.h"

namespace {

constexpr const char* kTag = "TamoEventLoop";
// Slot 1 carries the thread flags; slot 2 belongs to the thread's event loop.
constexpr unsigned kNotifySlot = 2;
// The direction mask plus the Edge and Once flags; subscribe crashes on any other bit.
constexpr uint32_t kKnownEventBits =
    TamoEventLoopEventMask | TamoEventLoopEventFlagEdge | TamoEventLoopEventFlagOnce;

// The thread id doubles as the kernel task handle that notifications are sent to.
kport::TaskHandle owner_task(const TamoEventLoop* loop) {
    return static_cast<kport::TaskHandle>(loop->thread_id);
}

// Strips the Edge and Once flags, leaving In or Out.
TamoEventLoopEvent direction_of(const TamoEventLoopItem* item) {
    return static_cast<TamoEventLoopEvent>(item->event & TamoEventLoopEventMask);
}

// Returns a reference into the object's link, so callers can read and write it. An object has one
// slot per direction, which is what limits it to one In and one Out subscription.
TamoEventLoopItem*& link_slot(TamoEventLoopLink* link, TamoEventLoopEvent direction) {
    return direction == TamoEventLoopEventIn ? link->item_in : link->item_out;
}

void subscribe(TamoEventLoop* loop, void* object, const TamoEventLoopContract* contract,
               TamoEventLoopEvent event, TamoEventLoopEventCallback callback, void* context) {
    tamo_check(loop != nullptr && object != nullptr && callback != nullptr);
    tamo_assert(contract != nullptr);
    tamo::event_loop::check_owner(loop);
    const auto direction = static_cast<TamoEventLoopEvent>(event & TamoEventLoopEventMask);
    tamo_check(direction == TamoEventLoopEventIn || direction == TamoEventLoopEventOut);
    tamo_check((event & ~kKnownEventBits) == 0);

    // The map belongs to the owner thread; its node is allocated here, outside the critical
    // section, so that nothing on the notification path ever allocates.
    auto [entry, inserted] = loop->tree.try_emplace(object);
    // try_emplace leaves an existing entry alone and reports inserted as false, so subscribing the
    // same object twice on one loop crashes here.
    tamo_check(inserted);
    TamoEventLoopItem* item = &entry->second;
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;

    // Linking the slot and the level check happen together, so no notification can fall between
    // them.
    tamo::CriticalSection critical;
    TamoEventLoopItem*& slot = link_slot(contract->get_link(object), direction);
    // A non-null slot means some loop already holds this direction of the object.
    tamo_check(slot == nullptr);
    slot = item;
    // Data that arrived before the subscription is served at once.
    if ((event & TamoEventLoopEventFlagEdge) == 0 && contract->get_level(object, direction)) {
        tamo_event_loop_item_queue(item);
    }
}

// Calls the item's callback as its subscription asks.
TamoEventLoopProcessStatus process_item(TamoEventLoop* loop, TamoEventLoopItem* item) {
    // unsubscribe compares against current_item to decide whether to defer the item's release.
    loop->current_item = item;
    // A one-shot subscription ends with its first service, even one that finds no data: the item
    // is only marked for release, so it stays valid for this processing.
    if ((item->event & TamoEventLoopEventFlagOnce) != 0) {
        // Because current_item is this item, unsubscribe only clears owner and parks the map node
        // in released_item, so `item` remains readable below.
        tamo_event_loop_unsubscribe(loop, item->object);
    }
    TamoEventLoopProcessStatus status = TamoEventLoopProcessStatusComplete;
    // Edge items are called on every service. Level items are called only while the level holds.
    // For example, a queue emptied by another reader before this pass gets no call.
    if ((item->event & TamoEventLoopEventFlagEdge) != 0) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction_of(item))) {
        item->callback(item->object, item->callback_context);
        // An unsubscribed object may already be freed: its level is not asked again.
        if (item->owner != nullptr && item->contract->get_level(item->object, direction_of(item))) {
            status = TamoEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    // A released item overrides any other status, so the caller frees it instead of requeuing it.
    return item->owner == nullptr ? TamoEventLoopProcessStatusFreeLater : status;
}

// One item per pass, so that ready objects take turns with each other and with the timers.
void serve_waiting_item(TamoEventLoop* loop) {
    TamoEventLoopItem* item = nullptr;
    {
        tamo::CriticalSection critical;
        // The notification path also changes this list, hence the critical section. Clearing
        // `waiting` lets the item be queued again.
        item = loop->waiting_list.pop_front();
        if (item == nullptr) return;
        item->waiting = false;
    }
    switch (process_item(loop, item)) {
        case TamoEventLoopProcessStatusComplete:
            break;
        case TamoEventLoopProcessStatusIncomplete:
            tamo_event_loop_item_queue(item);
            break;
        case TamoEventLoopProcessStatusFreeLater:
            // Resetting the node handle destroys the extracted map node and with it the item. This
            // must wait until its callback has returned.
            loop->released_item = {};
            break;
        default:
            tamo_crash("bad event loop item status");
    }
    // All flags were cleared at this wake-up and only one item was served, so remaining items need
    // a fresh Event flag or they would wait for an unrelated wake-up.
    tamo::CriticalSection critical;
    if (!loop->waiting_list.empty()) tamo::event_loop::post(loop, TamoEventLoopFlagEvent);
}

void run_pending_callbacks(TamoEventLoop* loop) {
    while (!loop->pending_queue.empty()) {
        // The call is copied before pop_front destroys the element. The loop runs until the queue
        // is empty, so callbacks pended meanwhile run in this pass too.
        const TamoEventLoopPendingQueueItem call = loop->pending_queue.front();
        loop->pending_queue.pop_front();
        call.callback(call.context);
    }
}

void deliver_custom_events(TamoEventLoop* loop) {
    if (loop->custom.callback == nullptr) return;
    uint32_t events = 0;
    {
        // Bits are taken and cleared together. Bits posted from an interrupt during the callback
        // stay for the next delivery. Posts of 0x1 and then 0x4 arrive as one call with 0x5.
        tamo::CriticalSection critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    // Bits already taken by an earlier delivery leave nothing to report.
    if (events != 0) loop->custom.callback(events, loop->custom.context);
}

// Work that was left queued when the loop last stopped is announced again, so that running the
// loop again serves it without waiting for an unrelated wake-up.
void post_outstanding_work(TamoEventLoop* loop) {
    using tamo::event_loop::post;
    tamo::CriticalSection critical;
    if (!loop->waiting_list.empty()) post(loop, TamoEventLoopFlagEvent);
    if (!loop->timer_queue.empty()) post(loop, TamoEventLoopFlagTimer);
    if (!loop->pending_queue.empty()) post(loop, TamoEventLoopFlagPending);
    // Without a callback the bits are held; setting the callback posts the flag itself.
    if (loop->custom.events != 0 && loop->custom.callback != nullptr)
        post(loop, TamoEventLoopFlagCustom);
}

}  // namespace

namespace tamo::event_loop {

void check_owner(const TamoEventLoop* loop) {
    // An interrupt has no current thread, so in_isr is tested first.
    tamo_check(!kport::in_isr() && loop->thread_id == tamo_thread_get_current_id());
}

void post(TamoEventLoop* loop, TamoEventLoopFlag flag) {
    // From an interrupt the ISR variant is used, and a switch is requested when a higher-priority
    // task was woken. SetBits ORs the flag in, so repeated posts merge into one wake-up.
    if (kport::in_isr()) {
        bool woken = false;
        kport::task_notify_from_isr(owner_task(loop), kNotifySlot, flag,
                                    kport::NotifyAction::SetBits, nullptr, &woken);
        kport::yield_from_isr(woken);
    } else {
        kport::task_notify(owner_task(loop), kNotifySlot, flag, kport::NotifyAction::SetBits);
    }
}

}  // namespace tamo::event_loop

TamoEventLoop* tamo_event_loop_alloc() {
    tamo_check(!kport::in_isr());
    auto* loop = new TamoEventLoop;
    loop->thread_id = tamo_thread_get_current_id();
    // Clears both the pending state and the value of slot 2, so that earlier notifications do not
    // wake the new loop.
    kport::task_notify_state_clear(owner_task(loop), kNotifySlot);
    kport::task_notify_value_clear(owner_task(loop), kNotifySlot, ~0u);
    return loop;
}

void tamo_event_loop_free(TamoEventLoop* loop) {
    tamo_check(loop != nullptr);
    tamo::event_loop::check_owner(loop);
    tamo_check(loop->state == TamoEventLoopStateStopped);
    // Queued timer frees are applied first, so they are counted out before the check below.
    tamo::event_loop::apply_timer_requests(loop);
    tamo_check(loop->timer_count == 0);
    {
        tamo::CriticalSection critical;
        tamo_check(loop->waiting_list.empty());
    }
    // An object still subscribed would point at a released item: every subscription must end
    // before its loop does.
    tamo_check(loop->tree.empty());
    // Reads and clears the unserved bits, keeping only the loop's flags. They are only logged.
    const uint32_t unserved =
        kport::task_notify_value_clear(owner_task(loop), kNotifySlot, ~0u) & TamoEventLoopFlagAll;
    kport::task_notify_state_clear(owner_task(loop), kNotifySlot);
    if (unserved != 0) {
        TAMO_LOG_D(kTag, "Some events were not processed: 0x%lx",
                   static_cast<unsigned long>(unserved));
    }
    delete loop;
}

bool tamo_event_loop_signal_callback(uint32_t signal, void*, void* context) {
    if (signal != TamoSignalExit) return false;
    tamo_event_loop_stop(static_cast<TamoEventLoop*>(context));
    return true;
}

void tamo_event_loop_run(TamoEventLoop* loop) {
    tamo_check(loop != nullptr);
    tamo::event_loop::check_owner(loop);
    tamo_check(loop->state == TamoEventLoopStateStopped);
    TamoThread* thread = tamo_thread_get_current();
    // An existing signal callback is left in place; the loop then does not stop on TamoSignalExit.
    const bool hooked = thread != nullptr && tamo_thread_get_signal_callback(thread) == nullptr;
    if (hooked) tamo_thread_set_signal_callback(thread, tamo_event_loop_signal_callback, loop);

    tamo::event_loop::tick_start(loop);
    loop->state = TamoEventLoopStateRunning;
    // Re-announces work left queued by an earlier stop.
    post_outstanding_work(loop);
    for (;;) {
        const uint32_t wait = std::min(tamo::event_loop::timer_wait_time(loop),
                                       tamo::event_loop::tick_wait_time(loop));
        uint32_t flags = 0;
        // The exit mask clears every loop flag at the wake-up. A timeout returns false and serves
        // no flags, but still reaches the timer step below.
        if (kport::task_notify_wait(kNotifySlot, 0, TamoEventLoopFlagAll, &flags, wait)) {
            // Whatever else this wake-up carried waits for the next run.
            if ((flags & TamoEventLoopFlagStop) != 0) break;
            if ((flags & TamoEventLoopFlagEvent) != 0) serve_waiting_item(loop);
            if ((flags & TamoEventLoopFlagTimer) != 0) tamo::event_loop::apply_timer_requests(loop);
            if ((flags & TamoEventLoopFlagPending) != 0) run_pending_callbacks(loop);
            if ((flags & TamoEventLoopFlagCustom) != 0) deliver_custom_events(loop);
        }
        // Each pass runs one expired timer or the tick, never both.
        if (!tamo::event_loop::run_expired_timer(loop)) tamo::event_loop::run_tick(loop);
    }
    loop->state = TamoEventLoopStateStopped;
    // A callback may have installed another signal callback; only this loop's own is removed.
    if (hooked && tamo_thread_get_signal_callback(thread) == tamo_event_loop_signal_callback) {
        tamo_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

void tamo_event_loop_stop(TamoEventLoop* loop) {
    tamo_check(loop != nullptr);
    // Only posts; the state changes when run sees the flag.
    tamo::event_loop::post(loop, TamoEventLoopFlagStop);
}

void tamo_event_loop_subscribe_message_queue(TamoEventLoop* loop, TamoMessageQueue* queue,
                                             TamoEventLoopEvent event,
                                             TamoEventLoopEventCallback callback, void* context) {
    subscribe(loop, queue, &tamo_message_queue_event_loop_contract, event, callback, context);
}

void tamo_event_loop_subscribe_semaphore(TamoEventLoop* loop, TamoSemaphore* semaphore,
                                         TamoEventLoopEvent event,
                                         TamoEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, &tamo_semaphore_event_loop_contract, event, callback, context);
}

void tamo_event_loop_subscribe_event_flag(TamoEventLoop* loop, TamoEventFlag* flag,
                                          TamoEventLoopEvent event,
                                          TamoEventLoopEventCallback callback, void* context) {
    subscribe(loop, flag, &tamo_event_flag_event_loop_contract, event, callback, context);
}

void tamo_event_loop_subscribe_stream_buffer(TamoEventLoop* loop, TamoStreamBuffer* buffer,
                                             TamoEventLoopEvent event,
                                             TamoEventLoopEventCallback callback, void* context) {
    subscribe(loop, buffer, &tamo_stream_buffer_event_loop_contract, event, callback, context);
}

void tamo_event_loop_unsubscribe(TamoEventLoop* loop, void* object) {
    tamo_check(loop != nullptr);
    tamo::event_loop::check_owner(loop);
    const auto entry = loop->tree.find(object);
    tamo_check(entry != loop->tree.end());
    TamoEventLoopItem* item = &entry->second;
    tamo_check(item->owner == loop);
    {
        tamo::CriticalSection critical;
        // Slot and waiting list are cleared under the critical section, so the notification path
        // can no longer reach the item.
        TamoEventLoopItem*& slot = link_slot(item->contract->get_link(object), direction_of(item));
        tamo_check(slot == item);
        slot = nullptr;
        if (item->waiting) {
            loop->waiting_list.remove(item);
            item->waiting = false;
        }
    }
    // The extracted node is destroyed at the end of this function, freeing the item, unless it is
    // moved into released_item below.
    auto node = loop->tree.extract(entry);
    if (item == loop->current_item) {
        // Its callback is running: the item is released once it returns.
        item->owner = nullptr;
        loop->released_item = std::move(node);
    }
}

bool tamo_event_loop_is_subscribed(TamoEventLoop* loop, void* object) {
    tamo_check(loop != nullptr);
    tamo::event_loop::check_owner(loop);
    // An item unsubscribed inside its own callback is already out of the map, so the answer is
    // false then.
    return loop->tree.contains(object);
}

void tamo_event_loop_set_custom_event_callback(TamoEventLoop* loop,
                                               TamoEventLoopCustomCallback callback,
                                               void* context) {
    tamo_check(loop != nullptr && callback != nullptr);
    tamo::event_loop::check_owner(loop);
    tamo::CriticalSection critical;
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits posted before a callback existed are announced now.
    if (loop->custom.events != 0) tamo::event_loop::post(loop, TamoEventLoopFlagCustom);
}

void tamo_event_loop_set_custom_event(TamoEventLoop* loop, uint32_t events) {
    tamo_check(loop != nullptr);
    {
        tamo::CriticalSection critical;
        // The bits are ORed under a critical section because any thread or interrupt may post. The
        // flag is posted even for zero bits, and delivery then finds nothing to report.
        loop->custom.events |= events;
    }
    tamo::event_loop::post(loop, TamoEventLoopFlagCustom);
}

void tamo_event_loop_pend_callback(TamoEventLoop* loop, TamoEventLoopPendingCallback callback,
                                   void* context) {
    tamo_check(loop != nullptr && callback != nullptr);
    tamo::event_loop::check_owner(loop);
    // The deque may allocate and is not guarded, hence the owner-thread check.
    loop->pending_queue.push_back({callback, context});
    tamo::event_loop::post(loop, TamoEventLoopFlagPending);
}
