// Counting semaphores (max 1: the kernel's single-token semaphore).
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoSemaphore TamoSemaphore;

// Threads only; max 0 or initial > max crashes.
TamoSemaphore* tamo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
// Threads only; null or still subscribed to an event loop crashes.
void tamo_semaphore_free(TamoSemaphore* semaphore);
// Ok; Timeout when a non-zero timeout expired; Resource with timeout 0 and none available. In an
// interrupt only timeout 0 is accepted (else Parameter). Blocks up to `timeout` ticks.
TamoStatus tamo_semaphore_acquire(TamoSemaphore* semaphore, uint32_t timeout);
// Ok, or Resource when already at the maximum. ISR.
TamoStatus tamo_semaphore_release(TamoSemaphore* semaphore);
uint32_t tamo_semaphore_get_count(TamoSemaphore* semaphore);  // ISR
uint32_t tamo_semaphore_get_space(TamoSemaphore* semaphore);  // ISR: max - count
