// TamoApiLock: how a caller waits for a service to answer its request. The caller allocates the
// lock, posts its message (which carries the lock) and waits; the service thread releases the lock
// once the request is done. One-shot: a lock serves one request and is freed by the caller.
#pragma once

#include "base/tamo_types.h"
#include "check/tamo_check.h"
#include "kernel/tamo_event_flag.h"

typedef TamoEventFlag* TamoApiLock;

// The flag bit the service sets when the request is done.
inline constexpr uint32_t kTamoApiLockDone = 0x1;

// Threads only.
inline TamoApiLock tamo_api_lock_alloc() {
    return tamo_event_flag_alloc();
}

// Waits without limit until the service released the lock, then frees it. Threads only.
inline void tamo_api_lock_wait_and_free(TamoApiLock lock) {
    const uint32_t flags =
        tamo_event_flag_wait(lock, kTamoApiLockDone, TamoFlagWaitAny, TamoWaitForever);
    tamo_check(!(flags & TamoFlagError) && (flags & kTamoApiLockDone));
    tamo_event_flag_free(lock);
}

// Tells the waiting caller that its request is done. Any thread.
inline void tamo_api_lock_release(TamoApiLock lock) {
    tamo_event_flag_set(lock, kTamoApiLockDone);
}
