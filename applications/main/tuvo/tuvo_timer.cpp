// The engine thread: its event loop, the one-second count step, the change of interval and the
// request handlers.
#include <array>
#include <cstdlib>

#include "tuvo_timer_i.h"

// The engine thread installs this at start-up, and the settings code saves it when no file loads.
// It sets interval mode with 20 minutes of work, 5 of rest and 3 cycles.
const TuvoTimerConfig tuvo_timer_config_default = {
    .mode = TuvoTimerModeInterval,
    .time_mn = 20,
    .work_time_mn = 20,
    .rest_time_mn = 5,
    .cycle_count = 3,
    .enable_intervals = true,
    .enable_autostart = false,
    .enable_demo_mode = false,
};

namespace {

// Indexed by TuvoTimerState; tuvo_timer_state_name checks the bound before reading.
constexpr std::array<const char*, TuvoTimerStateMax> tuvo_timer_state_names = {"Idle", "Work",
                                                                               "Rest"};
// These names serve logs and tuvo_timer_get_mode_names, not the settings file; index 0, the
// open-ended mode, reads "Off" here.
constexpr std::array<const char*, TuvoTimerModeMax> tuvo_timer_mode_names = {"Off", "Simple",
                                                                             "Interval"};

// Limits of a remaining time changed by add-time, and the countdown that add-time gives the
// open-ended mode.
constexpr uint32_t kAddTimeMinimumS = 5 * 60;
// Add-time never leaves more than 24 hours remaining.
constexpr uint32_t kAddTimeMaximumS = 24 * 60 * 60;
// A positive add-time in the open-ended mode always yields this 5-minute countdown, whatever the
// amount.
constexpr uint32_t kInfiniteToSimpleS = 5 * 60;

void send_event(const TuvoTimer* instance, const TuvoTimerEvent& event) {
    // Without a callback, events are dropped. The callback runs synchronously on the engine
    // thread, inside the handler or count step that raised it.
    if (instance->callback) instance->callback(&event, instance->callback_context);
}

void send_tick(const TuvoTimer* instance) {
    // The event carries a copy of the elapsed and remaining time as they stand now.
    TuvoTimerEvent event{.type = TuvoTimerEventTypeTick, .time = instance->time};
    send_event(instance, event);
}

void send_mode_changed(const TuvoTimer* instance) {
    TAMO_LOG_D(kTuvoTimerTag, "Mode changed: %s", tuvo_timer_mode_name(instance->mode));
    TuvoTimerEvent event{.type = TuvoTimerEventTypeModeChanged, .mode = instance->mode};
    send_event(instance, event);
}

void send_state_changed(const TuvoTimer* instance) {
    TAMO_LOG_D(kTuvoTimerTag, "State changed: %s", tuvo_timer_state_name(instance->state));
    TuvoTimerEvent event{.type = TuvoTimerEventTypeStateChanged, .state = instance->state};
    send_event(instance, event);
}

void send_interval_ended(const TuvoTimer* instance, bool is_force_ended) {
    TAMO_LOG_D(kTuvoTimerTag, "Interval ended: %s", tuvo_timer_state_name(instance->state));
    TuvoTimerEvent event{.type = TuvoTimerEventTypeIntervalEnded, .is_force_ended = is_force_ended};
    send_event(instance, event);
}

// The open-ended mode counts nothing, so its periodic timer stays off; a (re)start begins a full
// new period.
void start_timer(TuvoTimer* instance) {
    // timer_running becomes true even in the open-ended mode, so Toggle, Skip and add-time treat
    // that mode as running although no ticks arrive.
    if (instance->mode != TuvoTimerModeInfinite)
        tamo_event_loop_timer_start(instance->timer, tamo_ms_to_ticks(kTuvoTimerPeriodMs));
    instance->timer_running = true;
}

void stop_timer(TuvoTimer* instance) {
    tamo_event_loop_timer_stop(instance->timer);
    instance->timer_running = false;
}

// Demo mode shortens a countdown to a few seconds: from whole minutes it passes 60, 30, 15, 10,
// 5 and then every second. A step never exceeds the remaining time.
uint32_t count_step(const TuvoTimer* instance) {
    // The strict comparison keeps the step below the remaining time. For example, 40 s left gives
    // a step of 30, 10 s gives 5 and 5 s gives 1.
    if (!instance->config.enable_demo_mode) return 1;
    const uint32_t remain = instance->time.remain_s;
    for (const uint32_t step : {60u, 30u, 15u, 5u}) {
        if (remain > step) return step;
    }
    return 1;
}

uint32_t calc_cycles_done(const TuvoTimer* instance) {
    // Cycles count only in interval mode; Idle or any other mode resets the count to 0.
    if (instance->state == TuvoTimerStateIdle || instance->mode != TuvoTimerModeInterval) return 0;
    // Leaving Work completes a cycle, so the count includes the work interval that just ended.
    if (instance->state == TuvoTimerStateWork) return instance->cycles_done + 1;
    return instance->cycles_done;
}

// From the state that just ended, with cycles_done already counting it.
TuvoTimerState calc_state(const TuvoTimer* instance) {
    switch (instance->state) {
        case TuvoTimerStateIdle:
        case TuvoTimerStateRest:
            // A sequence always begins or continues with Work.
            return TuvoTimerStateWork;
        case TuvoTimerStateWork:
            // With cycle_count 3, the work intervals end with counts 1, 2 and 3: two rests follow,
            // then Idle. With cycle_count 0, the first work interval ends straight in Idle.
            return instance->mode == TuvoTimerModeInterval &&
                           instance->cycles_done < instance->config.cycle_count
                       ? TuvoTimerStateRest
                       : TuvoTimerStateIdle;
        default:
            tamo_crash("TuvoTimer: bad state");
    }
}

uint32_t calc_remaining_time(const TuvoTimer* instance) {
    const TuvoTimerConfig& config = instance->config;
    switch (instance->state) {
        case TuvoTimerStateWork:
            // Minutes times 60 in 32 bits; the settings parser caps minute values at UINT32_MAX /
            // 60, so loaded lengths cannot wrap here.
            return (instance->mode == TuvoTimerModeInterval ? config.work_time_mn
                                                            : config.time_mn) *
                   60;
        case TuvoTimerStateRest:
            return config.rest_time_mn * 60;
        default:
            tamo_crash("TuvoTimer: bad state");
    }
}

// Moves `remain` onto the grid of `inc` (up for a positive amount, down for a negative one; a
// whole step when already on it), then into the allowed range.
uint32_t snap_remaining_time(uint32_t remain, int64_t inc) {
    // r is never negative because current is never negative. Example: 437 s with +300 gives 437 +
    // 163 = 600; with -300 it gives 300. 600 s with +300 is already on the grid and gives 900.
    const int64_t current = remain;
    const int64_t r = current % std::llabs(inc);
    int64_t snapped = current + inc;
    if (r != 0) snapped = inc > 0 ? current + (inc - r) : current - r;
    // The clamp runs after snapping, so a result below 5 minutes or above 24 hours is pinned to
    // that limit.
    if (snapped < kAddTimeMinimumS) return kAddTimeMinimumS;
    if (snapped > kAddTimeMaximumS) return kAddTimeMaximumS;
    return static_cast<uint32_t>(snapped);
}

void on_count_step(void* context) {
    auto* instance = static_cast<TuvoTimer*>(context);
    // Checking for zero before counting lets listeners show 0 for one whole period.
    if (instance->time.remain_s == 0) {
        // The Tick that reported 0 is followed one full period later by the change of interval.
        tuvo_timer_next_state(instance, false);
        return;
    }
    const uint32_t step = count_step(instance);
    // The step was chosen not to exceed remain_s, so the subtraction cannot wrap; elapsed grows by
    // the same amount.
    instance->time.remain_s -= step;
    instance->time.elapsed_s += step;
    send_tick(instance);
}

// ---- request handlers ---------------------------------------------------------------------------

void handle_start(TuvoTimer* instance, const TuvoTimerMessage&) {
    TAMO_LOG_I(kTuvoTimerTag, "Starting");
    // Start always reapplies the configured mode, undoing the switch to Simple that add-time makes
    // in the open-ended mode.
    instance->mode = instance->config.mode;
    send_mode_changed(instance);
    // A paused or waiting interval resumes with its remaining time kept, and its state and time
    // are announced again.
    if (instance->state != TuvoTimerStateIdle) {
        start_timer(instance);
        send_state_changed(instance);
        send_tick(instance);
        TAMO_LOG_I(kTuvoTimerTag, "Resumed");
    } else {
        // The forced change starts the first work interval even when autostart is off.
        tuvo_timer_next_state(instance, true);
        TAMO_LOG_I(kTuvoTimerTag, "Started");
    }
}

void handle_stop(TuvoTimer* instance, const TuvoTimerMessage&) {
    // Stopping sends no event. The time and cycle count stay until the next Start from Idle, where
    // calc_cycles_done returns 0.
    stop_timer(instance);
    instance->state = TuvoTimerStateIdle;
    TAMO_LOG_I(kTuvoTimerTag, "Stopped");
}

// Writes through the requester's pointer before the lock is released, so the requester reads a
// complete copy.
void handle_get_config(TuvoTimer* instance, const TuvoTimerMessage& message) {
    *message.data.config = instance->config;
}

void handle_set_config(TuvoTimer* instance, const TuvoTimerMessage& message) {
    // The current interval keeps its remaining time. Demo mode and cycle count apply at the next
    // step or interval change, lengths at the next interval, and mode only at Start.
    instance->config = *message.data.config_c;
}

void handle_get_state(TuvoTimer* instance, const TuvoTimerMessage& message) {
    *message.data.state = instance->state;
}

void handle_get_time(TuvoTimer* instance, const TuvoTimerMessage& message) {
    *message.data.time = instance->time;
}

void handle_get_cycles(TuvoTimer* instance, const TuvoTimerMessage& message) {
    *message.data.cycles = {.done_count = instance->cycles_done,
                            .total_count = instance->config.cycle_count};
}

void handle_set_callback(TuvoTimer* instance, const TuvoTimerMessage& message) {
    // A null callback silences every later event.
    instance->callback = message.data.callback_info->callback;
    instance->callback_context = message.data.callback_info->context;
}

void handle_add_time(TuvoTimer* instance, const TuvoTimerMessage& message) {
    // A paused or idle timer ignores add-time.
    if (!instance->timer_running) return;
    const int32_t add_time_mn = message.data.add_time_mn;
    if (instance->mode == TuvoTimerModeInfinite) {
        if (add_time_mn <= 0) return;
        instance->mode = TuvoTimerModeSimple;
        instance->time = {.elapsed_s = 0, .remain_s = kInfiniteToSimpleS};
        start_timer(instance);
        send_mode_changed(instance);
        send_state_changed(instance);
        send_tick(instance);
        return;
    }
    // No amount, no grid to snap to.
    if (add_time_mn == 0) return;
    // Widened to 64 bits, so a large minute count cannot overflow when multiplied by 60.
    const int64_t inc = int64_t{add_time_mn} * 60;
    // Taking time away below the minimum is ignored; clamping it would raise the time to 5
    // minutes.
    if (inc < 0 && instance->time.remain_s < kAddTimeMinimumS) return;
    instance->time.remain_s = snap_remaining_time(instance->time.remain_s, inc);
    // Restarting begins a full new period, so the first tick after the change comes one period
    // later.
    start_timer(instance);
    send_tick(instance);
    TAMO_LOG_I(kTuvoTimerTag, "Interval override");
}

// Toggle and Skip apply to a running interval only; while Idle nothing counts or can be paused.
void handle_toggle(TuvoTimer* instance, const TuvoTimerMessage&) {
    // While running, Toggle pauses. While stopped it resumes, but only if an interval is loaded;
    // from Idle it does nothing.
    if (instance->timer_running) {
        stop_timer(instance);
        TAMO_LOG_I(kTuvoTimerTag, "Paused");
    } else if (instance->state != TuvoTimerStateIdle) {
        start_timer(instance);
        TAMO_LOG_I(kTuvoTimerTag, "Resumed");
    }
}

void handle_skip(TuvoTimer* instance, const TuvoTimerMessage&) {
    // The forced change starts the next interval at once; skipping the last work interval ends in
    // Idle with a forced interval-ended event.
    if (instance->timer_running) tuvo_timer_next_state(instance, true);
}

using TuvoTimerMessageHandler = void (*)(TuvoTimer* instance, const TuvoTimerMessage& message);

// Indexed by TuvoTimerMessageType.
constexpr std::array<TuvoTimerMessageHandler, TuvoTimerMessageTypeMax> tuvo_timer_message_handlers =
    {
        handle_start,     handle_stop,     handle_get_config, handle_set_config,
        handle_get_state, handle_get_time, handle_get_cycles, handle_set_callback,
        handle_add_time,  handle_toggle,   handle_skip,
};

// The queue holds one message (see the thread set-up), and each wake drains the queue without
// waiting.
void on_message_queue(void* object, void* context) {
    auto* instance = static_cast<TuvoTimer*>(context);
    tamo_check(object == instance->message_queue);
    TuvoTimerMessage message;
    while (tamo_message_queue_get(instance->message_queue, &message, 0) == TamoStatusOk) {
        // An out-of-range type would index past the handler table, so it crashes here first.
        tamo_check(message.type < TuvoTimerMessageTypeMax);
        tuvo_timer_message_handlers[message.type](instance, message);
        // The requester frees the lock as soon as it sees the bit: nothing may touch it after.
        tamo_api_lock_release(message.lock);
    }
}

}  // namespace

const char* tuvo_timer_state_name(TuvoTimerState state) {
    tamo_check(state < tuvo_timer_state_names.size());
    return tuvo_timer_state_names[state];
}

const char* tuvo_timer_mode_name(TuvoTimerMode mode) {
    tamo_check(mode < tuvo_timer_mode_names.size());
    return tuvo_timer_mode_names[mode];
}

// The array has TuvoTimerModeMax entries, indexed by TuvoTimerMode.
const char* const* tuvo_timer_get_mode_names() {
    return tuvo_timer_mode_names.data();
}

void tuvo_timer_next_state(TuvoTimer* instance, bool force) {
    tamo_check(instance);
    // It mutates engine state without locking, so it must run on the engine thread: from the count
    // step or a request handler.
    tamo_check(tamo_thread_get_current() == instance->thread);
    TAMO_LOG_I(kTuvoTimerTag, "Current state: %s", tuvo_timer_state_name(instance->state));

    // The count must be updated first: calc_state reads cycles_done to decide between Rest and
    // Idle.
    instance->cycles_done = calc_cycles_done(instance);
    instance->state = calc_state(instance);
    instance->next_state_forced = force;

    if (instance->state != TuvoTimerStateIdle) {
        // Each new interval begins at its full configured length with nothing elapsed.
        instance->time = {.elapsed_s = 0, .remain_s = calc_remaining_time(instance)};
        if (instance->config.enable_autostart || force) {
            start_timer(instance);
            send_state_changed(instance);
            send_tick(instance);
            return;
        }
    }
    // The sequence is over, or the next interval is loaded with its full length and waits for
    // Start.
    stop_timer(instance);
    send_interval_ended(instance, force);
}

int32_t tuvo_timer_thread(void* context) {
    tamo_check(context);
    auto* instance = static_cast<TuvoTimer*>(context);

    instance->event_loop = tamo_event_loop_alloc();
    instance->timer = tamo_event_loop_timer_alloc(instance->event_loop, on_count_step,
                                                  TamoEventLoopTimerTypePeriodic, instance);
    // A queue of depth one: each request waits for room until the engine has taken the previous
    // one.
    instance->message_queue = tamo_message_queue_alloc(1, sizeof(TuvoTimerMessage));
    // Defaults replace any configuration before requests can arrive; the settings are applied
    // later through set-config.
    instance->config = tuvo_timer_config_default;
    tamo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue,
                                            TamoEventLoopEventIn, on_message_queue, instance);
    // Released only after the loop, timer and queue exist, so a requester never posts to a queue
    // that is not there.
    tamo_api_lock_release(instance->ready);

    tamo_event_loop_run(instance->event_loop);

    // Unsubscribes before freeing the queue, and frees the timer before its event loop.
    tamo_event_loop_unsubscribe(instance->event_loop, instance->message_queue);
    tamo_event_loop_timer_free(instance->timer);
    tamo_event_loop_free(instance->event_loop);
    tamo_message_queue_free(instance->message_queue);
    return 0;
}
