/*
 * Wraps a port mutex that is either normal or recursive; the type stored at allocation picks the
 * take and give calls on every use. Acquire and release refuse interrupts with ErrorISR. A
 * successful acquire notifies the link Out, and a successful release notifies it In. No event-loop
 * contract is defined here, so the link exists only for notification.
 */
#include "tamo_mutex.h"

#include <cstdlib>
#include <new>

#include "primitive_common.h"

struct TamoMutex {
    kport::SemaphoreBlock block;  // first: the kernel handle is the object's address
    TamoEventLoopLink link;
    TamoMutexType type;
};

namespace {
kport::SemaphoreHandle handle(TamoMutex* mutex) {
    return &mutex->block;
}
}  // namespace

TamoMutex* tamo_mutex_alloc(TamoMutexType type) {
    tamo::kernel::check_thread_context();
    tamo_check(type == TamoMutexTypeNormal || type == TamoMutexTypeRecursive);
    auto* mutex = new (std::malloc(sizeof(TamoMutex))) TamoMutex{};
    mutex->type = type;
    // The recursive flag given at creation must match the stored type, because acquire and release
    // branch on that type to pick the matching port call.
    kport::mutex_create_static(&mutex->block, type == TamoMutexTypeRecursive);
    return mutex;
}

void tamo_mutex_free(TamoMutex* mutex) {
    tamo::kernel::check_thread_context();
    tamo_check(mutex != nullptr);
    tamo::kernel::check_unlinked(mutex->link);
    kport::semaphore_delete(handle(mutex));
    std::free(mutex);
}

TamoStatus tamo_mutex_acquire(TamoMutex* mutex, uint32_t timeout) {
    tamo_check(mutex != nullptr);
    if (kport::in_isr()) return TamoStatusErrorISR;
    // A recursive mutex must be taken with the recursive call, and a normal one with the plain
    // semaphore take.
    const bool taken = mutex->type == TamoMutexTypeRecursive
                           ? kport::mutex_take_recursive(handle(mutex), timeout)
                           : kport::semaphore_take(handle(mutex), timeout);
    if (taken) tamo_event_loop_link_notify(&mutex->link, TamoEventLoopEventOut);
    return tamo::kernel::blocking_result(taken, timeout);
}

TamoStatus tamo_mutex_release(TamoMutex* mutex) {
    tamo_check(mutex != nullptr);
    if (kport::in_isr()) return TamoStatusErrorISR;
    const bool given = mutex->type == TamoMutexTypeRecursive
                           ? kport::mutex_give_recursive(handle(mutex))
                           : kport::semaphore_give(handle(mutex));
    // When the port refuses the give, the status is returned before any notification, so the loops
    // see no In.
    if (!given) return TamoStatusErrorResource;
    tamo_event_loop_link_notify(&mutex->link, TamoEventLoopEventIn);
    return TamoStatusOk;
}

TamoThreadId tamo_mutex_get_owner(TamoMutex* mutex) {
    tamo_check(mutex != nullptr);
    // The port's holder handle is returned directly as the thread id.
    return static_cast<TamoThreadId>(kport::mutex_holder(handle(mutex)));
}
