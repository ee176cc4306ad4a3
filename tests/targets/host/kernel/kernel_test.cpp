// Kernel behaviour on the simulated CPU, in both clocks where time matters.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_kernel.h"
#include "kernel_port.h"
#include "sim_harness.h"

namespace {

using kport::Tick;

// A task with its own storage, deleted by the kernel when the harness run ends.
struct TestTask {
    // Zero-initialised storage that task_create_static is given by address, so the kernel's record
    // of the task lives inside this object and the TestTask must stay put while its task exists.
    kport::TaskBlock block{};
    // Set before the task is created because a task that outranks its creator runs inside
    // task_create_static (the first test logs "service runs" before "init continues"), and the
    // trampoline reads body at that moment.
    std::function<void()> body;
    // Assigned only when task_create_static returns, so a task body that runs during creation
    // would still see nullptr here; tests read it after start returns.
    kport::TaskHandle handle = nullptr;

    // Passes `this` as the task argument, so the trampoline can reach body without captures; the
    // captureless lambda converts to the plain function pointer the kernel takes.
    void start(const char* name, unsigned priority, std::function<void()> fn) {
        body = std::move(fn);
        handle = kport::task_create_static(
            &block,
            [](void* self) {
                // self is the `this` handed over as the task parameter below.
                static_cast<TestTask*>(self)->body();
                kport::task_suspend(nullptr);  // a task function never returns
            },
            name, 512, this, priority, nullptr);
    }
};

// Records events in the order tasks reach them; tests compare the whole sequence to prove
// scheduling order. It has no lock and is only written by code on the simulated CPU, which runs
// one task at a time.
struct Log {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
};

// Each TEST_P on this fixture runs twice, once per clock given in the instantiation below.
class KernelClocks : public ::testing::TestWithParam<SimClock> {};

// The name generator makes each instance end in Virtual or Real instead of a numeric index.
INSTANTIATE_TEST_SUITE_P(BothClocks, KernelClocks, ::testing::Values(SimClockVirtual, SimClockReal),
                         [](const auto& info) {
                             return std::string(info.param == SimClockVirtual ? "Virtual" : "Real");
                         });

// Service (16) outranks Init (4), so creating it preempts Init at once. Service logs, blocks for 5
// ticks, and Init resumes and blocks for 20; Service wakes first at tick 5, then Init at 20,
// giving the five events in the order expected below.
TEST_P(KernelClocks, HigherPriorityTaskRunsUntilItBlocksBeforeItsStarterContinues) {
    Log log;
    TestTask init, service;
    sim::run(
        [&] {
            init.start("Init", 4, [&] {
                log.add("init starts service");
                service.start("Service", 16, [&] {
                    log.add("service runs");
                    kport::task_delay(5);
                    log.add("service woke");
                });
                log.add("init continues");
                kport::task_delay(20);
                log.add("init done");
            });
            // On the real clock a loaded host may stall any thread for tens of milliseconds, so
            // the run waits for the last event instead of a fixed time.
            for (int waited_ms = 0; log.events.size() < 5 && waited_ms < 5000; waited_ms += 10) {
                kport::task_delay(10);
            }
            return 0;
        },
        GetParam());
    // The full order, compared at once, shows both the preemption on creation and the wake-up
    // order of the two delays.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"init starts service", "service runs", "init continues",
                                        "service woke", "init done"}));
}

// Both tasks loop three times, logging and yielding, so each yield must hand the CPU to the other
// ready task of equal priority.
TEST(Kernel, EqualPrioritiesTakeTurnsAtYield) {
    Log log;
    TestTask a, b;
    sim::run([&] {
        // At 20 the harness outranks both tasks at 10, so neither runs while being created; both
        // are ready when the harness blocks below, and a, created first, runs first.
        kport::task_set_priority(nullptr, 20);  // start both before either runs
        for (TestTask* t : {&a, &b}) {
            const std::string name = t == &a ? "a" : "b";
            // name is captured by value so each task keeps its own letter after the loop's local
            // string is gone.
            t->start(name.c_str(), 10, [&log, name] {
                for (int i = 0; i < 3; ++i) {
                    log.add(name + std::to_string(i));
                    kport::yield();
                }
            });
        }
        // Gives the six logged steps time to run before the harness returns and the run ends.
        kport::task_delay(10);
        return 0;
    });
    // Strict alternation a0, b0, a1 and so on is only possible if each yield moves to the other
    // task.
    EXPECT_EQ(log.events, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2"}));
}

// Only on the real clock: both tasks spin without blocking, so the only way the second one runs is
// a switch at a tick while the first is inside a kernel call.
TEST(Kernel, EqualPrioritiesShareTheCpuAtTicksInRealTime) {
    // Atomics because each task's body runs on its own host thread and the harness reads the
    // counts from another.
    std::atomic<int> a_count{0}, b_count{0};
    std::atomic<bool> stop{false};
    TestTask a, b;
    sim::run(
        [&] {
            a.start("A", 10, [&] {
                while (!stop) {
                    ++a_count;
                    kport::tick_count();  // a kernel call: a preemption point
                }
            });
            b.start("B", 10, [&] {
                while (!stop) {
                    ++b_count;
                    kport::tick_count();
                }
            });
            // On a loaded host a task's thread may wait long for a host processor: the check
            // gives them up to five seconds to take their turns.
            for (int i = 0; i < 500 && (a_count == 0 || b_count == 0); ++i)
                kport::task_delay(10);
            // Set only after both counts are non-zero or the wait runs out, so both loops leave
            // and their bodies return.
            stop = true;
            return 0;
        },
        SimClockReal);
    // Each count above zero shows each task got at least one turn on the CPU.
    EXPECT_GT(a_count.load(), 0);
    EXPECT_GT(b_count.load(), 0);
}

// A one-slot queue is filled and then emptied so that a send and a receive each time out. With the
// virtual clock nothing else runs during the wait, so exactly the requested ticks pass; a real
// clock can only promise at least that many.
TEST_P(KernelClocks, QueueTimeoutsExpireAfterTheirTicks) {
    sim::run(
        [&] {
            kport::QueueBlock block;
            int storage[1];
            // Storage for one int matches the length of 1, so the first send fills the queue.
            auto q = kport::queue_create_static(&block, 1, sizeof(int), storage);
            int v = 7, out = 0;
            EXPECT_TRUE(kport::queue_send(q, &v, 0));
            EXPECT_FALSE(kport::queue_send(q, &v, 0));  // full, no wait
            Tick t0 = kport::tick_count();
            // The queue is still full, so this send waits its 10 ticks and fails.
            EXPECT_FALSE(kport::queue_send(q, &v, 10));
            Tick waited = kport::tick_count() - t0;
            if (GetParam() == SimClockVirtual) {
                EXPECT_EQ(waited, 10u);
            } else {
                EXPECT_GE(waited, 10u);
            }
            // Empties the queue, so the next receive has nothing to take and must wait out its 25
            // ticks.
            EXPECT_TRUE(kport::queue_receive(q, &out, 0));
            EXPECT_EQ(out, 7);
            t0 = kport::tick_count();
            EXPECT_FALSE(kport::queue_receive(q, &out, 25));
            waited = kport::tick_count() - t0;
            if (GetParam() == SimClockVirtual) {
                EXPECT_EQ(waited, 25u);
            } else {
                EXPECT_GE(waited, 25u);
            }
            // Deleted before return because its block and storage live in this frame.
            kport::queue_delete(q);
            return 0;
        },
        GetParam());
}

// Each kind of blocking object is left unable to satisfy its waiter, and the ticks spent waiting
// must equal the timeout. The timeouts 7, 11, 13, 17, 19 and 23 differ, so a failing check points
// to one object.
TEST(Kernel, EveryBlockingObjectTimesOutAfterExactlyItsTicks) {
    TestTask holder;
    sim::run([&] {
        // Reads the tick count before and after fn, so the result is the number of ticks fn spent
        // blocked.
        auto elapsed = [](auto&& fn) {
            const Tick t0 = kport::tick_count();
            fn();
            return kport::tick_count() - t0;
        };
        kport::SemaphoreBlock sb;
        static kport::SemaphoreBlock mb;  // still held by Holder when the run ends
        // The take below fails, so the semaphore starts with no count to give.
        auto sem = kport::semaphore_create_counting_static(&sb, 3, 0);
        EXPECT_EQ(elapsed([&] { EXPECT_FALSE(kport::semaphore_take(sem, 7)); }), 7u);

        kport::EventGroupBlock gb;
        auto group = kport::event_group_create_static(&gb);
        // Only bit 0x1 is set, so a wait for all of 0x3 cannot finish; it returns the bits it saw,
        // 0x1, after 11 ticks.
        kport::event_group_set_bits(group, 0x1);
        EXPECT_EQ(elapsed([&] {
                      EXPECT_EQ(kport::event_group_wait_bits(group, 0x3, false, true, 11), 0x1u);
                  }),
                  11u);

        kport::StreamBufferBlock bb;
        unsigned char storage[17];
        // The buffer is empty and the trigger level is 1, so the receive gets 0 bytes after 13
        // ticks.
        auto stream = kport::stream_buffer_create_static(&bb, 16, 1, storage);
        unsigned char byte;
        EXPECT_EQ(
            elapsed([&] { EXPECT_EQ(kport::stream_buffer_receive(stream, &byte, 1, 13), 0u); }),
            13u);

        // Nothing has notified the harness on index 1, so the wait fails after 17 ticks.
        EXPECT_EQ(elapsed([&] { EXPECT_FALSE(kport::task_notify_wait(1, 0, ~0u, nullptr, 17)); }),
                  17u);

        // false selects a plain mutex, as opposed to the recursive one built with true further
        // down.
        auto mutex = kport::mutex_create_static(&mb, false);
        // Holder's body ends after taking the mutex, so Holder keeps it for the rest of the run.
        holder.start("Holder", 10, [&] { kport::semaphore_take(mutex, kport::kWaitForever); });
        // One tick lets Holder run and take the mutex before the harness asks for it.
        kport::task_delay(1);
        EXPECT_EQ(elapsed([&] { EXPECT_FALSE(kport::semaphore_take(mutex, 19)); }), 19u);
        EXPECT_EQ(elapsed([] { kport::task_delay(23); }), 23u);
        return 0;
    });
}

// With only the harness task delaying, the virtual clock can jump straight to the deadline. The
// check that wall time stays under a second shows it does not wait out 1,500,000 ticks in real
// time.
TEST(Kernel, TwentyFiveMinutesOfVirtualTimePassInWellUnderASecond) {
    const auto start = std::chrono::steady_clock::now();
    Tick ticks = 0;
    sim::run([&] {
        kport::task_delay(25 * 60 * 1000);
        ticks = kport::tick_count();
        return 0;
    });
    // 25 × 60 × 1000 = 1,500,000; an exact match also shows the tick count starts at 0 when the
    // run begins.
    EXPECT_EQ(ticks, 25u * 60u * 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The harness never blocks, so virtual time can only advance with its kernel calls. Sleeper's
// 3-tick delay must still end, and on the harness's own count of ticks.
TEST(Kernel, ATaskThatNeverBlocksPaysForItsKernelCallsInVirtualTime) {
    Log log;
    TestTask sleeper;
    uint64_t busy_calls = 0;
    sim::run([&] {
        // Written on Sleeper's host thread and polled on the harness's, so it is atomic.
        std::atomic<bool> woke{false};
        sleeper.start("Sleeper", 20, [&] {
            kport::task_delay(3);
            log.add("woke at " + std::to_string(kport::tick_count()));
            woke = true;
        });
        // Taken after Sleeper has started and blocked, so the difference counts only the ticks
        // spent in the busy loop.
        const Tick start = kport::tick_count();
        while (!woke) {
            kport::yield();  // the only ready task at its priority: it keeps the CPU
            ++busy_calls;
        }
        log.add("busy task saw " + std::to_string(kport::tick_count() - start) + " ticks");
        return 0;
    });
    // Sleeper wakes at tick 3 and logs first because at 20 it preempts the looping harness; the
    // harness then sees the same 3 ticks.
    EXPECT_EQ(log.events, (std::vector<std::string>{"woke at 3", "busy task saw 3 ticks"}));
    // One tick per thousand kernel calls, give or take the calls around the loop.
    EXPECT_NEAR(static_cast<double>(busy_calls), 3000.0, 10.0);
}

// Handed to an interrupt handler as its context. The flag is atomic because the handler and the
// test body read and write it on different host threads.
struct IrqFixture {
    kport::SemaphoreHandle sem;
    kport::TaskHandle waiter;
    std::atomic<bool> handler_saw_isr{false};
};

TEST_P(KernelClocks, InterruptWakesAHigherPriorityTaskAtOnce) {
    Log log;
    IrqFixture fx;
    kport::SemaphoreBlock sb;
    TestTask waiter;
    constexpr unsigned kLine = 5;
    // Attached before the run and detached after it, so the handler's pointer to the stack-local
    // fx never outlives fx.
    hostkernel::irq_attach(
        kLine, "TEST_IRQ",
        [](void* ctx) {
            auto* f = static_cast<IrqFixture*>(ctx);
            f->handler_saw_isr = kport::in_isr() && hostkernel::irq_active() == 5;
            bool woken = false;
            kport::semaphore_give_from_isr(f->sem, &woken);
            // Passing on woken lets the switch to Waiter happen as the handler ends, which is what
            // puts "waiter woke" ahead of "harness continues".
            kport::yield_from_isr(woken);
        },
        &fx);
    sim::run(
        [&] {
            fx.sem = kport::semaphore_create_binary_static(&sb);
            // Waiter (20) blocks at once on the empty binary semaphore and can only be woken by
            // the handler's give.
            waiter.start("Waiter", 20, [&] {
                kport::semaphore_take(fx.sem, kport::kWaitForever);
                log.add("waiter woke");
            });
            // From another host thread, as a peripheral model would.
            std::thread model([] { hostkernel::irq_raise(kLine); });
            // After the join the raise has returned, but the handler has only been made pending;
            // delivery waits for the next kernel call below.
            model.join();
            kport::tick_count();  // the next kernel call delivers the interrupt
            log.add("harness continues");
            return 0;
        },
        GetParam());
    hostkernel::irq_detach(kLine);
    EXPECT_TRUE(fx.handler_saw_isr);
    // Waiter's log entry comes first, so the interrupt switched to it before the harness got the
    // CPU back.
    EXPECT_EQ(log.events, (std::vector<std::string>{"waiter woke", "harness continues"}));
}

// While host work is open, an idle CPU waits for it in real time instead of advancing the virtual
// clock to the next timeout. The answer arrives after 30 ms of host time with almost no virtual
// time gone.
TEST(Kernel, HostWorkHoldsTheVirtualClockUntilTheAnswerComes) {
    struct Answer {
        kport::SemaphoreHandle sem = nullptr;
    } answer;
    kport::SemaphoreBlock sb;
    // static so the captureless model thread below can name it.
    static constexpr unsigned kLine = 13;
    hostkernel::irq_attach(
        kLine, "ANSWER",
        [](void* ctx) { kport::semaphore_give_from_isr(static_cast<Answer*>(ctx)->sem, nullptr); },
        &answer);
    bool answered = false;
    uint64_t waited_us = 0;
    sim::run([&] {
        answer.sem = kport::semaphore_create_binary_static(&sb);
        // A peer model works on its answer on a host thread: the idle CPU waits for it instead
        // of jumping to the caller's timeout.
        hostkernel::host_work_begin();
        const uint64_t before = kport::time_us();
        std::thread model([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // The raise comes before host_work_end, so the interrupt is pending by the time the
            // clock may move again.
            hostkernel::irq_raise(kLine);
            hostkernel::host_work_end();
        });
        // A 100-tick timeout that the answer must beat; a timeout here would leave answered false.
        answered = kport::semaphore_take(answer.sem, 100);
        waited_us = kport::time_us() - before;
        model.join();
        return 0;
    });
    hostkernel::irq_detach(kLine);
    EXPECT_TRUE(answered);
    // Under 1000 µs of virtual time means the clock stood still while the model slept for 30 ms.
    EXPECT_LT(waited_us, 1000u);
}

TEST(Kernel, InterruptStateIsTheSimulatedCpusOnly) {
    // A host thread asking while the CPU runs an interrupt handler is not in that interrupt.
    struct Seen {
        // The host-side flags start at the opposite of their expected values, so a host thread
        // that never stored them still fails the checks.
        std::atomic<bool> cpu_in_isr{false}, host_in_isr{true}, host_masked{true};
        // Starts as a non-null pointer value for the same reason, so the check for nullptr proves
        // the host thread wrote it.
        std::atomic<kport::TaskHandle> host_task{reinterpret_cast<kport::TaskHandle>(1)};
    } seen;
    constexpr unsigned kLine = 11;
    hostkernel::irq_attach(
        kLine, "ASK",
        [](void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            s->cpu_in_isr = kport::in_isr();
            hostkernel::HostCodeScope host_code;  // a host thread's memory is host memory
            std::thread host([s] {
                s->host_in_isr = kport::in_isr();
                s->host_masked = kport::interrupts_masked();
                s->host_task = kport::current_task();
            });
            // Joined inside the handler, so the host thread asks its questions while the CPU is
            // still in the interrupt.
            host.join();
        },
        &seen);
    sim::run([] {
        // Triggered from the harness task itself, unlike the lines raised from host threads in the
        // other tests.
        hostkernel::irq_trigger(kLine);
        return 0;
    });
    hostkernel::irq_detach(kLine);
    EXPECT_TRUE(seen.cpu_in_isr);
    EXPECT_FALSE(seen.host_in_isr);
    EXPECT_FALSE(seen.host_masked);
    // A board model's work (a free, say) is charged to no task.
    EXPECT_EQ(seen.host_task.load(), nullptr);
}

TEST(Kernel, IdleCpuRunsAnInterruptRaisedByAHostThread) {
    kport::QueueBlock qb;
    int storage[4];
    // The handler gets &q instead of q, because q is still nullptr when the line is attached and
    // is only set inside the run.
    kport::QueueHandle q = nullptr;
    constexpr unsigned kLine = 9;
    hostkernel::irq_attach(
        kLine, "RX",
        [](void* ctx) {
            int v = 42;
            kport::queue_send_from_isr(*static_cast<kport::QueueHandle*>(ctx), &v, nullptr);
        },
        &q);
    int got = 0;
    sim::run([&] {
        q = kport::queue_create_static(&qb, 4, sizeof(int), storage);
        // The model waits 20 ms of host time before raising, so the harness is already blocked and
        // the CPU idle when the interrupt comes.
        std::thread model([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            hostkernel::irq_raise(kLine);
        });
        // Blocks forever on the empty queue; only the handler's send can end the wait.
        kport::queue_receive(q, &got, kport::kWaitForever);
        model.join();
        return 0;
    });
    hostkernel::irq_detach(kLine);
    EXPECT_EQ(got, 42);
}

// A high-priority waiter must lend its priority to the low-priority holder until the holder gives
// the mutex back.
TEST(Kernel, MutexHolderInheritsTheWaitersPriority) {
    std::vector<unsigned> holder_priorities;
    TestTask low, high;
    sim::run([&] {
        // static because High takes the mutex and ends its body while holding it, so the block
        // must outlive this frame.
        static kport::SemaphoreBlock mb;  // held by a task when the run ends
        auto mutex = kport::mutex_create_static(&mb, false);
        low.start("Low", 5, [&] {
            kport::semaphore_take(mutex, kport::kWaitForever);
            kport::task_delay(10);
            holder_priorities.push_back(kport::task_priority(nullptr));
            kport::semaphore_give(mutex);
            holder_priorities.push_back(kport::task_priority(nullptr));
        });
        // Low (5) runs during this tick, takes the mutex and starts its 10-tick delay.
        kport::task_delay(1);  // Low takes the mutex
        // The harness still outranks High here, so High is only created and does not run yet.
        high.start("High", 12, [&] { kport::semaphore_take(mutex, kport::kWaitForever); });
        kport::task_set_priority(nullptr, 11);  // let High run and block on the mutex
        // High (12) is blocked on the mutex Low holds, so Low now runs at 12.
        EXPECT_EQ(kport::task_priority(low.handle), 12u);
        // Low wakes at tick 11, records 12, gives the mutex, which goes to High, and records its
        // own priority again, back at 5.
        kport::task_delay(20);
        // High took the mutex from Low's give and its body ended without giving it back.
        EXPECT_EQ(kport::mutex_holder(mutex), high.handle);
        return 0;
    });
    // 12 while holding, 5 after the give: the inherited priority lasts exactly as long as the
    // mutex is held.
    EXPECT_EQ(holder_priorities, (std::vector<unsigned>{12, 5}));
}

// High waits on a mutex held by Low, which is blocked forever. Deleting Low must give the mutex to
// High instead of leaving it held by a deleted task.
TEST(Kernel, DeletingAMutexHolderHandsTheMutexToItsWaiter) {
    Log log;
    TestTask low, high;
    sim::run([&] {
        static kport::SemaphoreBlock mb;  // held by a task when the run ends
        auto mutex = kport::mutex_create_static(&mb, false);
        low.start("Low", 5, [&] {
            kport::semaphore_take(mutex, kport::kWaitForever);
            kport::task_delay(kport::kWaitForever);
        });
        // Low takes the mutex during this tick and blocks for good.
        kport::task_delay(1);  // Low takes the mutex
        high.start("High", 12, [&] {
            kport::semaphore_take(mutex, kport::kWaitForever);
            log.add("high holds the mutex at " + std::to_string(kport::tick_count()));
        });
        kport::task_set_priority(nullptr, 11);  // let High run and block on the mutex
        // The mutex passes to High, which at 12 outranks the harness at 11 and runs before
        // task_delete returns, still at tick 1.
        kport::task_delete(low.handle);
        log.add("deleted");
        EXPECT_EQ(kport::mutex_holder(mutex), high.handle);
        return 0;
    });
    // "high holds the mutex at 1" comes before "deleted", so the hand-over and the switch to High
    // finished inside task_delete.
    EXPECT_EQ(log.events, (std::vector<std::string>{"high holds the mutex at 1", "deleted"}));
}

// High's take with a 5-tick timeout lifts Low to 12. When the take times out, Low must drop back
// to 5 even though it still holds the mutex, twice over.
TEST(Kernel, InheritedPriorityDropsWhenTheWaiterGivesUp) {
    TestTask low, high;
    sim::run([&] {
        static kport::SemaphoreBlock mb;  // held by a task when the run ends
        // true gives a recursive mutex, which Low takes twice so it is held at depth two.
        auto mutex = kport::mutex_create_static(&mb, true);
        low.start("Low", 5, [&] {
            kport::mutex_take_recursive(mutex, kport::kWaitForever);
            kport::mutex_take_recursive(mutex, kport::kWaitForever);
            kport::task_delay(100);
        });
        // During this tick Low takes the mutex twice and starts its 100-tick delay.
        kport::task_delay(1);
        high.start("High", 12, [&] { EXPECT_FALSE(kport::mutex_take_recursive(mutex, 5)); });
        kport::task_set_priority(nullptr, 11);
        EXPECT_EQ(kport::task_priority(low.handle), 12u);
        // High's 5-tick wait, begun at tick 1, has ended by tick 6, well before this check at tick
        // 11.
        kport::task_delay(10);
        EXPECT_EQ(kport::task_priority(low.handle), 5u);
        // The harness never took the mutex, so the recursive give fails and Low still holds it.
        EXPECT_FALSE(kport::mutex_give_recursive(mutex));  // not the holder
        return 0;
    });
}

// A periodic timer of 10 ticks and two one-shots of 15 run from tick 0. The periodic one fires at
// 10, 20 and 30 and is stopped at 35, before its 40; the one-shots fire once each, at 15. Every
// callback must run on the timer task, at the timer task's priority.
TEST(Kernel, TimersFireOnTheTimerTaskInExpiryThenStartOrder) {
    struct Fired {
        std::vector<std::pair<std::string, Tick>> events;
    } fired;
    sim::run([&] {
        kport::TimerBlock b1, b2, b3;
        auto cb = [](kport::TimerHandle t) {
            // timer_id gives back the &fired passed at creation, so the captureless callback
            // reaches the shared record.
            auto* f = static_cast<Fired*>(kport::timer_id(t));
            EXPECT_EQ(kport::current_task(), kport::timer_task());
            EXPECT_EQ(kport::task_priority(nullptr), kport::kTimerTaskPriority);
            // Each event holds the running task's name and the timer's period, so the expected
            // list also proves which task ran it.
            f->events.emplace_back(kport::task_name(kport::current_task()) + std::string(":") +
                                       std::to_string(kport::timer_period(t)),
                                   kport::tick_count());
        };
        auto periodic = kport::timer_create_static(&b1, "p", 10, true, &fired, cb);
        auto once_a = kport::timer_create_static(&b2, "a", 15, false, &fired, cb);
        auto once_b = kport::timer_create_static(&b3, "b", 15, false, &fired, cb);
        kport::timer_start(periodic, kport::kWaitForever);
        kport::timer_start(once_b, kport::kWaitForever);
        // once_a is never started explicitly; its firing at tick 15 shows that changing a dormant
        // timer's period also starts it.
        kport::timer_change_period(once_a, 15, kport::kWaitForever);
        kport::task_delay(35);
        // Stopped at tick 35, so the 40-tick expiry never comes; the next 30 ticks confirm that
        // nothing fires after it.
        kport::timer_stop(periodic, kport::kWaitForever);
        kport::task_delay(30);
        for (auto t : {periodic, once_a, once_b})
            kport::timer_delete(t, kport::kWaitForever);
        // One more tick before the TimerBlocks on this frame go out of scope.
        kport::task_delay(1);
        return 0;
    });
    using E = std::pair<std::string, Tick>;
    EXPECT_EQ(fired.events, (std::vector<E>{{"TimersSrv:10", 10},
                                            {"TimersSrv:15", 15},
                                            {"TimersSrv:15", 15},
                                            {"TimersSrv:10", 20},
                                            {"TimersSrv:10", 30}}));
}

// A function pended on the timer task and an event bit set from an interrupt both take effect
// through the timer task. Once the bit wait returns, both have been done.
TEST(Kernel, PendedCallsAndDeferredEventBitsRunOnTheTimerTask) {
    sim::run([] {
        kport::EventGroupBlock gb;
        // static so the captureless interrupt handler below can reach the group.
        static kport::EventGroupHandle group;
        group = kport::event_group_create_static(&gb);
        // static for the same reason: the pended function is captureless.
        static std::atomic<int> pended{0};
        kport::timer_pend_function_call(
            [](void*, uint32_t value) {
                EXPECT_EQ(kport::current_task(), kport::timer_task());
                pended = static_cast<int>(value);
            },
            nullptr, 77, kport::kWaitForever);
        constexpr unsigned kLine = 3;
        hostkernel::irq_attach(
            kLine, "BITS",
            [](void*) {
                bool woken = false;
                // true means the request to set bit 0x4 was accepted from the interrupt.
                EXPECT_TRUE(kport::event_group_set_bits_from_isr(group, 0x4, &woken));
            },
            nullptr);
        hostkernel::irq_trigger(kLine);
        // Waits for bit 0x4 and clears it on return, third argument true, which is why the group
        // reads 0 afterwards.
        const uint32_t bits = kport::event_group_wait_bits(group, 0x4, true, false, 100);
        EXPECT_EQ(bits & 0x4u, 0x4u);
        EXPECT_EQ(kport::event_group_get_bits(group), 0u);
        EXPECT_EQ(pended.load(), 77);
        // Detached inside the run, while group and the block on this frame still exist.
        hostkernel::irq_detach(kLine);
        return 0;
    });
}

// A give that readies the higher-priority High while the scheduler is suspended must not switch
// until resume_all. The switch then happens inside resume_all, before "resumed".
TEST(Kernel, SuspendedSchedulerDefersTheSwitchToResume) {
    Log log;
    TestTask high;
    sim::run([&] {
        kport::SemaphoreBlock sb;
        auto sem = kport::semaphore_create_binary_static(&sb);
        high.start("High", 20, [&] {
            kport::semaphore_take(sem, kport::kWaitForever);
            log.add("high");
        });
        kport::suspend_all();
        // High (20) becomes ready here but cannot run until resume_all.
        kport::semaphore_give(sem);
        log.add("still suspended");
        kport::resume_all();
        log.add("resumed");
        return 0;
    });
    EXPECT_EQ(log.events, (std::vector<std::string>{"still suspended", "high", "resumed"}));
}

// With the scheduler suspended, an interrupt raised from a host thread still runs its handler at
// the next kernel call. The switch to the task it wakes waits for resume_all.
TEST(Kernel, InterruptsRunWhileTheSchedulerIsSuspended) {
    Log log;
    TestTask high;
    IrqFixture fx;
    constexpr unsigned kLine = 6;
    hostkernel::irq_attach(
        kLine, "WHILE_SUSPENDED",
        [](void* ctx) {
            auto* f = static_cast<IrqFixture*>(ctx);
            f->handler_saw_isr = true;
            bool woken = false;
            kport::semaphore_give_from_isr(f->sem, &woken);
            kport::yield_from_isr(woken);
        },
        &fx);
    sim::run([&] {
        kport::SemaphoreBlock sb;
        fx.sem = kport::semaphore_create_binary_static(&sb);
        high.start("High", 20, [&] {
            kport::semaphore_take(fx.sem, kport::kWaitForever);
            log.add("high");
        });
        kport::suspend_all();
        std::thread model([] { hostkernel::irq_raise(kLine); });
        model.join();
        // The kernel call at which the pending interrupt is delivered, even though the scheduler
        // is suspended.
        kport::tick_count();
        // Reads the flag the handler set, so the log shows whether the handler ran before
        // resume_all.
        log.add(fx.handler_saw_isr ? "interrupt ran while suspended" : "interrupt held back");
        kport::resume_all();
        log.add("resumed");
        return 0;
    });
    hostkernel::irq_detach(kLine);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"interrupt ran while suspended", "high", "resumed"}));
}

// Notification indices 0, 1 and 2 are used for set-bits, counting and overwrite values. Waiter
// (20) outranks the harness, so each notification that can wake it runs it at once.
TEST(Kernel, NotificationsSetBitsIncrementAndOverwrite) {
    TestTask waiter;
    sim::run([&] {
        // static because the captureless Waiter body records into it; it is cleared so each run
        // starts empty.
        static std::vector<uint32_t> seen;
        seen.clear();
        waiter.start("Waiter", 20, [] {
            uint32_t v = 0;
            // Waits on index 1 and clears all bits on exit (~0u), returning the value it found,
            // 0x5.
            kport::task_notify_wait(1, 0, ~0u, &v, kport::kWaitForever);
            seen.push_back(v);
            // Woken by the first increment on index 0, so it returns the count 1.
            seen.push_back(kport::task_notify_take(0, false, kport::kWaitForever));
            // Runs before the second increment, so with no wait it returns 0, and Waiter's body
            // then ends.
            seen.push_back(kport::task_notify_take(0, false, 0));
        });
        kport::task_notify(waiter.handle, 1, 0x5, kport::NotifyAction::SetBits);
        kport::task_notify(waiter.handle, 0, 0, kport::NotifyAction::Increment);
        kport::task_notify(waiter.handle, 0, 0, kport::NotifyAction::Increment);
        // Overwrite always stores, so index 2 now holds 1 and the call succeeds.
        EXPECT_TRUE(kport::task_notify(waiter.handle, 2, 1, kport::NotifyAction::Overwrite));
        // NoOverwrite refuses because index 2 already holds a pending value.
        EXPECT_FALSE(kport::task_notify(waiter.handle, 2, 9, kport::NotifyAction::NoOverwrite));
        uint32_t previous = 0;
        // Action None changes nothing and only reports the value already held, 1.
        kport::task_notify(waiter.handle, 2, 0, kport::NotifyAction::None, &previous);
        EXPECT_EQ(previous, 1u);
        kport::task_delay(1);
        // The waiter outranks us: each notification wakes it at once, so the first increment is
        // taken alone and the second take finds nothing yet.
        EXPECT_EQ(seen, (std::vector<uint32_t>{0x5, 1, 0}));
        return 0;
    });
}

// Reader (20) waits for up to 8 bytes, but the trigger level of 4 decides when it wakes: not at 3
// bytes, but at once when the fourth arrives. It takes 4 bytes.
TEST(Kernel, StreamBufferReaderWakesAtTheTriggerLevel) {
    TestTask reader;
    sim::run([&] {
        kport::StreamBufferBlock bb;
        // static, like stream and reads, so the captureless reader can use them; storage is one
        // byte larger than the 8-byte capacity.
        static unsigned char storage[9];
        static kport::StreamBufferHandle stream;
        stream = kport::stream_buffer_create_static(&bb, 8, 4, storage);
        static std::vector<size_t> reads;
        reads.clear();
        reader.start("Reader", 20, [] {
            unsigned char buf[8];
            reads.push_back(
                kport::stream_buffer_receive(stream, buf, sizeof(buf), kport::kWaitForever));
        });
        const char* text = "abcdefghij";
        EXPECT_EQ(kport::stream_buffer_send(stream, text, 3, 0), 3u);
        EXPECT_TRUE(reads.empty());  // below the trigger level
        EXPECT_EQ(kport::stream_buffer_send(stream, text + 3, 1, 0), 1u);
        EXPECT_EQ(reads, (std::vector<size_t>{4}));
        // Reader's body has ended, so nothing frees space; of the 10 bytes, 8 fit and the rest are
        // dropped after the 5-tick wait.
        EXPECT_EQ(kport::stream_buffer_send(stream, text, 10, 5), 8u);  // only what fits
        EXPECT_EQ(kport::stream_buffer_spaces_available(stream), 0u);
        return 0;
    });
}

// After one tick, Blocked is delaying and Suspended has suspended itself, so the snapshot can show
// each state alongside Harness, IDLE and TimersSrv.
TEST(Kernel, SnapshotListsTasksWithStatesAndRunTimes) {
    TestTask blocked, suspended;
    sim::run([&] {
        blocked.start("Blocked", 10, [] { kport::task_delay(1000); });
        suspended.start("Suspended", 10, [] { kport::task_suspend(nullptr); });
        kport::task_delay(1);
        // Sized from task_count, so the snapshot below fills every entry.
        std::vector<kport::TaskStatus> status(kport::task_count());
        uint32_t total = 0;
        EXPECT_EQ(kport::task_snapshot(status.data(), status.size(), &total), status.size());
        std::map<std::string, kport::TaskStatus> by_name;
        for (const auto& s : status)
            by_name[s.name] = s;
        EXPECT_EQ(by_name.at("Harness").state, kport::TaskState::Running);
        EXPECT_EQ(by_name.at("Blocked").state, kport::TaskState::Blocked);
        EXPECT_EQ(by_name.at("Suspended").state, kport::TaskState::Suspended);
        EXPECT_EQ(by_name.at("IDLE").state, kport::TaskState::Ready);
        // The timer service task runs at priority 2.
        EXPECT_EQ(by_name.at("TimersSrv").current_priority, 2u);
        EXPECT_GT(by_name.at("Harness").stack_high_water, 0u);
        EXPECT_LT(by_name.at("Harness").stack_high_water, by_name.at("Harness").stack_size);
        uint32_t sum = 0;
        for (const auto& s : status)
            sum += s.run_time;
        // The 1000 allows for per-task run times that do not add up exactly to the total.
        EXPECT_LE(sum, total + 1000);
        // A buffer with room for one task returns 0 instead of filling it partly.
        EXPECT_EQ(kport::task_snapshot(status.data(), 1, &total), 0u);  // too small
        return 0;
    });
}

// Fifty tasks are created and deleted in a row. Each must report Deleted, and the task count must
// come back to where it started.
TEST(Kernel, DeletedTasksLeaveTheSnapshotAndTheirThreads) {
    sim::run([] {
        const size_t before = kport::task_count();
        for (int i = 0; i < 50; ++i) {
            // Each TestTask lives for one iteration only, and its task is deleted before its
            // storage goes out of scope.
            TestTask t;
            t.start("Short", 20, [] {});
            kport::task_delete(t.handle);
            EXPECT_EQ(kport::task_state(t.handle), kport::TaskState::Deleted);
        }
        EXPECT_EQ(kport::task_count(), before);
        return 0;
    });
}

// Other (5) ranks below the harness, so it can only run while the harness is inside the blocking
// host call. The host function polls the flag for up to a second on the real clock.
TEST(Kernel, HostCallReleasesTheCpuToOtherTasks) {
    std::atomic<bool> other_ran{false};
    TestTask other;
    sim::run(
        [&] {
            other.start("Other", 5, [&] { other_ran = true; });
            struct Ctx {
                std::atomic<bool>* flag;
                bool seen;
            } ctx{&other_ran, false};
            kport::run_blocking_host_call(
                [](void* c) {
                    auto* x = static_cast<Ctx*>(c);
                    for (int i = 0; i < 1000 && !x->flag->load(); ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    x->seen = x->flag->load();
                },
                &ctx);
            // seen is true only if Other ran while the host call was still in progress.
            EXPECT_TRUE(ctx.seen);
            return 0;
        },
        SimClockReal);
}

TEST(Kernel, HostCallsThatFinishWhileTheCpuIdlesKeepOneTaskRunning) {
    // Host calls that return at once or after a moment take the CPU back from the idle task,
    // whether its thread has woken yet or sleeps; another task that sleeps and wakes by the tick
    // meanwhile must never run at the same time, and no wake-up may be lost.
    std::atomic<int> on_cpu{0};
    // Set if hold_cpu ever finds another caller already inside it, meaning two tasks ran on the
    // CPU at once.
    std::atomic<bool> overlap{false};
    auto hold_cpu = [&] {
        if (on_cpu.fetch_add(1) != 0) overlap = true;
        // volatile keeps the busy loop, so each task spends a moment inside the counted section.
        for (volatile int spin = 0; spin < 200;) {
            spin = spin + 1;
        }
        on_cpu.fetch_sub(1);
    };
    int sleeper_rounds = 0;
    TestTask sleeper;
    sim::run(
        [&] {
            // Sleeper (17) alternates a moment on the CPU with a 1-tick delay, 20 times, so tick
            // wake-ups keep arriving during the host calls.
            sleeper.start("Sleeper", 17, [&] {
                for (; sleeper_rounds < 20; ++sleeper_rounds) {
                    hold_cpu();
                    kport::task_delay(1);
                }
            });
            for (int i = 0; i < 3000; ++i) {
                kport::run_blocking_host_call(
                    [](void* arg) {
                        int n = *static_cast<int*>(arg);
                        // One call in three, for i = 0, 3, 6 and so on, sleeps 50 µs; the rest
                        // return at once, covering both timings of the return.
                        if (n % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                    },
                    &i);
                // After each host call the harness must be back on the simulated CPU.
                EXPECT_TRUE(hostkernel::on_simulated_cpu());
                hold_cpu();
            }
            // Keeps delaying until Sleeper finishes, so a lost wake-up would leave the run hanging
            // here instead of passing.
            while (sleeper_rounds < 20)
                kport::task_delay(1);
            return 0;
        },
        SimClockReal);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(sleeper_rounds, 20);
}

TEST(Kernel, IdleLeftAsleepByAHostCallStillHonoursTheNextTimeout) {
    // A host call that finishes while the idle task sleeps (with the real clock, until the next
    // timeout or for at most 100 ms) takes the CPU back without waking the idle thread. A timeout
    // set afterwards must still come on time: the next hand-over to the idle task wakes its thread
    // to sleep again until the new deadline. The median of 20 rounds keeps a busy host's stall out.
    std::vector<Tick> waited;
    sim::run(
        [&] {
            for (int round = 0; round < 20; ++round) {
                // A 500 µs host call before each delay, so the delay is set after the CPU has been
                // handed back from an idle task that may still be asleep.
                kport::run_blocking_host_call(
                    [](void*) { std::this_thread::sleep_for(std::chrono::microseconds(500)); },
                    nullptr);
                const Tick before = kport::tick_count();
                kport::task_delay(3);
                waited.push_back(kport::tick_count() - before);
            }
            return 0;
        },
        SimClockReal);
    ASSERT_EQ(waited.size(), 20u);
    std::sort(waited.begin(), waited.end());
    // The smallest wait must still be the full 3 ticks.
    EXPECT_GE(waited.front(), 3u);
    // The median after sorting, index 10 of 20.
    EXPECT_LT(waited[waited.size() / 2], 50u);  // a lost wake-up costs the idle task's 100 ms
}

// Poller blocks in a host call that never returns by itself. The run must still end after the
// harness's 5-tick delay.
TEST(Kernel, TheEndOfARunInterruptsABlockingHostCall) {
    int pipe_ends[2];
    // A pipe whose write end is never written, so poll on the read end has nothing to report.
    ASSERT_EQ(pipe(pipe_ends), 0);
    TestTask poller;
    std::atomic<bool> polling{false};
    sim::run(
        [&] {
            poller.start("Poller", 20, [&] {
                polling = true;
                kport::run_blocking_host_call(
                    [](void* fd) {
                        // Waits for input on the read end; revents starts at 0.
                        pollfd never{*static_cast<int*>(fd), POLLIN, 0};
                        ::poll(&never, 1, -1);  // nobody ever writes
                    },
                    &pipe_ends[0]);
            });
            kport::task_delay(5);
            return 0;
        },
        SimClockReal);
    // Shows Poller reached the host call before the run ended.
    EXPECT_TRUE(polling);
    // Both ends are closed only after the run, so the descriptor stays open for the whole poll.
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

// The harness blocks forever, and a host thread asks the kernel to stop 30 ms later; the run must
// end without the wait returning.
TEST(Kernel, StopRequestedByTheHostEndsTheRun) {
    std::thread host([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hostkernel::request_stop();
    });
    bool returned_from_wait = false;
    sim::run(
        [&] {
            kport::task_notify_take(0, true, kport::kWaitForever);
            returned_from_wait = true;
            return 0;
        },
        SimClockReal);
    host.join();
    EXPECT_FALSE(returned_from_wait);
}

// Queue and mutex are built once in function-local statics and used by two runs. Each run's Waiter
// takes the mutex and blocks on the empty queue. At the end of each run the mutex is free again,
// or the second Waiter could not take it.
TEST(Kernel, ObjectsOutliveARunWithoutItsTasks) {
    // Objects made once (as the core makes its queues and mutexes) are used by a new run after
    // the tasks that waited on them or held them were stopped with the previous run.
    static kport::QueueBlock qb;
    static int storage[2];
    static kport::SemaphoreBlock mb;
    // Initialised once on first pass through this test, not once per run.
    static kport::QueueHandle q = kport::queue_create_static(&qb, 2, sizeof(int), storage);
    static kport::SemaphoreHandle mutex = kport::mutex_create_static(&mb, false);
    TestTask waiter;
    for (int run = 0; run < 2; ++run) {
        sim::run([&] {
            waiter.start("Waiter", 20, [] {
                kport::semaphore_take(mutex, kport::kWaitForever);
                int v;
                kport::queue_receive(q, &v, kport::kWaitForever);
            });
            // Waiter (20) took the mutex at once and is now blocked on the queue, so it is the
            // holder in this run.
            EXPECT_EQ(kport::mutex_holder(mutex), waiter.handle);
            EXPECT_FALSE(kport::semaphore_take(mutex, 0));
            return 0;
        });
    }
    // After the last run, no task holds the mutex.
    EXPECT_EQ(kport::mutex_holder(mutex), nullptr);
}

// Real clock, with a 100 ms hog threshold. Spinner busy-waits for 600 ms without a kernel call, so
// the kernel must name it on stderr.
TEST(Kernel, ATaskHoggingTheCpuIsReportedByName) {
    hostkernel::Config config;
    config.clock = hostkernel::Clock::Real;
    config.hog_report_ms = 100;
    // Configured before the task is created and the scheduler starts, so both use this config.
    hostkernel::configure(config);
    static kport::TaskBlock block;
    kport::task_create_static(
        &block,
        [](void*) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
            while (std::chrono::steady_clock::now() < until) {
            }
            // Ends the scheduler, so start_scheduler below returns and the captured output can be
            // read.
            kport::end_scheduler();
        },
        "Spinner", 512, nullptr, 10, nullptr);
    testing::internal::CaptureStderr();
    kport::start_scheduler();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kernel: task \"Spinner\" has held the CPU for"), std::string::npos) << err;
    // Puts back the default config, so later tests do not run on the real clock with a hog
    // threshold.
    hostkernel::configure(hostkernel::Config{});
}

// Hungry writes 64 KiB of locals against a stack depth of 256, which the report calls 1024 bytes,
// and deletes itself. Modest stays within its stack and must not be named.
TEST(Kernel, ATaskUsingMoreStackThanTheDeviceGivesItIsReportedByName) {
    static kport::TaskBlock hungry_block;
    static kport::TaskBlock modest_block;
    kport::task_create_static(
        &hungry_block,
        [](void*) {
            volatile unsigned char buffer[64 * 1024];  // far beyond its 1 KiB firmware stack
            for (auto& byte : buffer)
                byte = 1;
            // Deletes itself; a task function never returns.
            kport::task_delete(nullptr);
        },
        "Hungry", 256, nullptr, 10, nullptr);
    // At priority 9, below Hungry's 10, so Hungry runs first and has finished by the time Modest
    // ends the scheduler 5 ticks later.
    kport::task_create_static(
        &modest_block,
        [](void*) {
            kport::task_delay(5);
            kport::end_scheduler();
        },
        "Modest", 1024, nullptr, 9, nullptr);
    testing::internal::CaptureStderr();
    kport::start_scheduler();
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t line = err.find("kernel: task \"Hungry\" used ");
    ASSERT_NE(line, std::string::npos) << err;
    // Cuts out just Hungry's report line, from its start up to the next newline.
    const std::string report = err.substr(line, err.find('\n', line) - line);
    EXPECT_NE(report.find(" bytes of host stack, about "), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with(" on the device, more than its firmware stack of 1024 bytes"))
        << report;
    EXPECT_EQ(err.find("\"Modest\""), std::string::npos) << err;
}

// ---- misuse -------------------------------------------------------------------------------------

class KernelDeathTest : public ::testing::Test {
  protected:
    // The threadsafe style runs each death test's statement in a newly started child, which a
    // process with kernel task threads needs.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An interrupt handler that calls a task-level kernel function must end the process with a message
// naming the call.
TEST_F(KernelDeathTest, BlockingCallInAnInterruptNamesTheCall) {
    EXPECT_DEATH(sim::run([] {
                     hostkernel::irq_attach(
                         7, "BAD",
                         [](void*) {
                             kport::QueueBlock qb;
                             int storage;
                             kport::queue_create_static(&qb, 1, sizeof(int), &storage);
                         },
                         nullptr);
                     hostkernel::irq_trigger(7);
                     return 0;
                 }),
                 "queue_create_static: task-level call in an interrupt");
}

// A second delete of the same handle is fatal, and the message names the caller, Harness.
TEST_F(KernelDeathTest, DeletingATaskTwiceIsFatal) {
    EXPECT_DEATH(sim::run([] {
                     TestTask t;
                     t.start("Twice", 5, [] {});
                     kport::task_delete(t.handle);
                     kport::task_delete(t.handle);
                     return 0;
                 }),
                 "task_delete: task deleted twice \\(task Harness\\)");
}

// A host thread that is not the running task calling the kernel is fatal, and the message names
// the call.
TEST_F(KernelDeathTest, ForeignHostThreadIsFatal) {
    EXPECT_DEATH(sim::run([] {
                     std::thread foreign([] { kport::tick_count(); });
                     foreign.join();
                     return 0;
                 }),
                 "tick_count: kernel called from a host thread that is not the running task");
}

// With the virtual clock, the harness waiting forever on a notification nobody sends leaves every
// task blocked without a timeout, which is reported as fatal.
TEST_F(KernelDeathTest, DeadlockInVirtualTimeIsReported) {
    EXPECT_DEATH(sim::run([] {
                     kport::task_notify_take(0, true, kport::kWaitForever);
                     return 0;
                 }),
                 "every task is blocked without a timeout");
}

}  // namespace

// A peripheral on its own clock: a line that re-arms itself every 22.4 ms from its handler while
// the only task sleeps. Each run of the handler sees the moment it was due (virtual clock: exactly;
// real clock: not before it), and a cancelled moment never comes.
TEST_P(KernelClocks, TimedInterruptLineComesAtItsMoment) {
    // next_us is the moment the line is due next; due and seen record, for each run of the
    // handler, the due time and the time actually observed.
    struct Pacer {
        uint64_t next_us = 0;
        std::vector<uint64_t> due, seen;
    } pacer;
    constexpr unsigned kLine = 12, kUnusedLine = 13;
    // 22,400 µs between firings: four firings at start + 22,400, 44,800, 67,200 and 89,600 µs, all
    // before the 200-tick delay ends.
    constexpr uint64_t kPeriodUs = 22400;
    hostkernel::irq_attach(
        kLine, "PACER",
        [](void* ctx) {
            auto* p = static_cast<Pacer*>(ctx);
            hostkernel::HostCodeScope host_memory;
            p->due.push_back(p->next_us);
            p->seen.push_back(kport::time_us());
            // Re-arms only until four firings are recorded, so no firing is due after the fourth.
            if (p->due.size() < 4) {
                p->next_us += kPeriodUs;
                hostkernel::irq_raise_at(kLine, p->next_us);
            }
        },
        &pacer);
    hostkernel::irq_attach(
        kUnusedLine, "NEVER", [](void*) { ADD_FAILURE(); }, nullptr);
    sim::run(
        [&] {
            // Scheduled for 50,000 µs and cancelled before it is due, so a cancelled moment must
            // never run the handler.
            hostkernel::irq_raise_at(kUnusedLine, 50000);
            // Counts from now_us, so the first moment is one period after the harness starts.
            pacer.next_us = hostkernel::now_us() + kPeriodUs;
            hostkernel::irq_raise_at(kLine, pacer.next_us);
            hostkernel::irq_cancel_timed(kUnusedLine);
            kport::task_delay(200);
            return 0;
        },
        GetParam());
    hostkernel::irq_detach(kLine);
    hostkernel::irq_detach(kUnusedLine);
    // Exactly four firings, then nothing more during the rest of the delay.
    ASSERT_EQ(pacer.seen.size(), 4u);
    for (size_t i = 0; i < pacer.seen.size(); ++i) {
        if (GetParam() == SimClockVirtual) {
            EXPECT_EQ(pacer.seen[i], pacer.due[i]);
        } else {
            EXPECT_GE(pacer.seen[i], pacer.due[i]);
        }
    }
}
