// AddressSanitizer's manual poisoning for the heap region. Without the sanitizer every helper is
// a no-op. Code that reads or writes block headers is marked TAMO_HEAP_NO_ASAN: headers stay
// poisoned for everyone else.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TAMO_HEAP_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define TAMO_HEAP_NO_ASAN
#endif

namespace tamo::memmgr {

inline void poison(const void* address, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

inline void unpoison(const void* address, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

}  // namespace tamo::memmgr
