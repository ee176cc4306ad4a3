// Threads: the one way the system runs code concurrently. A thread is a named kernel task with its
// own stack, priority, application id, state callback, signal hook, standard input and output,
// optional heap accounting and a defined end.
//
// Lifecycle: Stopped -> (start) Starting -> (body begins) Running -> (function returned) Stopping
// -> (reaper on the Init thread) Stopped. Only a Stopped thread can be configured, started again
// or freed; configuring one that is not Stopped crashes. A thread never deletes its own kernel
// task: the reaper does, so start, join and free stay with the owner.
//
// Services are threads whose memory is never freed and whose function must never return.
// Unless noted, calls are for threads only (not interrupts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoThread TamoThread;

typedef enum : uint8_t {
    TamoThreadStateStopped = 0,
    TamoThreadStateStopping = 1,
    TamoThreadStateStarting = 2,
    TamoThreadStateRunning = 3,
} TamoThreadState;

typedef enum : uint8_t {
    TamoThreadPriorityIdle = 0,
    TamoThreadPriorityInit = 4,
    TamoThreadPriorityLowest = 14,
    TamoThreadPriorityLow = 15,
    TamoThreadPriorityNormal = 16,
    TamoThreadPriorityHigh = 17,
    TamoThreadPriorityHighest = 18,
    TamoThreadPriorityIsr = 31,
} TamoThreadPriority;

typedef enum : uint32_t {
    TamoSignalExit = 0,
    TamoSignalAboutToExit = 1,
    TamoSignalCustom = 100,  // first number for application-defined signals
} TamoSignal;

typedef int32_t (*TamoThreadCallback)(void* context);
typedef void (*TamoThreadStateCallback)(TamoThread* thread, TamoThreadState state, void* context);
typedef bool (*TamoThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*TamoThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*TamoThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

inline constexpr size_t kTamoThreadMaxStackSize = 262140;

// Creates the reaper queue; called once by tamo_init.
void tamo_thread_init();

// ---- creation and configuration (configuration crashes unless the thread is Stopped) ---------

// A thread with no name and no stack, priority Normal; appid and heap tracing are inherited from
// the creating thread ("driver" before the scheduler runs).
TamoThread* tamo_thread_alloc();
TamoThread* tamo_thread_alloc_ex(const char* name, uint32_t stack_size, TamoThreadCallback callback,
                                 void* context);
// A service: object and stack come from the never-freed pool; it may not be freed or joined.
TamoThread* tamo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      TamoThreadCallback callback, void* context);
// Crashes for a service or a thread that is not Stopped.
void tamo_thread_free(TamoThread* thread);

void tamo_thread_set_name(TamoThread* thread, const char* name);    // stores a copy (or null)
void tamo_thread_set_appid(TamoThread* thread, const char* appid);  // stores a copy (or null)
// Bytes, a multiple of 4, 1..262140; the stack is allocated at once. Crashes for a service.
void tamo_thread_set_stack_size(TamoThread* thread, size_t stack_size);
void tamo_thread_set_callback(TamoThread* thread, TamoThreadCallback callback);
void tamo_thread_set_context(TamoThread* thread, void* context);
void tamo_thread_set_priority(TamoThread* thread, TamoThreadPriority priority);  // crash above 31
void tamo_thread_set_state_callback(TamoThread* thread, TamoThreadStateCallback callback);
void tamo_thread_set_state_context(TamoThread* thread, void* context);
void tamo_thread_enable_heap_trace(TamoThread* thread);
void tamo_thread_disable_heap_trace(TamoThread* thread);
// Allowed while Stopped, or at any time from the thread itself.
void tamo_thread_set_signal_callback(TamoThread* thread, TamoThreadSignalCallback callback,
                                     void* context);

// ---- running --------------------------------------------------------------------------------

// Crashes when null, without callback or stack, or not Stopped.
void tamo_thread_start(TamoThread* thread);
// Waits (polling every 2 ticks, no limit) until the thread is Stopped; returns true. Crashes for a
// service and for joining oneself.
bool tamo_thread_join(TamoThread* thread);
TamoThreadState tamo_thread_get_state(TamoThread* thread);  // any thread, lock-free
int32_t tamo_thread_get_return_code(TamoThread* thread);    // crashes unless Stopped
TamoThreadId tamo_thread_get_id(TamoThread* thread);
TamoThreadId tamo_thread_get_current_id();  // interrupt-safe
// The calling thread's TamoThread, or null for kernel tasks not started through this module.
TamoThread* tamo_thread_get_current();
TamoThreadSignalCallback tamo_thread_get_signal_callback(TamoThread* thread);

// Null in an interrupt or for a null id; kernel tasks give their kernel name.
const char* tamo_thread_get_name(TamoThreadId thread_id);
// "system" in an interrupt, for a null id and for tasks without a TamoThread.
const char* tamo_thread_get_appid(TamoThreadId thread_id);
// Lowest free stack space since start, in bytes (0 in an interrupt or for a null id). On the host
// this is measured on the host stack that carries the task.
size_t tamo_thread_get_stack_space(TamoThreadId thread_id);

void tamo_thread_set_current_priority(TamoThreadPriority priority);  // crash above 31
void tamo_thread_yield();                                            // crash in an interrupt

// Calls the thread's signal callback synchronously on the caller's thread; false without one.
bool tamo_thread_signal(TamoThread* thread, uint32_t signal, void* arg);

// Task-local slot 0, free for users; any other index crashes. Of the calling thread.
void* tamo_thread_local_storage_pointer_get(uint32_t index);
void tamo_thread_local_storage_pointer_set(uint32_t index, void* value);

// ---- thread flags: 31 bits per thread, bit 31 is reserved for error codes ----------------------

// New flag value, or TamoFlagErrorParameter for a null id or bit 31. Interrupt-safe.
uint32_t tamo_thread_flags_set(TamoThreadId thread_id, uint32_t flags);
// Waits on the calling thread's own flags; options TamoFlagWaitAny/WaitAll/NoClear. Returns the
// flags seen or TamoFlagErrorTimeout/Resource/Parameter/ISR.
uint32_t tamo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// ---- standard streams of the calling thread (crash when the caller has no TamoThread) --------

// Flushes the pending line first, then replaces the output target.
void tamo_thread_set_stdout_callback(TamoThreadStdoutWriteCallback callback, void* context);
// Line-buffered: whole lines go out at once. Returns `size`.
size_t tamo_thread_stdout_write(const char* data, size_t size);
void tamo_thread_stdout_flush();
void tamo_thread_set_stdin_callback(TamoThreadStdinReadCallback callback, void* context);
// Bytes pushed back with tamo_thread_stdin_unread come first, then the read callback's.
size_t tamo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
void tamo_thread_stdin_unread(const char* data, size_t size);

// ---- the reaper ------------------------------------------------------------------------------

// The Init thread's endless work: deletes the kernel tasks of ended threads and marks them Stopped.
[[noreturn]] void tamo_thread_scrub();

// ---- enumeration (for the process list) ------------------------------------------------------

typedef struct {
    TamoThreadId thread;
    const char* app_id;
    const char* name;
    uint8_t priority;
    uintptr_t stack_address;
    size_t heap;
    uint32_t stack_size;           // bytes; the host thread's on the simulated device (see below)
    size_t stack_min_free;         // lowest free stack in bytes, of the same stack as `stack_size`
    bool stack_of_host;            // true: the stack figures are the host thread's, far larger than
                                   // the firmware stack the task was given (`firmware_stack_size`)
    uint32_t firmware_stack_size;  // bytes, as the firmware allocated it
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} TamoThreadListItem;

typedef struct TamoThreadList TamoThreadList;

TamoThreadList* tamo_thread_list_alloc();
void tamo_thread_list_free(TamoThreadList* list);
size_t tamo_thread_list_size(TamoThreadList* list);
TamoThreadListItem* tamo_thread_list_get_at(TamoThreadList* list, size_t position);
// Refreshes the list from the kernel's task table; false when the snapshot cannot be allocated.
bool tamo_thread_enumerate(TamoThreadList* list);
// Share of time spent in interrupts between the last two enumerations, in percent.
float tamo_thread_list_get_isr_time(TamoThreadList* list);
