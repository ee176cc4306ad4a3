// The first-fit allocator behind the heap manager, over one region. Not thread-safe: the heap
// manager serialises every call (scheduler suspended). Private to the heap manager and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "heap_poison.h"

namespace tamo::memmgr {

class FirstFitHeap {
  public:
    static constexpr size_t kHeaderSize = 8;
    // Payload alignment and block granularity: 8 on the board, 16 where the C++ ABI promises that
    // much to every allocation (64-bit hosts). Block sizes are multiples of it.
    static constexpr size_t kAlignment = alignof(std::max_align_t) > 8 ? alignof(std::max_align_t)
                                                                       : 8;
    static constexpr uint32_t kAllocatedBit = 0x80000000u;
    // A free remainder is split off only when it is larger than this.
    static constexpr size_t kMinimumSplit = 2 * kHeaderSize;

    // Sets up one free block over the region (start moved up so that payloads are aligned, size
    // reduced to match) and the 8-byte end marker after it.
    void init(void* start, size_t size);
    bool initialised() const { return base_ != nullptr; }

    // Takes the first free block that fits `size` payload bytes; null when none does or the size
    // is 0 or has bit 31 set. The block's payload is entirely zero.
    void* allocate(size_t size);
    // Returns a block taken by allocate() to the free list, merging it with its free neighbours.
    // The caller has checked it with is_allocated_block() and zeroed the payload.
    void release(void* payload);

    bool contains(const void* pointer) const;
    // The block size (with header) of an allocated payload, without the allocated bit.
    size_t block_size(const void* payload) const;
    // Allocated bit set and no free-list link, as every block handed out has.
    bool is_allocated_block(const void* payload) const;

    size_t total_bytes() const { return total_; }
    size_t free_bytes() const { return free_; }
    size_t minimum_free_bytes() const { return minimum_free_; }

    // Visits free blocks in address order, starting with the first one at or after `from`;
    // `visit(address, size)` returns false to stop.
    template <typename Visit>
    TAMO_HEAP_NO_ASAN void for_each_free_block(uintptr_t from, Visit&& visit) const {
        for (const Header* block = next_of(&start_); block != nullptr && block != end_;
             block = next_of(block)) {
            if (reinterpret_cast<uintptr_t>(block) >= from &&
                !visit(reinterpret_cast<uintptr_t>(block), size_of(block)))
                return;
        }
    }

  private:
    struct Header {
        uint32_t next;  // offset of the next free block from the region start plus one; 0: none
        uint32_t size;  // bytes with header; kAllocatedBit while allocated
    };
    static_assert(sizeof(Header) == kHeaderSize);

    Header* next_of(const Header* block) const;
    uint32_t link_to(const Header* block) const;
    static size_t size_of(const Header* block);
    void insert_free(Header* block);

    unsigned char* base_ = nullptr;
    size_t total_ = 0;
    size_t free_ = 0;
    size_t minimum_free_ = 0;
    Header start_{};
    Header* end_ = nullptr;
    // A free block (or &start_) where the address-ordered search of a release may begin when the
    // released block lies beyond it: the predecessor found by the last release, so that releases
    // in rising address order do not walk the whole list each time. It changes no placement.
    Header* release_hint_ = nullptr;
};

}  // namespace tamo::memmgr
