#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <mbedtls/bignum.h>
#include <rlottie.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "host_heap.h"
#include "memmgr/first_fit_heap.h"

namespace {

using coretest::run_firmware;
using testing::HasSubstr;

constexpr size_t kHeader = 8;

// These call the allocator by its own names: the compiler may drop malloc/free pairs whose block
// is never used.
TEST(Memmgr, SmallestBlockIsHeaderPlusAlignment) {
    run_firmware([] {
        const size_t before = memmgr_get_free_heap();
        auto* p = static_cast<unsigned char*>(memmgr_malloc(1));
        EXPECT_EQ(before - memmgr_get_free_heap(), 16u);
        EXPECT_TRUE(memmgr_heap_contains(p));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(p[0], 0);
        memmgr_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        EXPECT_LE(memmgr_get_minimum_free_heap(), before - 16);
        EXPECT_EQ(memmgr_get_total_heap(), 2275336u);
    });
}

TEST(Memmgr, AllocationsAreZeroedAndFreedMemoryIsZeroedAgain) {
    run_firmware([] {
        auto* p = static_cast<unsigned char*>(memmgr_malloc(64));
        std::memset(p, 0xAB, 64);
        memmgr_free(p);
        auto* q = static_cast<unsigned char*>(memmgr_calloc(8, 8));
        EXPECT_EQ(q, p);  // first fit takes the same block again
        EXPECT_TRUE(std::all_of(q, q + 64, [](unsigned char c) { return c == 0; }));
        memmgr_free(q);
    });
}

TEST(Memmgr, AdjacentFreeBlocksMerge) {
    run_firmware([] {
        void* a = memmgr_malloc(100);
        void* b = memmgr_malloc(100);
        void* fence = memmgr_malloc(100);  // keeps b from merging into the big free block
        const uintptr_t block_a = reinterpret_cast<uintptr_t>(a) - kHeader;
        memmgr_free(a);
        memmgr_free(b);

        std::string blocks;
        {
            hostboard::HostHeapScope host;  // the capture's own allocations stay out of the heap
            testing::internal::CaptureStdout();
        }
        memmgr_heap_printf_free_blocks();
        {
            hostboard::HostHeapScope host;
            blocks = testing::internal::GetCapturedStdout();
        }
        char expected[64];
        std::snprintf(expected, sizeof(expected), "A %p S 224\r\n",
                      reinterpret_cast<void*>(block_a));
        EXPECT_THAT(blocks, HasSubstr(expected));
        EXPECT_GE(memmgr_heap_get_max_free_block(), 224u);
        memmgr_free(fence);
    });
}

TEST(Memmgr, ReallocKeepsContentsAndZeroFillsTheRest) {
    run_firmware([] {
        auto* p = static_cast<unsigned char*>(memmgr_malloc(10));
        std::memcpy(p, "0123456789", 10);
        auto* q = static_cast<unsigned char*>(memmgr_realloc(p, 100));
        EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
        EXPECT_TRUE(std::all_of(q + 10, q + 100, [](unsigned char c) { return c == 0; }));
        EXPECT_EQ(memmgr_realloc(q, 0), nullptr);
        void* fresh = memmgr_realloc(nullptr, 5);
        EXPECT_TRUE(memmgr_heap_contains(fresh));
        memmgr_free(fresh);

        char* copy = memmgr_strdup("text");
        EXPECT_STREQ(copy, "text");
        EXPECT_TRUE(memmgr_heap_contains(copy));
        memmgr_free(copy);
    });
}

TEST(Memmgr, CountsWhatATracedThreadStillHolds) {
    run_firmware([] {
        const auto self = static_cast<TamoThreadId>(kport::current_task());
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_THREAD_NOT_TRACED);
        memmgr_heap_enable_thread_trace(self);
        void* kept = memmgr_malloc(100);
        void* returned = memmgr_malloc(30);
        memmgr_free(returned);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 112u);
        memmgr_free(kept);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_HEAP_THREAD_NOT_TRACED);
    });
}

TEST(Memmgr, PoolFallsBackToTheHeapOnThisBoard) {
    run_firmware([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        void* block = memmgr_alloc_from_pool(24);
        EXPECT_TRUE(memmgr_heap_contains(block));
        memmgr_free(block);
    });
}

// Firmware code on the simulated CPU allocates from the device heap; host code does not.
TEST(Memmgr, HostCodeKeepsTheCLibraryAllocator) {
    auto host = std::make_unique<int>(1);
    EXPECT_FALSE(memmgr_heap_contains(host.get()));
    std::unique_ptr<int> firmware;
    std::string* text = nullptr;
    run_firmware([&] {
        firmware = std::make_unique<int>(2);
        text = new std::string(100, 't');
        EXPECT_TRUE(memmgr_heap_contains(firmware.get()));
        EXPECT_TRUE(memmgr_heap_contains(text->data()));
    });
    delete text;  // firmware blocks may be freed by host code once the scheduler stopped
    firmware.reset();
}

// What firmware code makes with its libraries lives in the firmware heap, whichever way the library
// allocates: cJSON (shared) through its hooks, Mbed TLS linked from its archives, rlottie (shared)
// through operator new. The same calls from host code stay in host memory.
TEST(Memmgr, LibrariesCalledByFirmwareAllocateFromTheHeap) {
    struct Library {
        const char* name;
        std::function<void*()> allocate;  // a block the library allocated
        std::function<void()> release;
    };
    cJSON* document = nullptr;
    mbedtls_mpi number;
    std::unique_ptr<rlottie::Animation> animation;
    const std::string lottie = R"({"v":"5.5.2","fr":30,"ip":0,"op":30,"w":8,"h":8,"layers":[]})";
    const Library libraries[] = {
        {"cJSON", [&] { return document = cJSON_Parse(R"({"a":[1,2,3]})"); },
         [&] { cJSON_Delete(document); }},
        {"Mbed TLS",
         [&]() -> void* {
             mbedtls_mpi_init(&number);
             EXPECT_EQ(mbedtls_mpi_grow(&number, 64), 0);
             return number.p;
         },
         [&] { mbedtls_mpi_free(&number); }},
        {"rlottie",
         [&]() -> void* {
             animation = rlottie::Animation::loadFromData(lottie, "memmgr_test", "", false);
             return animation.get();
         },
         [&] { animation.reset(); }},
    };
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.name);
        void* host = library.allocate();
        ASSERT_NE(host, nullptr);
        EXPECT_FALSE(memmgr_heap_contains(host));
        library.release();
        run_firmware([&] {
            const size_t before = memmgr_get_free_heap();
            EXPECT_TRUE(memmgr_heap_contains(library.allocate()));
            EXPECT_LT(memmgr_get_free_heap(), before);
            library.release();
            EXPECT_EQ(memmgr_get_free_heap(), before);
        });
    }
}

TEST(FirstFitHeap, SplitsOnlyWhenTheRestIsLargerThanAMinimumBlock) {
    using tamo::memmgr::FirstFitHeap;
    // 8 bytes past an aligned address: the first payload is aligned without losing a byte.
    alignas(16) static unsigned char region[8 + 1032];
    FirstFitHeap heap;
    heap.init(region + 8, 1032);
    EXPECT_EQ(heap.total_bytes(), 1032u);
    EXPECT_EQ(heap.free_bytes(), 1024u);  // the end marker takes the last 8 bytes

    void* whole = heap.allocate(1000);  // 1008 wanted: a 16-byte rest stays in the block
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(heap.block_size(whole), 1024u);
    EXPECT_EQ(heap.free_bytes(), 0u);
    EXPECT_EQ(heap.allocate(1), nullptr);
    heap.release(whole);

    void* split = heap.allocate(984);  // 992 wanted: the 32-byte rest becomes a free block
    EXPECT_EQ(heap.block_size(split), 992u);
    EXPECT_EQ(heap.free_bytes(), 32u);
    EXPECT_TRUE(heap.is_allocated_block(split));
    heap.release(split);
    EXPECT_EQ(heap.free_bytes(), 1024u);

    EXPECT_EQ(heap.allocate(0), nullptr);
    EXPECT_EQ(heap.allocate(0x80000000u), nullptr);
}

class MemmgrDeath : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    const testing::ExitedWithCode crashes{hostboard::kCrashExitStatus};
};

TEST_F(MemmgrDeath, RefusedRequestsAndMisuseCrash) {
    EXPECT_EXIT(run_firmware([] { memmgr_malloc(0); }), crashes, HasSubstr("] malloc(0)"));
    EXPECT_EXIT(run_firmware([] { memmgr_malloc(3000000); }), crashes,
                HasSubstr("] out of memory"));
    EXPECT_EXIT(run_firmware([] { coretest::in_interrupt([] { memmgr_malloc(4); }); }), crashes,
                HasSubstr("[ISR TEST_IRQ] memmgt in ISR"));
    EXPECT_EXIT(run_firmware([] {
                    void* p = memmgr_malloc(16);
                    memmgr_free(p);
                    memmgr_free(p);
                }),
                crashes, HasSubstr("] FreeRTOS Assert"));
    EXPECT_EXIT(run_firmware([] { memmgr_strdup(nullptr); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] {
                    const auto self = static_cast<TamoThreadId>(kport::current_task());
                    memmgr_heap_enable_thread_trace(self);
                    memmgr_heap_enable_thread_trace(self);
                }),
                crashes, HasSubstr("tamo_check failed"));
}

#if defined(__SANITIZE_ADDRESS__)
// The undefined-behaviour sanitizer would object first; the address sanitizer is the one tested.
__attribute__((no_sanitize("undefined"))) void touch(void* block, size_t offset) {
    static_cast<volatile char*>(block)[offset] = 1;
}

// The arena is poisoned around live payloads, so the sanitizer still sees misuse inside it.
TEST_F(MemmgrDeath, SanitizerSeesOverflowsAndUseAfterFreeInTheHeap) {
    EXPECT_DEATH(run_firmware([] { touch(memmgr_malloc(20), 20); }), HasSubstr("use-after-poison"));
    EXPECT_DEATH(run_firmware([] {
                     void* p = memmgr_malloc(20);
                     memmgr_free(p);
                     touch(p, 0);
                 }),
                 HasSubstr("use-after-poison"));
}
#endif

}  // namespace
