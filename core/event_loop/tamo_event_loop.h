// Event loop: the main loop of a thread, with its timers and its periodic tick.
//
// A thread allocates a loop, subscribes kernel objects (message queues, semaphores, event flags,
// stream buffers) with callbacks, adds timers and a tick, and calls tamo_event_loop_run, which
// sleeps until something is ready and calls the matching callback on that same thread. Other
// threads and interrupts never call callbacks: they operate on the objects, post custom event
// bits or request a stop, and the loop's thread is woken through its kernel notification slot 2
// (slot 1 carries the thread flags).
//
// Thread context: every call crashes unless made on the owner thread (the thread that allocated
// the loop), except tamo_event_loop_stop and tamo_event_loop_set_custom_event, which any thread
// or interrupt may call. Misuse (null arguments, wrong thread, double subscription, unknown
// events, a request after a timer's free) crashes; there are no recoverable errors.
//
// Subscriptions. One subscription per object per loop; an object can be subscribed for In by one
// loop and for Out by one loop at a time. Level-triggered (the default): the callback is called
// once per loop pass for as long as the object's level holds (a queue has messages, ...), taking
// turns with the other ready objects, the timers, the tick, pending callbacks and custom events.
// Edge-triggered (TamoEventLoopEventFlagEdge): one call per group of notifications that arrived
// before the callback ran. TamoEventLoopEventFlagOnce unsubscribes at the first service, before
// its callback; a level subscription whose data was taken meanwhile ends without a call.
// A callback may subscribe, unsubscribe (its own object too), use timers, pend callbacks and stop
// the loop.
//
// Timers and the tick run on the owner thread between other callbacks. Timer calls are requests
// that the loop applies at its next pass: a timer's period is measured from then, and its state
// never changes under a running callback. Times are kernel ticks (1 ms).
//
// Lifecycle: Stopped (alloc) -> Running (run) -> Stopped (stop seen) -> run again or free.
// Subscriptions, timers, the tick and queued work survive a stop. Before free the owner
// unsubscribes its objects and frees its timers.
#pragma once

#include <cstdint>

#include "base/tamo_types.h"
#include "kernel/tamo_event_flag.h"
#include "kernel/tamo_event_loop_link.h"
#include "kernel/tamo_message_queue.h"
#include "kernel/tamo_semaphore.h"
#include "kernel/tamo_stream_buffer.h"

typedef struct TamoEventLoop TamoEventLoop;
typedef struct TamoEventLoopTimer TamoEventLoopTimer;

typedef enum : uint32_t {
    TamoEventLoopStateStopped = 0,
    TamoEventLoopStateRunning = 1,
} TamoEventLoopState;

// Called on the owner thread with the subscribed object and the subscription's context.
typedef void (*TamoEventLoopEventCallback)(void* object, void* context);
// Called once with every custom bit posted since the last call.
typedef void (*TamoEventLoopCustomCallback)(uint32_t events, void* context);
typedef void (*TamoEventLoopPendingCallback)(void* context);
typedef void (*TamoEventLoopTimerCallback)(void* context);
typedef void (*TamoEventLoopTickCallback)(void* context);

typedef enum : uint32_t {
    TamoEventLoopTimerTypeOnce = 0,
    TamoEventLoopTimerTypePeriodic = 1,
} TamoEventLoopTimerType;

// ---- the loop ----------------------------------------------------------------------------------

// A stopped loop owned by the calling thread (threads only). Clears the thread's notification
// slot 2, which from now on belongs to the loop.
TamoEventLoop* tamo_event_loop_alloc();
// Owner thread; crashes unless the loop is stopped, when a timer is left once pending timer
// requests are applied, while an item is waiting to be served, or while any object is still
// subscribed. Wake-ups never served are logged at Debug level.
void tamo_event_loop_free(TamoEventLoop* loop);
// Owner thread; blocks, serving callbacks, until the loop is stopped. While it runs, a thread
// without a signal callback gets one that stops the loop on TamoSignalExit (removed on return).
void tamo_event_loop_run(TamoEventLoop* loop);
// Any thread or interrupt: the loop returns from run at its next wake-up, before serving
// anything else. Never blocks.
void tamo_event_loop_stop(TamoEventLoop* loop);
// The signal callback run installs (context: the loop): TamoSignalExit stops the loop and
// answers true; any other signal answers false. Any thread.
bool tamo_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

// ---- subscriptions (owner thread; `event` is In or Out, optionally with the Edge and Once flags)

void tamo_event_loop_subscribe_message_queue(TamoEventLoop* loop, TamoMessageQueue* queue,
                                             TamoEventLoopEvent event,
                                             TamoEventLoopEventCallback callback, void* context);
void tamo_event_loop_subscribe_semaphore(TamoEventLoop* loop, TamoSemaphore* semaphore,
                                         TamoEventLoopEvent event,
                                         TamoEventLoopEventCallback callback, void* context);
void tamo_event_loop_subscribe_event_flag(TamoEventLoop* loop, TamoEventFlag* flag,
                                          TamoEventLoopEvent event,
                                          TamoEventLoopEventCallback callback, void* context);
void tamo_event_loop_subscribe_stream_buffer(TamoEventLoop* loop, TamoStreamBuffer* buffer,
                                             TamoEventLoopEvent event,
                                             TamoEventLoopEventCallback callback, void* context);
// Crashes when `object` is not subscribed to this loop. Allowed inside the object's own callback:
// no further calls follow.
void tamo_event_loop_unsubscribe(TamoEventLoop* loop, void* object);
bool tamo_event_loop_is_subscribed(TamoEventLoop* loop, void* object);

// ---- custom events and pending callbacks ----------------------------------------------------

// Owner thread; `callback` must not be null. Bits posted before it was set are delivered next.
void tamo_event_loop_set_custom_event_callback(TamoEventLoop* loop,
                                               TamoEventLoopCustomCallback callback, void* context);
// Any thread or interrupt: ORs `events` into the pending custom bits; posts made before the loop
// gets to them arrive merged in one call. Never blocks.
void tamo_event_loop_set_custom_event(TamoEventLoop* loop, uint32_t events);
// Owner thread: queues a call of `callback(context)` from the loop, in order; callbacks pended
// by a pending callback run in the same pass. `callback` must not be null.
void tamo_event_loop_pend_callback(TamoEventLoop* loop, TamoEventLoopPendingCallback callback,
                                   void* context);

// ---- timers (owner thread; requests are applied at the loop's next pass) ---------------------

// An inactive timer of `loop`; crashes for a null loop or callback or an unknown type.
TamoEventLoopTimer* tamo_event_loop_timer_alloc(TamoEventLoop* loop,
                                                TamoEventLoopTimerCallback callback,
                                                TamoEventLoopTimerType type, void* context);
// Starts (or restarts) the timer with `interval` ticks. A later request replaces this one.
void tamo_event_loop_timer_start(TamoEventLoopTimer* timer, uint32_t interval);
// Starts again with the interval of the current run.
void tamo_event_loop_timer_restart(TamoEventLoopTimer* timer);
void tamo_event_loop_timer_stop(TamoEventLoopTimer* timer);
// The memory is released when the loop applies the request (or when the loop is freed); the
// timer must not be used afterwards, and no further call of its callback follows. Allowed
// inside its own callback.
void tamo_event_loop_timer_free(TamoEventLoopTimer* timer);
// Of the current (or, for a stopped timer, the last) run; a queued start is not reflected yet.
uint32_t tamo_event_loop_timer_get_remaining_time(TamoEventLoopTimer* timer);
uint32_t tamo_event_loop_timer_get_interval(TamoEventLoopTimer* timer);

// Sets (or with a null callback clears) the loop's periodic tick of `interval` ticks, counted
// from now; with a callback the interval must be non-zero. A tick that fell behind catches up
// with one call per pass. Owner thread.
void tamo_event_loop_tick_set(TamoEventLoop* loop, uint32_t interval,
                              TamoEventLoopTickCallback callback, void* context);
