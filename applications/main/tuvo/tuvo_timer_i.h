// The engine's private parts: the record, the request message and the name tables shared by the
// engine thread (tuvo_timer.cpp) and the request functions (tuvo_timer_api.cpp).
#pragma once

#include <cstdint>

#include "tamo.h"
#include "tuvo_timer.h"

inline constexpr const char* kTuvoTimerTag = "TuvoTimer";
inline constexpr uint32_t kTuvoTimerStackSize = 1024;
inline constexpr uint32_t kTuvoTimerPeriodMs = 1000;

typedef enum : uint32_t {
    TuvoTimerMessageTypeStart = 0,
    TuvoTimerMessageTypeStop = 1,
    TuvoTimerMessageTypeGetConfig = 2,
    TuvoTimerMessageTypeSetConfig = 3,
    TuvoTimerMessageTypeGetState = 4,
    TuvoTimerMessageTypeGetTime = 5,
    TuvoTimerMessageTypeGetCycles = 6,
    TuvoTimerMessageTypeSetCallback = 7,
    TuvoTimerMessageTypeAddTime = 8,
    TuvoTimerMessageTypeToggle = 9,
    TuvoTimerMessageTypeSkip = 10,
    TuvoTimerMessageTypeMax = 11,
} TuvoTimerMessageType;

typedef union {
    TuvoTimerState* state;
    TuvoTimerTime* time;
    TuvoTimerCycles* cycles;
    TuvoTimerConfig* config;
    const TuvoTimerConfig* config_c;
    const TuvoTimerCallbackInfo* callback_info;
    int32_t add_time_mn;
} TuvoTimerMessageData;

// Lives on the requester's stack; the engine reads it only before it sets the lock.
typedef struct {
    TuvoTimerMessageType type;
    TuvoTimerMessageData data;
    TamoApiLock lock;
} TuvoTimerMessage;

// Everything but `thread` is touched only on the engine thread once it runs.
struct TuvoTimer {
    TamoThread* thread;
    TamoEventLoop* event_loop;
    TamoEventLoopTimer* timer;  // periodic, one count step per firing
    TamoMessageQueue* message_queue;
    // Set by the engine thread once the loop, the timer and the queue exist; only during
    // tuvo_timer_alloc.
    TamoApiLock ready;
    TuvoTimerCallback callback;
    void* callback_context;
    uint32_t cycles_done;
    TuvoTimerConfig config;
    TuvoTimerTime time;
    TuvoTimerMode mode;  // in force for the current run; add-time can turn Infinite into Simple
    TuvoTimerState state;
    bool timer_running;      // counting; also true in Infinite mode, where nothing ticks
    bool next_state_forced;  // the last change of interval came from Start or Skip
};

// The engine thread's body; its context is the TuvoTimer.
int32_t tuvo_timer_thread(void* context);

// Name lookups for log lines; a value past the end of the table crashes.
const char* tuvo_timer_state_name(TuvoTimerState state);
const char* tuvo_timer_mode_name(TuvoTimerMode mode);
