/*
 * Checks the kernel primitives through the host harness: message queues, semaphores, mutexes,
 * event flags, stream buffers, delays, critical sections and timers. Each test body runs inside
 * run_firmware, and in_interrupt or tamo::CriticalSection places a call in interrupt or masked
 * context. The wait rules recur throughout. A timeout of 0 fails at once with a resource error. A
 * positive timeout fails with a timeout error after exactly that many ticks. A nonzero timeout
 * from an interrupt or masked code is refused as a parameter error. The death tests expect a
 * tamo_check failure report and the harness crash exit status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core_test_support.h"

namespace {

using coretest::in_interrupt;
using coretest::run_firmware;
using testing::HasSubstr;

// The queue holds a single 4-byte message, so the second put already finds it full.
TEST(MessageQueue, OneSlotQueueReportsResourceOrTimeoutWhenFull) {
    run_firmware([] {
        TamoMessageQueue* queue = tamo_message_queue_alloc(1, sizeof(uint32_t));
        const uint32_t first = 11;
        const uint32_t second = 22;
        EXPECT_EQ(tamo_message_queue_put(queue, &first, 0), TamoStatusOk);
        EXPECT_EQ(tamo_message_queue_put(queue, &second, 0), TamoStatusErrorResource);

        const uint32_t before = tamo_get_tick();
        // The wait uses exactly the requested 10 ticks: the tick difference below is 10, with no
        // extra tick added.
        EXPECT_EQ(tamo_message_queue_put(queue, &second, 10), TamoStatusErrorTimeout);
        EXPECT_EQ(tamo_get_tick() - before, 10u);

        EXPECT_EQ(tamo_message_queue_get_count(queue), 1u);
        EXPECT_EQ(tamo_message_queue_get_space(queue), 0u);
        uint32_t out = 0;
        EXPECT_EQ(tamo_message_queue_get(queue, &out, 0), TamoStatusOk);
        EXPECT_EQ(out, first);
        EXPECT_EQ(tamo_message_queue_get(queue, &out, 0), TamoStatusErrorResource);
        EXPECT_EQ(tamo_message_queue_get(queue, &out, 5), TamoStatusErrorTimeout);
        // The queue is empty again at this point, so the null pointer alone causes the parameter
        // error. The get below returns a parameter error rather than a resource error, so the
        // pointer is checked before emptiness.
        EXPECT_EQ(tamo_message_queue_put(queue, nullptr, 0), TamoStatusErrorParameter);
        EXPECT_EQ(tamo_message_queue_get(queue, nullptr, 0), TamoStatusErrorParameter);
        tamo_message_queue_free(queue);
    });
}

// From an interrupt, a put with timeout 10 is refused as a parameter error and stores nothing.
// That is why the following 0-timeout put still succeeds and the third finds the queue full. A
// critical section refuses a 1-tick get in the same way.
TEST(MessageQueue, InterruptsAndMaskedCodeMayNotWait) {
    run_firmware([] {
        TamoMessageQueue* queue = tamo_message_queue_alloc(1, sizeof(uint8_t));
        const uint8_t byte = 7;
        std::vector<TamoStatus> results;
        results.reserve(3);  // interrupts must not allocate
        in_interrupt([&] {
            results.push_back(tamo_message_queue_put(queue, &byte, 10));
            results.push_back(tamo_message_queue_put(queue, &byte, 0));
            results.push_back(tamo_message_queue_put(queue, &byte, 0));
        });
        EXPECT_THAT(results, testing::ElementsAre(TamoStatusErrorParameter, TamoStatusOk,
                                                  TamoStatusErrorResource));

        uint8_t out = 0;
        {
            tamo::CriticalSection critical;
            results = {tamo_message_queue_get(queue, &out, 1),
                       tamo_message_queue_get(queue, &out, 0)};
        }
        EXPECT_THAT(results, testing::ElementsAre(TamoStatusErrorParameter, TamoStatusOk));
        EXPECT_EQ(out, byte);
        tamo_message_queue_free(queue);
    });
}

// A consumer task of higher priority receives what the harness puts, in order.
TEST(MessageQueue, CarriesMessagesBetweenTasks) {
    // Shared lives outside run_firmware, so the received values can still be checked after the
    // firmware has stopped.
    struct Shared {
        TamoMessageQueue* queue;
        std::vector<uint32_t> received;
    } shared{};
    run_firmware([&] {
        shared.queue = tamo_message_queue_alloc(2, sizeof(uint32_t));
        // The task block is static, so its storage is not on the stack of the harness body.
        static kport::TaskBlock block;
        kport::task_create_static(
            &block,
            [](void* argument) {
                auto* s = static_cast<Shared*>(argument);
                for (;;) {
                    uint32_t value = 0;
                    if (tamo_message_queue_get(s->queue, &value, TamoWaitForever) == TamoStatusOk) {
                        s->received.push_back(value);
                    }
                }
            },
            "Consumer", 512, &shared, 20, nullptr);
        // The queue holds only 2 messages. The consumer outranks the harness, so each put lets it
        // take the value before the next put, and five values arrive in order without the harness
        // blocking for good.
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(tamo_message_queue_put(shared.queue, &i, TamoWaitForever), TamoStatusOk);
        }
        // The consumer never leaves its loop, so it must be deleted before the harness body
        // returns.
        kport::task_delete(&block);
    });
    EXPECT_THAT(shared.received, testing::ElementsAre(0u, 1u, 2u, 3u, 4u));
}

// With a maximum of 1, releasing a semaphore that is already given fails with a resource error
// instead of raising the count.
TEST(Semaphore, BinaryStartsGivenOrEmpty) {
    run_firmware([] {
        TamoSemaphore* given = tamo_semaphore_alloc(1, 1);
        EXPECT_EQ(tamo_semaphore_acquire(given, 0), TamoStatusOk);
        EXPECT_EQ(tamo_semaphore_acquire(given, 0), TamoStatusErrorResource);
        EXPECT_EQ(tamo_semaphore_release(given), TamoStatusOk);
        EXPECT_EQ(tamo_semaphore_release(given), TamoStatusErrorResource);

        TamoSemaphore* empty = tamo_semaphore_alloc(1, 0);
        EXPECT_EQ(tamo_semaphore_acquire(empty, 0), TamoStatusErrorResource);
        EXPECT_EQ(tamo_semaphore_acquire(empty, 3), TamoStatusErrorTimeout);
        tamo_semaphore_free(given);
        tamo_semaphore_free(empty);
    });
}

// The semaphore has a maximum of 3 and starts at 1. Inside the interrupt, the release raises the
// count to 2. The 5-tick acquire is refused and takes nothing. The next two acquires bring the
// count to 0, and the last finds it empty.
TEST(Semaphore, CountsAndServesInterrupts) {
    run_firmware([] {
        TamoSemaphore* semaphore = tamo_semaphore_alloc(3, 1);
        EXPECT_EQ(tamo_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(tamo_semaphore_get_space(semaphore), 2u);
        std::vector<TamoStatus> results;
        results.reserve(5);
        in_interrupt([&] {
            results.push_back(tamo_semaphore_release(semaphore));
            results.push_back(tamo_semaphore_acquire(semaphore, 5));
            results.push_back(tamo_semaphore_acquire(semaphore, 0));
            results.push_back(tamo_semaphore_acquire(semaphore, 0));
            results.push_back(tamo_semaphore_acquire(semaphore, 0));
        });
        EXPECT_THAT(results,
                    testing::ElementsAre(TamoStatusOk, TamoStatusErrorParameter, TamoStatusOk,
                                         TamoStatusOk, TamoStatusErrorResource));
        EXPECT_EQ(tamo_semaphore_get_count(semaphore), 0u);
        tamo_semaphore_free(semaphore);
    });
}

// A recursive mutex counts nested acquires by its owner. After two acquires it needs two releases
// before the owner reads null, and releasing an unheld mutex fails.
TEST(Mutex, RecursiveMutexCountsTakesAndRefusesOthers) {
    run_firmware([] {
        TamoMutex* mutex = tamo_mutex_alloc(TamoMutexTypeRecursive);
        EXPECT_EQ(tamo_mutex_release(mutex), TamoStatusErrorResource);  // not held at all
        EXPECT_EQ(tamo_mutex_acquire(mutex, 0), TamoStatusOk);
        EXPECT_EQ(tamo_mutex_acquire(mutex, 0), TamoStatusOk);
        EXPECT_EQ(tamo_mutex_get_owner(mutex), static_cast<TamoThreadId>(kport::current_task()));

        // Another task neither gets it nor may release it.
        struct Other {
            TamoMutex* mutex;
            TamoStatus acquire;
            TamoStatus release;
        } other{mutex, TamoStatusOk, TamoStatusOk};
        static kport::TaskBlock block;
        // Both results start as Ok, so reading ErrorResource right after creation shows that the
        // priority-20 task has already run both calls.
        kport::task_create_static(
            &block,
            [](void* argument) {
                auto* o = static_cast<Other*>(argument);
                o->acquire = tamo_mutex_acquire(o->mutex, 0);
                o->release = tamo_mutex_release(o->mutex);
                kport::task_delete(nullptr);
            },
            "Other", 512, &other, 20, nullptr);
        EXPECT_EQ(other.acquire, TamoStatusErrorResource);
        EXPECT_EQ(other.release, TamoStatusErrorResource);

        EXPECT_EQ(tamo_mutex_release(mutex), TamoStatusOk);
        EXPECT_EQ(tamo_mutex_release(mutex), TamoStatusOk);
        EXPECT_EQ(tamo_mutex_get_owner(mutex), nullptr);
        tamo_mutex_free(mutex);
    });
}

// In an interrupt, acquire and release both fail with ErrorISR, and ownership stays with the
// harness task.
TEST(Mutex, NormalMutexTimesOutAndRefusesInterrupts) {
    run_firmware([] {
        TamoMutex* mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
        EXPECT_EQ(tamo_mutex_acquire(mutex, 0), TamoStatusOk);
        std::vector<TamoStatus> results;
        results.reserve(2);
        in_interrupt([&] {
            results.push_back(tamo_mutex_acquire(mutex, 0));
            results.push_back(tamo_mutex_release(mutex));
            EXPECT_NE(tamo_mutex_get_owner(mutex), nullptr);
        });
        EXPECT_THAT(results, testing::ElementsAre(TamoStatusErrorISR, TamoStatusErrorISR));
        EXPECT_EQ(tamo_mutex_release(mutex), TamoStatusOk);
        tamo_mutex_free(mutex);
    });
}

// A wait returns the bits it matched. It clears them unless TamoFlagNoClear is given. Set returns
// 0x1 here, and clear returns the flags held before clearing: 0x1, even though 0x3 was asked.
TEST(EventFlag, WaitClearsUnlessAskedNotTo) {
    run_firmware([] {
        TamoEventFlag* flag = tamo_event_flag_alloc();
        EXPECT_EQ(tamo_event_flag_set(flag, 0x1), 0x1u);
        EXPECT_EQ(tamo_event_flag_wait(flag, 0x1, TamoFlagNoClear, 0), 0x1u);
        EXPECT_EQ(tamo_event_flag_get(flag), 0x1u);
        EXPECT_EQ(tamo_event_flag_wait(flag, 0x1, TamoFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(tamo_event_flag_get(flag), 0x0u);

        tamo_event_flag_set(flag, 0x1);
        // WaitAll needs both bits 0x1 and 0x2, but only 0x1 is set. A timeout of 0 gives a
        // resource error and a timeout of 4 gives a timeout error.
        EXPECT_EQ(tamo_event_flag_wait(flag, 0x3, TamoFlagWaitAll, 0), TamoFlagErrorResource);
        EXPECT_EQ(tamo_event_flag_wait(flag, 0x3, TamoFlagWaitAll, 4), TamoFlagErrorTimeout);
        EXPECT_EQ(tamo_event_flag_clear(flag, 0x3), 0x1u);
        EXPECT_EQ(tamo_event_flag_get(flag), 0x0u);
        tamo_event_flag_free(flag);
    });
}

// Flag changes from an interrupt are applied later by the timer task. Set returns 0x5 rather than
// the combined 0x15, and clear returns 0x10.
TEST(EventFlag, InterruptChangesLandThroughTheTimerTask) {
    run_firmware([] {
        TamoEventFlag* flag = tamo_event_flag_alloc();
        tamo_event_flag_set(flag, 0x10);
        uint32_t set_result = 0;
        uint32_t clear_result = 0;
        in_interrupt([&] {
            set_result = tamo_event_flag_set(flag, 0x5);
            clear_result = tamo_event_flag_clear(flag, 0x10);
        });
        EXPECT_EQ(set_result, 0x5u);
        EXPECT_EQ(clear_result, 0x10u);
        // A waiter sees the deferred set as soon as the timer task has run it.
        EXPECT_EQ(tamo_event_flag_wait(flag, 0x5, TamoFlagWaitAll | TamoFlagNoClear, 10) & 0x5u,
                  0x5u);
        // The flush makes sure the deferred clear has been applied too, leaving 0x5 once 0x10 is
        // removed.
        tamo_timer_flush();
        EXPECT_EQ(tamo_event_flag_get(flag), 0x5u);
        tamo_event_flag_free(flag);
    });
}

// The buffer holds 8 bytes with a trigger level of 1. A 10-byte send with timeout 0 stores only 8
// and reports 8.
TEST(StreamBuffer, SendsAndReceivesBytes) {
    run_firmware([] {
        TamoStreamBuffer* buffer = tamo_stream_buffer_alloc(8, 1);
        EXPECT_EQ(tamo_stream_buffer_send(buffer, "abcdefghij", 10, 0), 8u);
        EXPECT_EQ(tamo_stream_buffer_bytes_available(buffer), 8u);
        EXPECT_EQ(tamo_stream_buffer_spaces_available(buffer), 0u);
        char out[16] = {};
        EXPECT_EQ(tamo_stream_buffer_receive(buffer, out, 3, 0), 3u);
        EXPECT_STREQ(out, "abc");
        size_t from_isr = 0;
        // Unlike the queue, the stream buffer does not refuse a nonzero timeout from an interrupt.
        // It returns the 5 remaining bytes, and the next receive on the empty buffer waits 7 ticks
        // and gets 0.
        in_interrupt([&] { from_isr = tamo_stream_buffer_receive(buffer, out, sizeof(out), 100); });
        EXPECT_EQ(from_isr, 5u);
        EXPECT_EQ(tamo_stream_buffer_receive(buffer, out, sizeof(out), 7), 0u);
        tamo_stream_buffer_free(buffer);
    });
}

// At 1000 ticks per second, a nonzero millisecond delay sleeps one tick more than requested (1 ms
// gives 2 ticks, 10 ms gives 11), so the sleep is never shorter than asked. A delay of 0 does not
// sleep, and tick delays are exact.
TEST(Time, DelaysSleepWholeMilliseconds) {
    run_firmware([] {
        struct Case {
            uint32_t ms;
            uint32_t ticks;
        };
        for (const Case& c : {Case{0, 0}, Case{1, 2}, Case{10, 11}}) {
            const uint32_t before = tamo_get_tick();
            tamo_delay_ms(c.ms);
            EXPECT_EQ(tamo_get_tick() - before, c.ticks) << c.ms << " ms";
        }
        const uint32_t before = tamo_get_tick();
        tamo_delay_tick(5);
        EXPECT_EQ(tamo_get_tick() - before, 5u);
        EXPECT_EQ(tamo_kernel_get_tick_frequency(), 1000u);
        EXPECT_TRUE(tamo_kernel_is_running());
        EXPECT_FALSE(tamo_kernel_is_irq_or_masked());
    });
    // Once run_firmware has returned, the kernel reports itself as not running.
    EXPECT_FALSE(tamo_kernel_is_running());
}

// Where sleeping is impossible, tamo_delay_ms still waits: at least 3000 microseconds pass inside
// the critical section. In an interrupt, a 1 ms delay returns instead of crashing as
// tamo_delay_tick does.
TEST(Time, DelaysSpinWhereTheyCannotSleep) {
    run_firmware([] {
        const uint64_t before = kport::time_us();
        {
            tamo::CriticalSection critical;
            EXPECT_TRUE(tamo_kernel_is_irq_or_masked());
            tamo_delay_ms(3);
        }
        EXPECT_GE(kport::time_us() - before, 3000u);
        bool in_isr_masked = false;
        in_interrupt([&] {
            in_isr_masked = tamo_kernel_is_irq_or_masked();
            tamo_delay_ms(1);
        });
        EXPECT_TRUE(in_isr_masked);
    });
}

// The inner enter happens with interrupts already masked and reports from_isr true. Exiting it
// leaves interrupts masked, and only exiting the outer section unmasks them.
TEST(CriticalSection, NestsFromThreadsAndInterrupts) {
    run_firmware([] {
        const TamoCriticalInfo outer = __tamo_critical_enter();
        EXPECT_TRUE(outer.kernel_running);
        EXPECT_FALSE(outer.from_isr);
        const TamoCriticalInfo inner = __tamo_critical_enter();
        EXPECT_TRUE(inner.from_isr);
        __tamo_critical_exit(inner);
        EXPECT_TRUE(kport::interrupts_masked());
        __tamo_critical_exit(outer);
        EXPECT_FALSE(kport::interrupts_masked());

        TamoCriticalInfo in_isr{};
        in_interrupt([&] {
            in_isr = __tamo_critical_enter();
            __tamo_critical_exit(in_isr);
        });
        EXPECT_TRUE(in_isr.from_isr);
    });
}

// Records the tick at each callback. The context passed to the timer must be a TimerLog.
struct TimerLog {
    std::vector<uint32_t> ticks;
    static void callback(void* context) {
        static_cast<TimerLog*>(context)->ticks.push_back(tamo_get_tick());
    }
};

// The one-shot timer fires once, at start+15. The 10-tick periodic timer fires at start+10, +20
// and +30. Stopping it at +35 prevents a call at +40, which the extra 30-tick delay would
// otherwise have shown.
TEST(Timer, OnceAndPeriodicTimersFireOnTheTimerTask) {
    run_firmware([] {
        TimerLog once_log;
        TimerLog periodic_log;
        TamoTimer* once = tamo_timer_alloc(TimerLog::callback, TamoTimerTypeOnce, &once_log);
        TamoTimer* periodic =
            tamo_timer_alloc(TimerLog::callback, TamoTimerTypePeriodic, &periodic_log);
        const uint32_t start = tamo_get_tick();
        EXPECT_EQ(tamo_timer_start(once, 15), TamoStatusOk);
        EXPECT_EQ(tamo_timer_start(periodic, 10), TamoStatusOk);
        tamo_delay_tick(35);
        EXPECT_EQ(tamo_timer_stop(periodic), TamoStatusOk);
        tamo_delay_tick(30);
        EXPECT_THAT(once_log.ticks, testing::ElementsAre(start + 15));
        EXPECT_THAT(periodic_log.ticks, testing::ElementsAre(start + 10, start + 20, start + 30));
        tamo_timer_free(once);
        tamo_timer_free(periodic);
    });
}

// The 1-tick periodic timer has at least two calls recorded before the free, and the count stays
// the same over the following 10 ticks.
TEST(Timer, NoCallbackRunsAfterFree) {
    run_firmware([] {
        TimerLog log;
        TamoTimer* timer = tamo_timer_alloc(TimerLog::callback, TamoTimerTypePeriodic, &log);
        tamo_timer_start(timer, 1);
        tamo_delay_tick(3);
        tamo_timer_free(timer);
        const size_t calls = log.ticks.size();
        tamo_delay_tick(10);
        EXPECT_EQ(log.ticks.size(), calls);
        EXPECT_GE(calls, 2u);
    });
}

class PrimitivesDeath : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Cases in order: mutex type 2 is out of range, an initial count of 3 exceeds the maximum of 2, a
// queue has 0 messages, bit 0x1000000 lies above the 24 bits that 0xFFFFFF fills, a stream buffer
// has size 0, and a timer is started with TamoWaitForever as its period. Then allocation and tick
// delays are tried from an interrupt.
TEST_F(PrimitivesDeath, MisuseCrashes) {
    const auto crashes = testing::ExitedWithCode(hostboard::kCrashExitStatus);
    EXPECT_EXIT(run_firmware([] { tamo_mutex_alloc(static_cast<TamoMutexType>(2)); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { tamo_semaphore_alloc(2, 3); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { tamo_message_queue_alloc(0, 4); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { tamo_event_flag_set(tamo_event_flag_alloc(), 0x1000000); }),
                crashes, HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { tamo_stream_buffer_alloc(0, 0); }), crashes,
                HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] {
                    TamoTimer* timer =
                        tamo_timer_alloc(TimerLog::callback, TamoTimerTypeOnce, nullptr);
                    tamo_timer_start(timer, TamoWaitForever);
                }),
                crashes, HasSubstr("tamo_check failed"));
    // A failure inside an interrupt is reported with the interrupt's name as a prefix.
    EXPECT_EXIT(run_firmware([] { in_interrupt([] { tamo_event_flag_alloc(); }); }), crashes,
                HasSubstr("[ISR TEST_IRQ] tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { in_interrupt([] { tamo_delay_tick(1); }); }), crashes,
                HasSubstr("tamo_check failed"));
}

}  // namespace
