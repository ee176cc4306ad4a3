// The input service's object and the layout of the co-processor's input reports.
#pragma once

#include "input/input.h"
#include "tamo.h"

typedef struct {
    TamoEventLoopTimer* press_timer;
    uint32_t sequence;  // of the key's current (or last) press
    InputKey key;
    uint8_t press_counter;  // timer ticks of the current press, held at 2 once long
    Input* input;
} InputPinState;

typedef enum : uint8_t {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    InputRequestType type;
    TamoApiLock lock;
    union {
        InputAbsoluteState abs_state;
    };
} InputRequest;

struct Input {
    TamoPubSub* event_pubsub;
    TamoEventLoop* event_loop;
    TamoMessageQueue* request_queue;  // of InputRequest*
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;  // last press number handed out
    InputAbsoluteState absolute_state;
    TamoThreadId thread;
};

// One report on the intercom's input channel: 4 bytes.
inline constexpr size_t kInputReportSize = 4;
