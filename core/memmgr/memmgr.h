// Heap manager: the one heap of the firmware.
//
// A first-fit allocator over one contiguous region from the board's memory map (region 0). Every
// block starts with an 8-byte header (link to the next free block, size with bit 31 set while
// allocated); sizes include the header and are multiples of the payload alignment: 8 on the
// board, 16 on a 64-bit host, whose ABI promises that much to every allocation (malloc(1) takes
// 16 bytes and malloc(100) 112 on both). Allocation never returns null and always returns zeroed
// memory; a request of 0 bytes crashes with "malloc(0)", one that cannot be served with "out of
// memory". Freed memory is zeroed as well. The board serialises the allocator (the scheduler is
// suspended on the device), so every call works from any thread and before the scheduler starts,
// but none from an interrupt ("memmgt in ISR").
//
// How firmware code reaches it:
//  - On the board the standard allocation functions (malloc, free, calloc, realloc, strdup), the
//    C library's reentrant hooks, operator new/delete and the kernel's allocation hooks are this
//    allocator.
//  - On the host, the firmware shares the process with host code (the test framework, threads of
//    the board models, the kernel's own host objects), which keeps the C library allocator. The
//    host target routes each call (targets/host/board/include/host_heap.h): malloc, calloc,
//    realloc, strdup, strndup and operator new made on the simulated CPU (a kernel task's thread
//    while it runs) reach memmgr_malloc and friends; every other caller gets the C library's
//    allocator. Frees go by address: a block inside the region returns here, anything else to the
//    C library. Host code that runs on the simulated CPU opens a hostboard::HostHeapScope to keep
//    the C library. Under AddressSanitizer the region's headers, alignment slack and free blocks
//    are poisoned, so overflows and use-after-free inside it are reported as usual.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/tamo_types.h"

// The allocator itself; on the board these are also malloc, free, calloc, realloc and strdup.
void* memmgr_malloc(size_t size);
void memmgr_free(void* pointer);
void* memmgr_calloc(size_t count, size_t size);
// Size 0 frees and returns null; a null pointer allocates. The new block is zeroed beyond the
// copied min(old payload, size) bytes.
void* memmgr_realloc(void* pointer, size_t size);
char* memmgr_strdup(const char* text);  // null crashes

// True when `pointer` lies inside the heap region (any thread, any context).
bool memmgr_heap_contains(const void* pointer);

// Figures in bytes, whole blocks with headers (any thread).
size_t memmgr_get_free_heap();
size_t memmgr_get_total_heap();
size_t memmgr_get_minimum_free_heap();
// Largest free block including its header (suspends the scheduler while it walks the list).
size_t memmgr_heap_get_max_free_block();
// Prints "A %p S %lu\r\n" per free block (address, size) to the caller's standard output. May
// block on that output; the list is walked in short suspended stretches in between.
void memmgr_heap_printf_free_blocks();

// Pool: memory that is never freed. Served from the board's pool region when it has one and the
// request fits, otherwise by memmgr_malloc. Zeroed, 8-byte aligned.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free();
size_t memmgr_pool_get_max_block();

// Per-thread accounting of the blocks a thread still holds. Enabling twice or disabling an
// untraced thread crashes.
#define MEMMGR_HEAP_THREAD_NOT_TRACED 0xFFFFFFFFu
void memmgr_heap_enable_thread_trace(TamoThreadId thread);
void memmgr_heap_disable_thread_trace(TamoThreadId thread);
// Bytes (blocks with headers) still held by blocks the thread allocated, or
// MEMMGR_HEAP_THREAD_NOT_TRACED.
size_t memmgr_heap_get_thread_memory(TamoThreadId thread);
