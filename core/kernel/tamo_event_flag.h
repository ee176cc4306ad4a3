// Event flags: 24 usable bits (0x00FFFFFF); a higher bit is a crash.
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoEventFlag TamoEventFlag;

TamoEventFlag* tamo_event_flag_alloc();  // threads only
// Threads only; still subscribed to an event loop crashes.
void tamo_event_flag_free(TamoEventFlag* flag);
// Sets bits; returns the resulting flags. From an interrupt the set is deferred to the timer
// task: the result is then the requested bits, or TamoFlagErrorResource when it cannot be
// queued. ISR.
uint32_t tamo_event_flag_set(TamoEventFlag* flag, uint32_t bits);
// Clears bits; returns the flags before clearing (deferred from an interrupt as above). ISR.
uint32_t tamo_event_flag_clear(TamoEventFlag* flag, uint32_t bits);
uint32_t tamo_event_flag_get(TamoEventFlag* flag);  // ISR
// Waits for all (TamoFlagWaitAll) or any of `bits`, clearing them on return unless
// TamoFlagNoClear. Returns the flags when the wait ended, or TamoFlagErrorTimeout (non-zero
// timeout) / TamoFlagErrorResource (timeout 0) when not satisfied. Threads only.
uint32_t tamo_event_flag_wait(TamoEventFlag* flag, uint32_t bits, uint32_t options,
                              uint32_t timeout);
