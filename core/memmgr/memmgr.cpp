#include "memmgr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "check/tamo_check.h"
#include "first_fit_heap.h"
#include "port/board_port.h"
#include "port/kernel_port.h"

namespace {

using tamo::memmgr::FirstFitHeap;

// The board serialises the allocator (the scheduler suspended). The lock nests, so the accounting
// may allocate from inside an allocation.
class HeapLock {
  public:
    HeapLock() { bport::heap_lock(); }
    ~HeapLock() { bport::heap_unlock(); }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
};

// Allocator of the accounting's own containers: straight from the heap.
template <typename T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(memmgr_malloc(count * sizeof(T))); }
    void deallocate(T* pointer, size_t) { memmgr_free(pointer); }
    template <typename U>
    bool operator==(const HeapAllocator<U>&) const {
        return true;
    }
};

using BlockMap =
    std::map<uintptr_t, size_t, std::less<>, HeapAllocator<std::pair<const uintptr_t, size_t>>>;
using ThreadMap = std::map<TamoThreadId, BlockMap, std::less<>,
                           HeapAllocator<std::pair<const TamoThreadId, BlockMap>>>;

struct HeapState {
    FirstFitHeap heap;
    // Set up on first use and never destroyed: blocks may be freed until the process ends.
    alignas(ThreadMap) unsigned char traces_storage[sizeof(ThreadMap)] = {};
    ThreadMap* traces = nullptr;
    // Non-zero while the accounting itself allocates: those blocks are not recorded.
    unsigned accounting_depth = 0;

    // Bump allocation over the board's pool region, when it has one.
    unsigned char* pool_next = nullptr;
    size_t pool_left = 0;
    bool pool_checked = false;
};

constinit HeapState g_state;

HeapState& state() {
    return g_state;
}

void check_not_in_isr() {
    if (kport::in_isr()) tamo_crash("memmgt in ISR");
}

// Sets up the region on first use; called with the scheduler suspended.
void ensure_initialised(HeapState& s) {
    if (s.heap.initialised()) return;
    bport::MemoryRegion region{};
    tamo_check(bport::memory_region(0, &region));
    // Free memory is kept zero from here on (a free zeroes the block, a merge the header it
    // swallows), so every allocation hands out zeroed memory without a second pass.
    std::memset(region.start, 0, region.size);
    s.heap.init(region.start, region.size);
    ++s.accounting_depth;
    s.traces = new (s.traces_storage) ThreadMap();
    --s.accounting_depth;
}

class AccountingGuard {
  public:
    explicit AccountingGuard(HeapState& s) : s_(s) { ++s_.accounting_depth; }
    ~AccountingGuard() { --s_.accounting_depth; }
    AccountingGuard(const AccountingGuard&) = delete;
    AccountingGuard& operator=(const AccountingGuard&) = delete;

  private:
    HeapState& s_;
};

// Records (size != 0) or forgets (size == 0) a block for the current thread, if it is traced.
void account(HeapState& s, const void* payload, size_t size) {
    if (s.accounting_depth != 0 || s.traces == nullptr || s.traces->empty()) return;
    const kport::TaskHandle task = kport::current_task();
    if (task == nullptr) return;
    AccountingGuard guard(s);
    const auto traced = s.traces->find(static_cast<TamoThreadId>(task));
    if (traced == s.traces->end()) return;
    const auto address = reinterpret_cast<uintptr_t>(payload);
    if (size != 0) {
        traced->second[address] = size;
    } else {
        traced->second.erase(address);
    }
}

void* allocate(size_t size) {
    check_not_in_isr();
    HeapState& s = state();
    void* payload = nullptr;
    {
        HeapLock lock;
        ensure_initialised(s);
        payload = s.heap.allocate(size);
        if (payload != nullptr) account(s, payload, s.heap.block_size(payload));
    }
    if (payload == nullptr) tamo_crash(size == 0 ? "malloc(0)" : "out of memory");
    if (reinterpret_cast<uintptr_t>(payload) % FirstFitHeap::kAlignment != 0) {
        tamo_crash("FreeRTOS Assert");
    }
    tamo::memmgr::unpoison(payload, size);  // already zero: see ensure_initialised()
    return payload;
}

}  // namespace

void* memmgr_malloc(size_t size) {
    return allocate(size);
}

void memmgr_free(void* pointer) {
    check_not_in_isr();
    if (pointer == nullptr) return;
    HeapState& s = state();
    HeapLock lock;
    tamo_assert(s.heap.contains(pointer));
    if (!s.heap.is_allocated_block(pointer)) tamo_crash("FreeRTOS Assert");
    const size_t block = s.heap.block_size(pointer);
    tamo_assert(block >= FirstFitHeap::kHeaderSize && block < s.heap.total_bytes());
    account(s, pointer, 0);
    const size_t payload = block - FirstFitHeap::kHeaderSize;
    tamo::memmgr::unpoison(pointer, payload);
    std::memset(pointer, 0, payload);
    s.heap.release(pointer);
}

void* memmgr_calloc(size_t count, size_t size) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) tamo_crash("out of memory");
    return allocate(bytes);
}

void* memmgr_realloc(void* pointer, size_t size) {
    if (pointer == nullptr) return allocate(size);
    if (size == 0) {
        memmgr_free(pointer);
        return nullptr;
    }
    void* fresh = allocate(size);
    size_t old_payload = 0;
    {
        HeapLock lock;
        tamo_assert(state().heap.contains(pointer));
        old_payload = state().heap.block_size(pointer) - FirstFitHeap::kHeaderSize;
    }
    const size_t copied = old_payload < size ? old_payload : size;
    // The old block's slack past its request is poisoned; it is zero and about to be freed.
    tamo::memmgr::unpoison(pointer, copied);
    std::memcpy(fresh, pointer, copied);
    memmgr_free(pointer);
    return fresh;
}

char* memmgr_strdup(const char* text) {
    tamo_check(text != nullptr);
    const size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(length));
    std::memcpy(copy, text, length);
    return copy;
}

bool memmgr_heap_contains(const void* pointer) {
    return state().heap.contains(pointer);
}

namespace {

// The figures describe the whole region even before the first allocation.
const FirstFitHeap& initialised_heap() {
    HeapState& s = state();
    HeapLock lock;
    ensure_initialised(s);
    return s.heap;
}

}  // namespace

size_t memmgr_get_free_heap() {
    return initialised_heap().free_bytes();
}

size_t memmgr_get_total_heap() {
    return initialised_heap().total_bytes();
}

size_t memmgr_get_minimum_free_heap() {
    return initialised_heap().minimum_free_bytes();
}

size_t memmgr_heap_get_max_free_block() {
    size_t largest = 0;
    HeapLock lock;
    ensure_initialised(state());
    state().heap.for_each_free_block(0, [&](uintptr_t, size_t size) {
        if (size > largest) largest = size;
        return true;
    });
    return largest;
}

void memmgr_heap_printf_free_blocks() {
    // Printing may block, which is not allowed with the scheduler suspended: the list is copied
    // a few blocks at a time and printed in between.
    struct Entry {
        uintptr_t address;
        size_t size;
    };
    constexpr size_t kBatch = 16;
    Entry batch[kBatch];
    uintptr_t from = 0;
    for (;;) {
        size_t count = 0;
        {
            HeapLock lock;
            state().heap.for_each_free_block(from, [&](uintptr_t address, size_t size) {
                batch[count++] = {address, size};
                return count < kBatch;
            });
        }
        for (size_t i = 0; i < count; ++i) {
            std::printf("A %p S %lu\r\n", reinterpret_cast<void*>(batch[i].address),
                        static_cast<unsigned long>(batch[i].size));
        }
        if (count < kBatch) return;
        from = batch[count - 1].address + 1;
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    check_not_in_isr();
    HeapState& s = state();
    void* block = nullptr;
    {
        HeapLock lock;
        if (!s.pool_checked) {
            s.pool_checked = true;
            bport::MemoryRegion region{};
            if (bport::memory_region(1, &region)) {
                const auto start = reinterpret_cast<uintptr_t>(region.start);
                const uintptr_t aligned = (start + 7) & ~uintptr_t{7};
                if (region.size > aligned - start) {
                    s.pool_next = reinterpret_cast<unsigned char*>(aligned);
                    s.pool_left = (region.size - (aligned - start)) & ~size_t{7};
                }
            }
        }
        const size_t rounded = (size + 7) & ~size_t{7};
        if (size != 0 && rounded <= s.pool_left) {
            block = s.pool_next;
            s.pool_next += rounded;
            s.pool_left -= rounded;
        }
    }
    if (block == nullptr) return allocate(size);
    std::memset(block, 0, size);
    return block;
}

size_t memmgr_pool_get_free() {
    return state().pool_left;
}

size_t memmgr_pool_get_max_block() {
    return state().pool_left;
}

void memmgr_heap_enable_thread_trace(TamoThreadId thread) {
    HeapState& s = state();
    HeapLock lock;
    ensure_initialised(s);
    AccountingGuard guard(s);
    const bool inserted = s.traces->try_emplace(thread).second;
    tamo_check(inserted);
}

void memmgr_heap_disable_thread_trace(TamoThreadId thread) {
    HeapState& s = state();
    HeapLock lock;
    tamo_check(s.traces != nullptr);
    AccountingGuard guard(s);
    const size_t erased = s.traces->erase(thread);
    tamo_check(erased == 1);
}

size_t memmgr_heap_get_thread_memory(TamoThreadId thread) {
    HeapState& s = state();
    HeapLock lock;
    if (s.traces == nullptr) return MEMMGR_HEAP_THREAD_NOT_TRACED;
    AccountingGuard guard(s);
    const auto traced = s.traces->find(thread);
    if (traced == s.traces->end()) return MEMMGR_HEAP_THREAD_NOT_TRACED;
    size_t held = 0;
    for (const auto& [address, size] : traced->second) {
        const auto* payload = reinterpret_cast<const void*>(address);
        if (s.heap.is_allocated_block(payload)) held += size;
    }
    return held;
}
