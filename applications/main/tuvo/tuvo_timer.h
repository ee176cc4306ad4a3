// The focus timer engine: counts the work and rest intervals of the focus timer on a thread of
// its own and reports every change to one registered callback.
//
// Three modes: Infinite (an open-ended run without a countdown), Simple (one countdown) and
// Interval (work intervals separated by rests, `cycle_count` work intervals in a sequence). Times
// are whole seconds, configured lengths whole minutes.
//
// Every request below is synchronous: it posts a message to the engine thread and returns once
// the engine has handled it, so its effect (and every event it caused) is complete on return.
// Requests may come from any thread except the engine thread itself (the callback must never call
// back into the engine: it would wait on itself). They block the caller, without limit, for as
// long as the engine takes to handle the request; they are not for interrupts. A null instance or
// a null pointer argument crashes. Requests that do not apply in the current state are ignored.
#pragma once

#include <cstdint>

typedef enum : uint32_t {
    TuvoTimerModeInfinite = 0,  // shown to the user as "Off"
    TuvoTimerModeSimple = 1,
    TuvoTimerModeInterval = 2,
    TuvoTimerModeMax = 3,
} TuvoTimerMode;

typedef enum : uint32_t {
    TuvoTimerStateIdle = 0,
    TuvoTimerStateWork = 1,
    TuvoTimerStateRest = 2,
    TuvoTimerStateMax = 3,
} TuvoTimerState;

typedef enum : uint32_t {
    TuvoTimerEventTypeTick = 0,
    TuvoTimerEventTypeModeChanged = 1,
    TuvoTimerEventTypeStateChanged = 2,
    TuvoTimerEventTypeIntervalEnded = 3,
    TuvoTimerEventTypeMax = 4,
} TuvoTimerEventType;

typedef struct {
    TuvoTimerMode mode;     // the mode the next Start uses
    uint32_t time_mn;       // the single countdown of Simple mode
    uint32_t work_time_mn;  // a work interval of Interval mode
    uint32_t rest_time_mn;  // a rest interval of Interval mode
    uint32_t cycle_count;   // work intervals in an Interval sequence
    bool enable_intervals;  // kept for the settings; the engine does not read it
    bool enable_autostart;  // the next interval starts at once when one ends
    bool enable_demo_mode;  // count down in large steps: 60, 30, 15, 5, then 1 second
} TuvoTimerConfig;

// Interval 20/5 minutes, 3 cycles, Simple 20 minutes, no autostart, no demo mode. The engine
// starts with this configuration.
extern const TuvoTimerConfig tuvo_timer_config_default;

typedef struct {
    uint32_t elapsed_s;  // counted in the current interval
    uint32_t remain_s;   // left in the current interval
} TuvoTimerTime;

typedef struct {
    uint32_t done_count;   // finished work intervals of the current Interval sequence
    uint32_t total_count;  // the configured cycle_count
} TuvoTimerCycles;

typedef struct {
    TuvoTimerEventType type;
    union {
        TuvoTimerTime time;    // Tick: the current interval's times
        TuvoTimerMode mode;    // ModeChanged: the mode now in force
        TuvoTimerState state;  // StateChanged: the interval that began and is counting
        bool is_force_ended;   // IntervalEnded: ended by Skip rather than by counting down
    };
} TuvoTimerEvent;

// Runs on the engine thread, possibly while the caller of a request waits for it; the event is
// valid only during the call. It must be short (the engine stack is small), must not block on
// the thread that makes requests and must not call any tuvo_timer_ request.
typedef void (*TuvoTimerCallback)(const TuvoTimerEvent* event, void* context);

typedef struct {
    TuvoTimerCallback callback;
    void* context;
} TuvoTimerCallbackInfo;

typedef struct TuvoTimer TuvoTimer;

// Allocates the engine and starts its thread "TuvoTimer"; returns once the engine accepts
// requests. Owned by the caller, released with tuvo_timer_free. Threads only.
TuvoTimer* tuvo_timer_alloc();

// Stops the engine thread, waits for it to end and releases everything. The callback must have
// been removed before. Not from the engine thread.
void tuvo_timer_free(TuvoTimer* instance);

// Idle: begins a run in the configured mode with its first work interval. An interval that waits
// for Start (autostart off): resumes it. Events: ModeChanged, StateChanged, Tick.
void tuvo_timer_start(TuvoTimer* instance);

// Stops counting and returns to Idle, without an event; the next Start begins a new run.
void tuvo_timer_stop(TuvoTimer* instance);

// Pauses or resumes counting of the current interval, without an event. Ignored while Idle.
void tuvo_timer_toggle(TuvoTimer* instance);

// Ends the counting interval at once: the next one begins and counts (StateChanged, Tick), or
// the sequence ends (IntervalEnded, forced). Ignored unless counting.
void tuvo_timer_skip(TuvoTimer* instance);

// Counting Simple or Interval: moves the remaining time to the next (positive amount) or
// previous (negative) multiple of the amount, within 5 minutes to 24 hours, and sends Tick; a
// negative amount with less than 5 minutes left is ignored. Counting Infinite with a positive
// amount: becomes a 5-minute Simple countdown (ModeChanged, StateChanged, Tick). Ignored unless
// counting, and for an amount of 0.
void tuvo_timer_add_time(TuvoTimer* instance, int32_t add_time_mn);

TuvoTimerState tuvo_timer_get_state(const TuvoTimer* instance);
// Finished work intervals of the sequence and the configured cycle count.
void tuvo_timer_get_cycles(const TuvoTimer* instance, TuvoTimerCycles* cycles);
void tuvo_timer_get_config(const TuvoTimer* instance, TuvoTimerConfig* config);
// Replaces the whole configuration, not validated; the current run keeps its mode and times and
// the new one takes effect at the next Start.
void tuvo_timer_set_config(const TuvoTimer* instance, const TuvoTimerConfig* config);
// Registers the one listener; a null callback removes it. Events without a listener are dropped.
void tuvo_timer_set_callback(TuvoTimer* instance, TuvoTimerCallback callback, void* context);

// The user-facing names of the modes, TuvoTimerModeMax entries indexed by mode: "Off",
// "Simple", "Interval". Constant data; any thread.
const char* const* tuvo_timer_get_mode_names();

// The engine's step to the next interval (force: by Start or Skip rather than by counting down).
// Engine thread only: crashes on any other thread.
void tuvo_timer_next_state(TuvoTimer* instance, bool force);
