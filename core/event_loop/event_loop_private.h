// The event loop's structures, shared by the loop and its timers (private to the event loop and
// its tests).
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "base/tamo_intrusive_list.h"
#include "tamo_event_loop.h"

// Bits of the owner thread's notification slot 2; all of them are cleared at every wake-up.
typedef enum : uint32_t {
    TamoEventLoopFlagEvent = 1,  // some item is waiting
    TamoEventLoopFlagStop = 2,
    TamoEventLoopFlagTimer = 4,    // timer requests are queued
    TamoEventLoopFlagPending = 8,  // pending callbacks are queued
    TamoEventLoopFlagCustom = 16,  // custom event bits were posted
    TamoEventLoopFlagAll = 31,
} TamoEventLoopFlag;

typedef enum : uint32_t {
    TamoEventLoopProcessStatusComplete = 0,
    TamoEventLoopProcessStatusIncomplete = 1,  // serve again
    TamoEventLoopProcessStatusFreeLater = 2,   // release the item now
} TamoEventLoopProcessStatus;

typedef enum : uint32_t {
    TamoEventLoopTimerRequestNone = 0,
    TamoEventLoopTimerRequestStart = 1,
    TamoEventLoopTimerRequestStop = 2,
    TamoEventLoopTimerRequestFree = 3,
} TamoEventLoopTimerRequest;

struct TamoEventLoopItem {
    TamoEventLoop* owner = nullptr;  // null once unsubscribed during its own callback
    TamoEventLoopEvent event = TamoEventLoopEventIn;
    void* object = nullptr;
    const TamoEventLoopContract* contract = nullptr;
    TamoEventLoopEventCallback callback = nullptr;
    void* callback_context = nullptr;
    tamo::ListHook<TamoEventLoopItem> waiting_hook;
    bool waiting = false;  // linked in the owner's waiting list
};

struct TamoEventLoopTimer {
    TamoEventLoop* owner = nullptr;
    TamoEventLoopTimerCallback callback = nullptr;
    void* context = nullptr;
    uint32_t interval = 0;    // of the current run
    uint32_t start_time = 0;  // tick at which the current period began
    uint32_t next_interval = 0;
    tamo::ListHook<TamoEventLoopTimer> list_hook;
    tamo::ListHook<TamoEventLoopTimer> queue_hook;
    TamoEventLoopTimerRequest request = TamoEventLoopTimerRequestNone;  // queued while not None
    bool active = false;                                                // in the timer list
    bool periodic = false;
};

struct TamoEventLoopPendingQueueItem {
    TamoEventLoopPendingCallback callback;
    void* context;
};

struct TamoEventLoopTick {
    uint32_t interval = 0;
    uint32_t prev_time = 0;
    TamoEventLoopTickCallback callback = nullptr;  // null: no tick
    void* callback_context = nullptr;
};

struct TamoEventLoopCustom {
    uint32_t events = 0;  // pending bits, changed in critical sections only
    TamoEventLoopCustomCallback callback = nullptr;
    void* context = nullptr;
};

struct TamoEventLoop {
    using Tree = std::map<const void*, TamoEventLoopItem>;

    TamoThreadId thread_id = nullptr;
    volatile TamoEventLoopState state = TamoEventLoopStateStopped;
    TamoEventLoopItem* volatile current_item = nullptr;
    // Map nodes keep their address, so items can be linked into lists and objects while mapped.
    Tree tree;
    tamo::IntrusiveList<TamoEventLoopItem, &TamoEventLoopItem::waiting_hook> waiting_list;
    // Active timers in ascending order of remaining time; equal ones in the order inserted.
    tamo::IntrusiveList<TamoEventLoopTimer, &TamoEventLoopTimer::list_hook> timer_list;
    tamo::IntrusiveList<TamoEventLoopTimer, &TamoEventLoopTimer::queue_hook> timer_queue;
    std::deque<TamoEventLoopPendingQueueItem> pending_queue;
    TamoEventLoopTick tick;
    TamoEventLoopCustom custom;

    // The item that unsubscribed itself during its own callback, kept alive until it returns.
    Tree::node_type released_item;
    uint32_t timer_count = 0;  // allocated and not yet released
};

namespace tamo::event_loop {

// Crashes unless called by the loop's owner thread (never from an interrupt).
void check_owner(const TamoEventLoop* loop);
// Sets `flag` in the owner thread's notification slot 2; any thread or interrupt.
void post(TamoEventLoop* loop, TamoEventLoopFlag flag);

// The timer side of a loop pass (timer file).
void apply_timer_requests(TamoEventLoop* loop);
uint32_t timer_wait_time(const TamoEventLoop* loop);
// Runs the earliest timer when it is due; false when none ran.
bool run_expired_timer(TamoEventLoop* loop);
void tick_start(TamoEventLoop* loop);
uint32_t tick_wait_time(const TamoEventLoop* loop);
void run_tick(TamoEventLoop* loop);

}  // namespace tamo::event_loop
