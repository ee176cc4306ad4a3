// Fixed-size message queues: messages are copied in at the back and out from the front.
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoMessageQueue TamoMessageQueue;

// Threads only, interrupts unmasked; a zero count or size crashes. One heap block holds the
// queue and its message storage.
TamoMessageQueue* tamo_message_queue_alloc(uint32_t message_count, uint32_t message_size);
// Threads only; null or still subscribed to an event loop crashes.
void tamo_message_queue_free(TamoMessageQueue* queue);
// Copies the message in. Ok; Parameter for a null message; a full queue: Timeout (non-zero
// timeout expired) or Resource (timeout 0). From an interrupt or with interrupts masked the
// timeout must be 0 (else Parameter). Blocks up to `timeout` ticks.
TamoStatus tamo_message_queue_put(TamoMessageQueue* queue, const void* message, uint32_t timeout);
// Copies the oldest message out; the same results.
TamoStatus tamo_message_queue_get(TamoMessageQueue* queue, void* message, uint32_t timeout);
uint32_t tamo_message_queue_get_count(TamoMessageQueue* queue);  // ISR
uint32_t tamo_message_queue_get_space(TamoMessageQueue* queue);  // ISR
