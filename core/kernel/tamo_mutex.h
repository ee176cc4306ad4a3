// Mutexes with priority inheritance; recursive ones may be taken again by their owner. A mutex
// carries an event-loop link (In after a release, Out after an acquire) but cannot be subscribed.
#pragma once

#include "base/tamo_types.h"

typedef struct TamoMutex TamoMutex;

typedef enum : uint8_t {
    TamoMutexTypeNormal = 0,
    TamoMutexTypeRecursive = 1,
} TamoMutexType;

// Threads only; any other type crashes.
TamoMutex* tamo_mutex_alloc(TamoMutexType type);
// Threads only; null or a mutex still linked to an event loop crashes.
void tamo_mutex_free(TamoMutex* mutex);
// Ok; Timeout when a non-zero timeout expired; Resource when the timeout was 0 and the mutex was
// taken; ISR in an interrupt. Blocks up to `timeout` ticks.
TamoStatus tamo_mutex_acquire(TamoMutex* mutex, uint32_t timeout);
// Ok; Resource when the kernel refuses (a recursive mutex the caller does not hold); ISR in an
// interrupt. Releasing a normal mutex held by another thread crashes.
TamoStatus tamo_mutex_release(TamoMutex* mutex);
// The holder, or null when free. ISR.
TamoThreadId tamo_mutex_get_owner(TamoMutex* mutex);
