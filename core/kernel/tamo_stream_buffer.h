// Byte stream buffers: one writer and one reader at a time. A reader blocked in receive wakes
// once the trigger level is reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoStreamBuffer TamoStreamBuffer;

// Threads only; size 0, or a trigger level above the size, crashes. A trigger level of 0 means 1.
TamoStreamBuffer* tamo_stream_buffer_alloc(size_t size, size_t trigger_level);
// Threads only; still subscribed to an event loop crashes.
void tamo_stream_buffer_free(TamoStreamBuffer* buffer);
// Returns the bytes written: fewer than `length` when the timeout expired first. ISR (the
// timeout is ignored there).
size_t tamo_stream_buffer_send(TamoStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout);
// Returns the bytes read (0 on timeout). ISR (the timeout is ignored there).
size_t tamo_stream_buffer_receive(TamoStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout);
size_t tamo_stream_buffer_bytes_available(TamoStreamBuffer* buffer);   // ISR
size_t tamo_stream_buffer_spaces_available(TamoStreamBuffer* buffer);  // ISR
