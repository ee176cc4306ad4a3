/*
 * Manages one region as blocks led by 8-byte headers, with free blocks in an address-ordered list
 * that runs from the start_ sentinel to a zero-sized end marker at the region's end. allocate
 * takes the first free block that fits, splits off any remainder and marks the block; release and
 * insert_free put it back in order and merge it with adjacent free blocks. Links are offsets into
 * the region, so init runs before any other call.
 */
#include "first_fit_heap.h"

namespace tamo::memmgr {

void FirstFitHeap::init(void* start, size_t size) {
    // Blocks start 8 bytes before an aligned address, so that every payload is aligned.
    const auto address = reinterpret_cast<uintptr_t>(start);
    // Example with 8-byte alignment: start 0x1004 and size 1000 give payload 0x1010, aligned
    // 0x1008, usable 996 and first_size 984 (988 rounded down), so total_ is 992 with the end
    // marker.
    const uintptr_t payload = (address + kHeaderSize + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
    const uintptr_t aligned = payload - kHeaderSize;
    const size_t usable = size - (aligned - address);
    const size_t first_size = (usable - kHeaderSize) & ~size_t{kAlignment - 1};
    base_ = reinterpret_cast<unsigned char*>(aligned);
    total_ = first_size + kHeaderSize;

    // Written before the region is poisoned: from then on only marked code touches headers.
    end_ = reinterpret_cast<Header*>(base_ + first_size);
    auto* first = reinterpret_cast<Header*>(base_);
    *end_ = Header{};
    *first = Header{link_to(end_), static_cast<uint32_t>(first_size)};
    poison(base_, total_);
    start_.next = link_to(first);
    start_.size = 0;
    release_hint_ = &start_;
    free_ = first_size;
    minimum_free_ = free_;
}

TAMO_HEAP_NO_ASAN void* FirstFitHeap::allocate(size_t size) {
    // A size with bit 31 set would collide with kAllocatedBit in the header's size field.
    if (size == 0 || size >= kAllocatedBit) return nullptr;
    // Header plus request, rounded up: 100 bytes take 112 with 8-byte alignment, 1 byte takes 16.
    const size_t wanted = (size + kHeaderSize + kAlignment - 1) & ~size_t{kAlignment - 1};
    if (wanted > free_) return nullptr;

    Header* previous = &start_;
    Header* block = next_of(previous);
    // The end marker has size 0 and link 0, so the walk always stops there when no block fits.
    while (block->size < wanted && block->next != 0) {
        previous = block;
        block = next_of(block);
    }
    if (block == end_) return nullptr;

    previous->next = block->next;
    // The hint must stay a listed free block or &start_, so it moves back to the unlinked block's
    // predecessor.
    if (release_hint_ == block) release_hint_ = previous;
    // A 144-byte block asked for 112 leaves 32 and is split; a remainder of 16 or less stays with
    // the block.
    if (block->size - wanted > kMinimumSplit) {
        auto* rest = reinterpret_cast<Header*>(reinterpret_cast<unsigned char*>(block) + wanted);
        rest->size = static_cast<uint32_t>(block->size - wanted);
        block->size = static_cast<uint32_t>(wanted);
        insert_free(rest);
    }
    free_ -= block->size;
    if (free_ < minimum_free_) minimum_free_ = free_;
    // Allocated bit plus zero link is exactly what is_allocated_block() checks.
    block->size |= kAllocatedBit;
    block->next = 0;
    return reinterpret_cast<unsigned char*>(block) + kHeaderSize;
}

TAMO_HEAP_NO_ASAN void FirstFitHeap::release(void* payload) {
    auto* block = reinterpret_cast<Header*>(static_cast<unsigned char*>(payload) - kHeaderSize);
    block->size &= ~kAllocatedBit;
    free_ += block->size;
    // The header is poisoned too, so only code marked TAMO_HEAP_NO_ASAN reads the freed block.
    poison(block, block->size);
    insert_free(block);
}

bool FirstFitHeap::contains(const void* pointer) const {
    const auto address = reinterpret_cast<uintptr_t>(pointer);
    const auto base = reinterpret_cast<uintptr_t>(base_);
    // The range includes the end marker's header.
    return base_ != nullptr && address >= base && address < base + total_;
}

TAMO_HEAP_NO_ASAN size_t FirstFitHeap::block_size(const void* payload) const {
    const auto* block =
        reinterpret_cast<const Header*>(static_cast<const unsigned char*>(payload) - kHeaderSize);
    return block->size & ~kAllocatedBit;
}

TAMO_HEAP_NO_ASAN bool FirstFitHeap::is_allocated_block(const void* payload) const {
    const auto* block =
        reinterpret_cast<const Header*>(static_cast<const unsigned char*>(payload) - kHeaderSize);
    return (block->size & kAllocatedBit) != 0 && block->next == 0;
}

TAMO_HEAP_NO_ASAN FirstFitHeap::Header* FirstFitHeap::next_of(const Header* block) const {
    // Links are offsets plus one, so the block at offset 0 links as 1 and 0 means no next block.
    return block->next == 0 ? nullptr : reinterpret_cast<Header*>(base_ + block->next - 1);
}

uint32_t FirstFitHeap::link_to(const Header* block) const {
    return static_cast<uint32_t>(reinterpret_cast<const unsigned char*>(block) - base_) + 1;
}

TAMO_HEAP_NO_ASAN size_t FirstFitHeap::size_of(const Header* block) {
    return block->size & ~kAllocatedBit;
}

// Inserts a free block into the address-ordered list, merging it with the free block that ends
// where it begins and with the one that begins where it ends (never with the end marker). A
// header swallowed by a merge is zeroed, so that a free block's payload is always zero.
TAMO_HEAP_NO_ASAN void FirstFitHeap::insert_free(Header* block) {
    // The hint is used only when it lies below the block; the end marker, always listed and above
    // every block, ends the walk.
    Header* iterator = release_hint_ != &start_ && release_hint_ < block ? release_hint_ : &start_;
    while (next_of(iterator) < block)
        iterator = next_of(iterator);
    release_hint_ = iterator;

    auto* bytes = reinterpret_cast<unsigned char*>(block);
    if (iterator != &start_ &&
        reinterpret_cast<unsigned char*>(iterator) + iterator->size == bytes) {
        iterator->size += block->size;
        *block = Header{};
        block = iterator;
        bytes = reinterpret_cast<unsigned char*>(block);
    }

    Header* following = next_of(iterator);
    // The end marker is never merged, because its size of 0 is what stops allocate's walk.
    if (bytes + block->size == reinterpret_cast<unsigned char*>(following) && following != end_) {
        block->size += following->size;
        block->next = following->next;
        *following = Header{};
        if (release_hint_ == following) release_hint_ = block;
    } else {
        block->next = iterator->next;
    }
    // After a merge with the predecessor, iterator is block and its link was set just above.
    if (iterator != block) iterator->next = link_to(block);
}

}  // namespace tamo::memmgr
