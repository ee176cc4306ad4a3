// The link between a waitable kernel object and the event loops waiting on it.
//
// Every message queue, semaphore, event flag and stream buffer (and every mutex, which cannot be
// subscribed) embeds a TamoEventLoopLink. An event loop subscribes by setting `item_in` (wants to
// know when the object becomes readable) or `item_out` (writable); each successful operation on
// the object then calls tamo_event_loop_link_notify, which queues the matching item on its loop.
// The contracts answer the "level" questions a level-triggered loop asks before and after each
// callback.
#pragma once

#include <cstdint>

typedef struct TamoEventLoopItem TamoEventLoopItem;  // owned by the event loop

typedef enum : uint32_t {
    TamoEventLoopEventIn = 1,    // readable: a message, a count, bytes or flags are available
    TamoEventLoopEventOut = 2,   // writable: room is available
    TamoEventLoopEventMask = 3,  // the direction bits
    TamoEventLoopEventFlagEdge = 4,
    TamoEventLoopEventFlagOnce = 8,
    TamoEventLoopEventFlagMask = ~3u,
} TamoEventLoopEvent;

typedef struct {
    TamoEventLoopItem* item_in;   // subscribed for In, or null
    TamoEventLoopItem* item_out;  // subscribed for Out, or null
} TamoEventLoopLink;

// One constant instance per object kind.
typedef struct {
    TamoEventLoopLink* (*get_link)(void* object);
    // Level of direction `event` (In or Out; anything else crashes).
    bool (*get_level)(void* object, TamoEventLoopEvent event);
} TamoEventLoopContract;

extern const TamoEventLoopContract tamo_message_queue_event_loop_contract;
extern const TamoEventLoopContract tamo_semaphore_event_loop_contract;
extern const TamoEventLoopContract tamo_event_flag_event_loop_contract;
extern const TamoEventLoopContract tamo_stream_buffer_event_loop_contract;

// The object side: inside a critical section, queues `item_in` for In or `item_out` for Out,
// if set; any other event crashes. Any thread or interrupt.
void tamo_event_loop_link_notify(TamoEventLoopLink* link, TamoEventLoopEvent event);

// The loop side, provided by the event loop: appends `item` to its loop's waiting list unless it
// is already waiting, and wakes the loop's thread. Called inside a critical section, from any
// thread or interrupt.
void tamo_event_loop_item_queue(TamoEventLoopItem* item);
