// Software timers. Callbacks run on the kernel's timer task ("TimersSrv", priority 2), one at a
// time, and must not block. Every timer command waits without limit for room in the timer task's
// command queue. Threads only.
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoTimer TamoTimer;

typedef void (*TamoTimerCallback)(void* context);

typedef enum : uint8_t {
    TamoTimerTypeOnce = 0,
    TamoTimerTypePeriodic = 1,
} TamoTimerType;

// Interrupts unmasked; a null callback crashes.
TamoTimer* tamo_timer_alloc(TamoTimerCallback callback, TamoTimerType type, void* context);
// Deletes the timer and waits until the timer task has run every command queued before, so no
// callback of it runs after this returns (unless one is running right now). Freeing a timer
// from a timer callback would wait for itself and crashes.
void tamo_timer_free(TamoTimer* timer);
// (Re)starts the timer with period `ticks` (1..TamoWaitForever - 1; others crash). Ok or
// Resource when the command could not be queued.
TamoStatus tamo_timer_start(TamoTimer* timer, uint32_t ticks);
// Stops the timer; a command that cannot be queued crashes. Returns Ok.
TamoStatus tamo_timer_stop(TamoTimer* timer);
// Waits until the timer task has run every command queued so far.
void tamo_timer_flush();
