// Costs of the simulated CPU: task switches through a queue (against a raw host-thread hand-off),
// notification wake-ups, how fast virtual time runs, and the firmware heap against the C library's
// allocator.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "kernel_port.h"
#include "sim_harness.h"

namespace {

kport::TaskBlock echo_block;

// One iteration: a message to a higher-priority echo task and its answer back (two switches).
void BM_QueuePingPong(benchmark::State& state) {
    sim::run([&] {
        static kport::QueueBlock ping_block, pong_block;
        static int ping_storage[1], pong_storage[1];
        static kport::QueueHandle ping, pong;
        ping = kport::queue_create_static(&ping_block, 1, sizeof(int), ping_storage);
        pong = kport::queue_create_static(&pong_block, 1, sizeof(int), pong_storage);
        kport::task_create_static(
            &echo_block,
            [](void*) {
                for (int v;;) {
                    kport::queue_receive(ping, &v, kport::kWaitForever);
                    kport::queue_send(pong, &v, kport::kWaitForever);
                }
            },
            "Echo", 512, nullptr, 20, nullptr);
        int v = 1;
        for (auto _ : state) {
            kport::queue_send(ping, &v, kport::kWaitForever);
            kport::queue_receive(pong, &v, kport::kWaitForever);
        }
        return 0;
    });
    state.counters["switches/s"] =
        benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QueuePingPong)->UseRealTime();

// The reference for BM_QueuePingPong: the same hand-off between two raw host threads, a value
// passed back and forth under a mutex with one condition variable each way (two switches).
void BM_PthreadConditionPingPong(benchmark::State& state) {
    struct Channel {
        std::mutex mutex;
        std::condition_variable ping_cv, pong_cv;
        int ping = 0, pong = 0;  // 0: empty
        bool stop = false;
    } ch;
    std::thread echo([&ch] {
        std::unique_lock lock(ch.mutex);
        for (;;) {
            ch.ping_cv.wait(lock, [&] { return ch.ping != 0 || ch.stop; });
            if (ch.stop) return;
            ch.pong = std::exchange(ch.ping, 0);
            ch.pong_cv.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(ch.mutex);
        ch.ping = 1;
        ch.ping_cv.notify_one();
        ch.pong_cv.wait(lock, [&] { return ch.pong != 0; });
        ch.pong = 0;
    }
    {
        std::lock_guard lock(ch.mutex);
        ch.stop = true;
    }
    ch.ping_cv.notify_one();
    echo.join();
    state.counters["switches/s"] =
        benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PthreadConditionPingPong)->UseRealTime();

// One iteration: notify a blocked higher-priority task, which runs and blocks again.
void BM_NotificationWakeUp(benchmark::State& state) {
    sim::run([&] {
        kport::TaskHandle waiter = kport::task_create_static(
            &echo_block,
            [](void*) {
                for (;;)
                    kport::task_notify_take(0, true, kport::kWaitForever);
            },
            "Waiter", 512, nullptr, 20, nullptr);
        for (auto _ : state) {
            kport::task_notify(waiter, 0, 0, kport::NotifyAction::Increment);
        }
        return 0;
    });
    state.counters["wake-ups/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NotificationWakeUp)->UseRealTime();

// One iteration: one virtual second of an otherwise idle system with a 1 ms periodic timer.
void BM_VirtualSecondsWithMillisecondTimer(benchmark::State& state) {
    uint64_t firings = 0;
    sim::run([&] {
        kport::TimerBlock block;
        auto timer = kport::timer_create_static(
            &block, "tick", 1, true, &firings,
            [](kport::TimerHandle t) { ++*static_cast<uint64_t*>(kport::timer_id(t)); });
        kport::timer_start(timer, kport::kWaitForever);
        for (auto _ : state)
            kport::task_delay(1000);
        kport::timer_stop(timer, kport::kWaitForever);
        kport::timer_delete(timer, kport::kWaitForever);
        kport::task_delay(1);
        return 0;
    });
    state.counters["virtual_s/wall_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["timer_firings"] = static_cast<double>(firings);
}
BENCHMARK(BM_VirtualSecondsWithMillisecondTimer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
