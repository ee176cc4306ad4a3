// The firmware heap against the host C library allocator on the same pattern of mixed sizes:
// a window of live blocks where each step frees the oldest and allocates a new one. The firmware
// heap also zeroes every block on allocation and on free, as the firmware relies on.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "memmgr/memmgr.h"

namespace {

constexpr size_t kWindow = 64;
constexpr size_t kSteps = 1024;

// Sizes from 8 to 1024 bytes, skewed small as the firmware's are (strings, list nodes, messages).
std::array<size_t, kSteps> make_sizes() {
    std::array<size_t, kSteps> sizes{};
    uint32_t state = 12345;
    for (size_t& size : sizes) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = (state >> 16) & 0x7FFF;
        size = (r % 8 == 0) ? 256 + r % 769 : 8 + r % 120;
    }
    return sizes;
}

const std::array<size_t, kSteps> kSizes = make_sizes();

template <void* (*Allocate)(size_t), void (*Free)(void*)>
void run_pattern(benchmark::State& state) {
    std::array<void*, kWindow> live{};
    size_t step = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kSteps; ++i, ++step) {
            void*& slot = live[step % kWindow];
            Free(slot);
            slot = Allocate(kSizes[i]);
            benchmark::DoNotOptimize(slot);
        }
    }
    for (void* block : live)
        Free(block);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSteps));
}

void* libc_malloc(size_t size) {
    return std::malloc(size);
}
void libc_free(void* block) {
    std::free(block);
}

void BM_FirmwareHeapMixedSizes(benchmark::State& state) {
    run_pattern<memmgr_malloc, memmgr_free>(state);
}
void BM_HostLibcMixedSizes(benchmark::State& state) {
    run_pattern<libc_malloc, libc_free>(state);
}

BENCHMARK(BM_FirmwareHeapMixedSizes);
BENCHMARK(BM_HostLibcMixedSizes);

}  // namespace
