// Pipes: a two-sided byte channel. Each of the two sides (Alice's and Bob's) sends into the other's
// receive buffer; each direction has its own capacity and trigger level. A side is broken once the
// other side has been freed: sends to it give up, and receives return what is left, then nothing.
//
// Each side belongs to one thread at a time (the one that sends, receives and attaches it); the
// two sides may live on different threads. Misuse (null side, zero capacity, a trigger level above
// the capacity, attaching twice) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_loop/tamo_event_loop.h"

typedef struct PipeSide PipeSide;

typedef enum : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

// What one side receives: the size of its receive buffer and the level that wakes its reader.
typedef struct {
    size_t capacity;
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// Both directions with the same settings. Threads only.
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
// Alice receives with `alice`, Bob with `bob`. Threads only.
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob);
// Frees one side (detaching it from its loop first, on the owner thread). The other side becomes
// broken and its broken callback runs on its loop; the pipe's memory goes with the last side.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);  // any thread

// Sends up to `length` bytes, waiting for room (in slices of 100 ms) until `timeout` ticks pass or
// the pipe breaks. Returns the bytes sent; 0 at once on a broken pipe.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length, uint32_t timeout);
// Waits until the trigger level is reached (or the timeout ends, or the pipe breaks and nothing is
// left) and returns the bytes read, at most `length`.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length, uint32_t timeout);
size_t pipe_bytes_available(PipeSide* pipe);   // bytes waiting to be received by this side
size_t pipe_spaces_available(PipeSide* pipe);  // room for this side's sends

// The calling thread's standard output and input go through the pipe from now on (output waits
// for room; input waits as its reader asks).
void pipe_install_as_stdio(PipeSide* pipe);

// Callbacks run on the loop's thread: data arrived while bytes are waiting, broken once when the
// other side is gone (also right away when it is gone already). Owner thread of the loop.
void pipe_set_callback_context(PipeSide* pipe, void* context);
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback);
void pipe_attach_to_event_loop(PipeSide* pipe, TamoEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* pipe);

// Copies received bytes from `from` to `to` until `terminator` arrives on `from` (not copied).
// Returns true when the terminator was seen, false when either pipe broke or `timeout` ticks went
// by without a byte.
bool pipe_copy_until(PipeSide* from, PipeSide* to, const char* terminator, uint32_t timeout);
