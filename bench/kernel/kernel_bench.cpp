// Costs of the simulated CPU: task switches through a queue, notification wake-ups, and how fast
// virtual time runs.
#include <benchmark/benchmark.h>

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
