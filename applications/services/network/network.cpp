// Start of the IP stack and the per-thread semaphore of blocking socket calls.
#include "network_service/network.h"

#include "tamo.h"

namespace {

// Thread-local slot 0 carries the thread's semaphore.
constexpr uint32_t kSemaphoreSlot = 0;

}  // namespace

void network_on_system_start() {
    // The host's IP port needs no thread of its own: its sockets are ready once the board is.
    tamo_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(void*) {
    tamo_check(tamo_thread_local_storage_pointer_get(kSemaphoreSlot) == nullptr);
    tamo_thread_local_storage_pointer_set(kSemaphoreSlot, tamo_semaphore_alloc(1, 0));
}

void network_deinit_current_thread(void*) {
    auto* semaphore =
        static_cast<TamoSemaphore*>(tamo_thread_local_storage_pointer_get(kSemaphoreSlot));
    tamo_check(semaphore);
    tamo_semaphore_free(semaphore);
    tamo_thread_local_storage_pointer_set(kSemaphoreSlot, nullptr);
}
