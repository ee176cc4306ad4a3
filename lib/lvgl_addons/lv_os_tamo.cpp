/*
 * Implements the library's operating-system calls on the core. Threads start at once, with a
 * priority taken from a fixed five-entry table. Each mutex wraps a normal core mutex. The thread
 * signal uses a single core thread flag and keeps its waiter and a pending bit in the caller's
 * lv_thread_sync_t. Both are read and changed only inside a critical section, so a signal,
 * including one from an interrupt, cannot slip between a wait's test and its registration.
 */
#include "lvgl_addons/lv_os.h"

#include <array>

#include "tamo.h"

namespace {

// The one thread flag that lv_thread_sync_wait waits for and lv_thread_sync_signal sets.
constexpr uint32_t kSyncFlag = 1;

// Indexed by lv_thread_prio_t, so LV_THREAD_PRIO_MID maps to the core's normal priority;
// lv_thread_init checks that prio is below the size of this table.
constexpr std::array<TamoThreadPriority, 5> kPriorities{
    TamoThreadPriorityLowest, TamoThreadPriorityLow, TamoThreadPriorityNormal,
    TamoThreadPriorityHigh, TamoThreadPriorityHighest};

int32_t thread_body(void* context) {
    // context is the caller's lv_thread_t, which must stay alive for as long as the thread runs.
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t result(bool ok) {
    return ok ? LV_RESULT_OK : LV_RESULT_INVALID;
}

}  // namespace

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), uint32_t stack_size, void* user_data) {
    tamo_check(thread && callback && prio < kPriorities.size());
    thread->callback = callback;
    thread->user_data = user_data;
    thread->tamo_thread = tamo_thread_alloc_ex(name, stack_size, thread_body, thread);
    tamo_thread_set_priority(thread->tamo_thread, kPriorities[prio]);
    tamo_thread_start(thread->tamo_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t*) {
    tamo_crash("Graphics library threads never end");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    tamo_check(mutex);
    // A normal core mutex, so locking it twice from the same thread is not allowed.
    mutex->tamo_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    tamo_check(mutex);
    return result(tamo_mutex_acquire(mutex->tamo_mutex, TamoWaitForever) == TamoStatusOk);
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    tamo_check(mutex);
    return result(tamo_mutex_release(mutex->tamo_mutex) == TamoStatusOk);
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    tamo_check(mutex);
    tamo_mutex_free(mutex->tamo_mutex);
    mutex->tamo_mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    tamo_check(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    tamo_check(sync);
    bool pending = false;
    {
        tamo::CriticalSection critical;
        pending = sync->sync_pending;
        sync->sync_pending = false;
        // Registering under the same critical section as the test means a signal cannot fall
        // unseen between the two.
        if (!pending) sync->sync_thread = tamo_thread_get_current_id();
    }
    if (pending) return LV_RESULT_OK;
    // Only this flag is awaited; a result carrying the core's error bit becomes LV_RESULT_INVALID.
    const uint32_t flags = tamo_thread_flags_wait(kSyncFlag, TamoFlagWaitAny, TamoWaitForever);
    return result(!(flags & TamoFlagError));
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    tamo_check(sync);
    TamoThreadId waiter = nullptr;
    {
        tamo::CriticalSection critical;
        waiter = sync->sync_thread;
        // Clearing the waiter means a second signal before the next wait sets pending instead of
        // setting the flag again.
        sync->sync_thread = nullptr;
        if (!waiter) sync->sync_pending = true;
    }
    if (waiter) tamo_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    // Nothing to free, because the struct holds no core object.
    tamo_check(sync);
    return LV_RESULT_OK;
}
