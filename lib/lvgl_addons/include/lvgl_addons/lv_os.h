// The graphics library's operating-system layer on the core: threads, mutexes and a thread signal.
// The library's global lock (lv_lock) is one lv_mutex_t, a plain non-recursive core mutex; the GUI
// service hands it to the library (gfx::Hooks). The library draws on the thread that calls its
// timer handler and starts no thread of its own (lib/gfx/README.md), so the thread and
// thread-signal calls serve code that wants a worker under the library's priorities.
//
// Thread context: any thread; lv_thread_sync_signal also from an interrupt. Misuse crashes: null
// objects, a null thread callback, lv_thread_delete (a library thread never ends).
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

typedef struct TamoThread TamoThread;
typedef struct TamoMutex TamoMutex;

typedef enum : uint8_t {
    LV_RESULT_OK = 0,
    LV_RESULT_INVALID = 1,
} lv_result_t;

// The library's five thread priorities, lowest first.
typedef enum : uint8_t {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW = 1,
    LV_THREAD_PRIO_MID = 2,
    LV_THREAD_PRIO_HIGH = 3,
    LV_THREAD_PRIO_HIGHEST = 4,
} lv_thread_prio_t;

typedef struct {
    TamoThread* tamo_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    TamoMutex* tamo_mutex;
} lv_mutex_t;

typedef struct {
    TamoThreadId sync_thread;  // the waiter, or null
    bool sync_pending;         // a signal came while nobody waited
} lv_thread_sync_t;

// Starts a core thread `name` with `stack_size` bytes at the mapped priority (lowest 14 .. highest
// 18) that runs callback(user_data). Always LV_RESULT_OK.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), uint32_t stack_size, void* user_data);
// Never legitimate: stops the system.
lv_result_t lv_thread_delete(lv_thread_t* thread);

// A normal (non-recursive) mutex; lock waits without limit. OK exactly when the core call
// succeeded.
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

// One waiter at a time. A signal before the wait is kept, so the wait then returns at once;
// signals without a wait in between collapse into one.
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);
