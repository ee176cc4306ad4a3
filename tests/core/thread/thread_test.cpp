// Threads on a booted core: lifecycle, reaping, appids, flags, standard streams, enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_port.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// Death tests in this file use the threadsafe style, set before each test.
class ThreadDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One thread object runs twice. Each run reports Starting, Running, Stopping and Stopped to the
// state callback, and after each join the object is Stopped with the body's return code 42.
TEST(Thread, ReturnsItsCodeAfterJoinAndCanRunAgain) {
    sim::run_booted([] {
        std::vector<TamoThreadState> states;
        TamoThread* t = tamo_thread_alloc_ex(
            "Quick", 1024, [](void*) -> int32_t { return 42; }, nullptr);
        // The callback gets its context from a separate setter, so the states land in the vector
        // only after both are set.
        tamo_thread_set_state_callback(t, [](TamoThread*, TamoThreadState s, void* ctx) {
            static_cast<std::vector<TamoThreadState>*>(ctx)->push_back(s);
        });
        tamo_thread_set_state_context(t, &states);
        for (int round = 0; round < 2; ++round) {
            tamo_thread_start(t);
            EXPECT_TRUE(tamo_thread_join(t));
            EXPECT_EQ(tamo_thread_get_state(t), TamoThreadStateStopped);
            EXPECT_EQ(tamo_thread_get_return_code(t), 42);
        }
        EXPECT_EQ(states,
                  (std::vector<TamoThreadState>{TamoThreadStateStarting, TamoThreadStateRunning,
                                                TamoThreadStateStopping, TamoThreadStateStopped,
                                                TamoThreadStateStarting, TamoThreadStateRunning,
                                                TamoThreadStateStopping, TamoThreadStateStopped}));
        tamo_thread_free(t);
        return 0;
    });
}

// A thread allocated before any scheduler runs reports the appid "driver". A child made by a
// thread with appid "tuvo" inherits "tuvo". Each child body returns 0 only when its appid matches,
// and Parent passes its child's code out, so one check on Parent covers the child.
TEST(Thread, AppidIsInheritedFromTheCreatorOrSaysDriverBeforeTheScheduler) {
    TamoThread* early = tamo_thread_alloc();  // before any scheduler runs
    tamo_thread_set_stack_size(early, 1024);
    tamo_thread_set_callback(early, [](void*) -> int32_t {
        return std::string(tamo_thread_get_appid(tamo_thread_get_current_id())) == "driver" ? 0 : 1;
    });
    sim::run_booted([&] {
        tamo_thread_start(early);
        tamo_thread_join(early);
        EXPECT_EQ(tamo_thread_get_return_code(early), 0);

        TamoThread* parent = tamo_thread_alloc_ex(
            "Parent", 2048,
            [](void*) -> int32_t {
                TamoThread* child = tamo_thread_alloc_ex(
                    "Child", 1024,
                    [](void*) -> int32_t {
                        const std::string appid =
                            tamo_thread_get_appid(tamo_thread_get_current_id());
                        return appid == "tuvo" ? 0 : 1;
                    },
                    nullptr);
                tamo_thread_start(child);
                tamo_thread_join(child);
                const int32_t result = tamo_thread_get_return_code(child);
                tamo_thread_free(child);
                return result;
            },
            nullptr);
        tamo_thread_set_appid(parent, "tuvo");
        tamo_thread_start(parent);
        tamo_thread_join(parent);
        EXPECT_EQ(tamo_thread_get_return_code(parent), 0);
        tamo_thread_free(parent);
        // A null id answers "system".
        EXPECT_STREQ(tamo_thread_get_appid(nullptr), "system");
        // A thread that was never started has no kernel task: it answers as a plain task.
        TamoThread* unstarted = tamo_thread_alloc_ex("Unstarted", 1024, nullptr, nullptr);
        const TamoThreadId id = tamo_thread_get_id(unstarted);
        EXPECT_STREQ(tamo_thread_get_appid(id), "system");
        EXPECT_EQ(tamo_thread_get_name(id), nullptr);
        EXPECT_EQ(tamo_thread_get_stack_space(id), 0u);
        tamo_thread_free(unstarted);
        return 0;
    });
    tamo_thread_free(early);
}

// flags_set returns the flags now set. With only 0x1 set, waiting for all of 0x3 with no timeout
// gives Resource. Setting 0x3 then satisfies the wait, which clears both bits, so the later wait
// for 0x1 times out. A null id and bit 31 are rejected as parameter errors. TamoFlagNoClear leaves
// 0x4 set, so adding 0x8 returns 0xC.
TEST(Thread, FlagsWaitAllWithZeroTimeoutAndWaitAny) {
    sim::run_booted([] {
        const TamoThreadId self = tamo_thread_get_current_id();
        EXPECT_EQ(tamo_thread_flags_set(self, 0x1), 0x1u);
        // Not satisfied with no time to wait: Resource, and the bits seen are consumed.
        EXPECT_EQ(tamo_thread_flags_wait(0x3, TamoFlagWaitAll, 0), TamoFlagErrorResource);
        EXPECT_EQ(tamo_thread_flags_set(self, 0x3), 0x3u);
        EXPECT_EQ(tamo_thread_flags_wait(0x3, TamoFlagWaitAll, 0), 0x3u);
        EXPECT_EQ(tamo_thread_flags_wait(0x1, TamoFlagWaitAny, 10), TamoFlagErrorTimeout);
        EXPECT_EQ(tamo_thread_flags_set(nullptr, 1), TamoFlagErrorParameter);
        EXPECT_EQ(tamo_thread_flags_set(self, 0x80000000u), TamoFlagErrorParameter);
        tamo_thread_flags_set(self, 0x4);
        EXPECT_EQ(tamo_thread_flags_wait(0x4, TamoFlagNoClear, 0), 0x4u);
        EXPECT_EQ(tamo_thread_flags_set(self, 0x8), 0xCu);  // 0x4 was left set
        return 0;
    });
}

// Every chunk the stdout callback receives, kept as a separate string so the tests can see how
// output was split.
struct Captured {
    std::vector<std::string> writes;
};

void capture(const char* data, size_t size, void* context) {
    static_cast<Captured*>(context)->writes.emplace_back(data, size);
}

// Output is held until a line feed or a flush. "abc" stays pending. "de\nf" sends "abcde\n" and
// keeps "f" until the flush. A block ending in a line feed, like "ghi\n", goes out whole. printf,
// puts, putchar and the stdio calls on stdout all feed the same buffer.
TEST(Thread, StandardOutputIsLineBufferedPerThread) {
    sim::run_booted([] {
        // Snapshots are taken while capturing; the checks run afterwards, because a failed check
        // prints through this very output.
        Captured out;
        std::vector<std::vector<std::string>> snapshots;
        tamo_thread_set_stdout_callback(capture, &out);
        tamo_thread_stdout_write("abc", 3);
        snapshots.push_back(out.writes);
        tamo_thread_stdout_write("de\nf", 4);
        snapshots.push_back(out.writes);
        tamo_thread_stdout_flush();
        tamo_thread_stdout_write("ghi\n", 4);
        snapshots.push_back(out.writes);
        printf("%d-%s", 7, "x");
        puts("!");
        putchar('z');
        tamo_thread_stdout_flush();
        snapshots.push_back(out.writes);
        // The standard stream calls on stdout reach the same output.
        fputs("fp", stdout);
        fwrite("wr\n", 1, 3, stdout);
        fputc('c', stdout);
        fflush(stdout);
        snapshots.push_back(out.writes);
        tamo_thread_set_stdout_callback(nullptr, nullptr);

        using W = std::vector<std::string>;
        EXPECT_EQ(snapshots[0], W{});
        EXPECT_EQ(snapshots[1], (W{"abcde\n"}));
        EXPECT_EQ(snapshots[2], (W{"abcde\n", "f", "ghi\n"}));
        // A block ending in a line feed goes out whole, after the pending line.
        EXPECT_EQ(snapshots[3], (W{"abcde\n", "f", "ghi\n", "7-x", "!\n", "z"}));
        EXPECT_EQ(snapshots[4], (W{"abcde\n", "f", "ghi\n", "7-x", "!\n", "z", "fp", "wr\n", "c"}));
        return 0;
    });
}

// Unread bytes come out before the callback is asked. "ab" fills the first 2 of 4 bytes, then the
// callback supplies "xy" for the 2 still wanted. With no callback set, a read returns 0.
TEST(Thread, StandardInputReturnsUnreadBytesFirst) {
    sim::run_booted([] {
        tamo_thread_set_stdin_callback(
            [](char* buffer, size_t size, uint32_t, void*) -> size_t {
                const size_t n = size < 3 ? size : 3;
                std::memcpy(buffer, "xyz", n);
                return n;
            },
            nullptr);
        tamo_thread_stdin_unread("ab", 2);
        char buffer[8] = {};
        EXPECT_EQ(tamo_thread_stdin_read(buffer, 4, 0), 4u);
        EXPECT_EQ(std::string(buffer, 4), "abxy");
        tamo_thread_set_stdin_callback(nullptr, nullptr);
        EXPECT_EQ(tamo_thread_stdin_read(buffer, 4, 0), 0u);
        return 0;
    });
}

// Stderr is captured before the run because the log writes there. Leaky keeps one block of 100
// bytes. With the heap's 8-byte header and 16-byte rounding, 108 becomes 112, which is logged at
// error level. Tidy frees its block, so it logs a balance of 0 at info level.
TEST(Thread, HeapTracingReportsTheBalance) {
    testing::internal::CaptureStderr();
    sim::run_booted([] {
        TamoThread* leaky = tamo_thread_alloc_ex(
            "Leaky", 2048, [](void*) -> int32_t { return malloc(100) != nullptr; }, nullptr);
        tamo_thread_enable_heap_trace(leaky);
        tamo_thread_start(leaky);
        tamo_thread_join(leaky);
        tamo_thread_free(leaky);
        TamoThread* tidy = tamo_thread_alloc_ex(
            "Tidy", 2048,
            [](void*) -> int32_t {
                free(malloc(100));
                return 0;
            },
            nullptr);
        tamo_thread_enable_heap_trace(tidy);
        tamo_thread_start(tidy);
        tamo_thread_join(tidy);
        tamo_thread_free(tidy);
        return 0;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[E][TamoThread] \033[0mLeaky allocation balance: 112"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[I][TamoThread] \033[0mTidy allocation balance: 0"), std::string::npos)
        << log;
}

// Sleeper sits in a 50 ms delay while the list is filled, so it must appear Blocked with no CPU
// share. After it is joined and freed, the old snapshot still reads the same, but a fresh
// enumeration leaves it out.
TEST(Thread, EnumerationDropsEndedThreads) {
    sim::run_booted([] {
        TamoThreadList* list = tamo_thread_list_alloc();
        TamoThread* t = tamo_thread_alloc_ex(
            "Sleeper", 1024,
            [](void*) -> int32_t {
                tamo_delay_ms(50);
                return 0;
            },
            nullptr);
        tamo_thread_start(t);
        tamo_delay_ms(1);  // let it start sleeping
        auto names = [&] {
            std::vector<std::string> result;
            for (size_t i = 0; i < tamo_thread_list_size(list); ++i) {
                result.push_back(tamo_thread_list_get_at(list, i)->name);
            }
            return result;
        };
        EXPECT_TRUE(tamo_thread_enumerate(list));
        auto before = names();
        EXPECT_NE(std::find(before.begin(), before.end(), "Sleeper"), before.end());
        for (size_t i = 0; i < tamo_thread_list_size(list); ++i) {
            TamoThreadListItem* item = tamo_thread_list_get_at(list, i);
            if (std::string(item->name) == "Sleeper") {
                EXPECT_STREQ(item->state, "Blocked");
                EXPECT_EQ(item->cpu, 0.0f);
                // The stack figures are the host thread's, which is larger than the firmware's.
                EXPECT_TRUE(item->stack_of_host);
                EXPECT_EQ(item->firmware_stack_size, 1024u);
                EXPECT_GT(item->stack_size, item->firmware_stack_size);
            }
            // An entry named "Test" must be the one shown as Running.
            if (std::string(item->name) == "Test") {
                EXPECT_STREQ(item->state, "Running");
            }
        }
        tamo_thread_join(t);
        tamo_thread_free(t);
        // The snapshot keeps its own texts: the ended thread's name and appid are freed by now.
        EXPECT_EQ(names(), before);
        EXPECT_TRUE(tamo_thread_enumerate(list));
        auto after = names();
        EXPECT_EQ(std::find(after.begin(), after.end(), "Sleeper"), after.end());
        tamo_thread_list_free(list);
        return 0;
    });
}

// Each of the sizes 0, 262144 and 1022 is refused by set_stack_size. Each one runs in its own
// death check.
TEST_F(ThreadDeathTest, InvalidStackSizesCrash) {
    for (size_t size : {size_t{0}, size_t{262144}, size_t{1022}}) {
        EXPECT_DEATH(sim::run_booted([size] {
                         TamoThread* t = tamo_thread_alloc();
                         tamo_thread_set_stack_size(t, size);
                         return 0;
                     }),
                     "tamo_check failed");
    }
}

// Busy is still in its 100 ms delay, so changing its stack size hits the check that forbids
// configuring a started thread.
TEST_F(ThreadDeathTest, ConfiguringARunningThreadCrashes) {
    EXPECT_DEATH(sim::run_booted([] {
                     TamoThread* t = tamo_thread_alloc_ex(
                         "Busy", 1024,
                         [](void*) -> int32_t {
                             tamo_delay_ms(100);
                             return 0;
                         },
                         nullptr);
                     tamo_thread_start(t);
                     tamo_thread_set_stack_size(t, 2048);
                     return 0;
                 }),
                 "tamo_check failed");
}

// A service thread whose body returns ends in the crash path. The delay lets it run and return
// before the test body ends.
TEST_F(ThreadDeathTest, AServiceThatReturnsCrashes) {
    EXPECT_DEATH(sim::run_booted([] {
                     TamoThread* s = tamo_thread_alloc_service(
                         "BadSrv", 1024, [](void*) -> int32_t { return 0; }, nullptr);
                     tamo_thread_start(s);
                     tamo_delay_ms(10);
                     return 0;
                 }),
                 "Service threads MUST NOT return");
}

}  // namespace
