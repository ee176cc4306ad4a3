// Event-loop throughput on the simulated CPU: messages served through a level-subscribed queue,
// and timer firings with 100 active periodic timers.
#include <benchmark/benchmark.h>

#include <vector>

#include "event_loop/tamo_event_loop.h"
#include "kernel_port.h"
#include "sim_harness.h"

namespace {

constexpr uint32_t kMessages = 20000;
constexpr uint32_t kTimers = 100;
constexpr uint32_t kFirings = 50000;

struct Transfer {
    TamoEventLoop* loop = nullptr;
    TamoMessageQueue* queue = nullptr;
    uint32_t received = 0;
};

// Lower priority than the loop, so it refills the queue whenever the loop has drained it.
void producer(void* argument) {
    // The producer never returns and `i` simply wraps; it blocks in the put whenever all 16 slots
    // are full, and only task_delete after the loop has run removes it.
    auto* transfer = static_cast<Transfer*>(argument);
    for (uint32_t i = 0;; ++i)
        tamo_message_queue_put(transfer->queue, &i, TamoWaitForever);
}

void BM_LevelSubscribedQueueMessages(benchmark::State& state) {
    for (auto _ : state) {
        Transfer transfer;
        sim::run([&] {
            transfer.loop = tamo_event_loop_alloc();
            transfer.queue = tamo_message_queue_alloc(16, sizeof(uint32_t));
            // Each callback takes exactly one message with a zero timeout, so `received` counts
            // one per call and the loop has to call again while messages remain in the queue.
            tamo_event_loop_subscribe_message_queue(
                transfer.loop, transfer.queue, TamoEventLoopEventIn,
                [](void* object, void* context) {
                    auto* t = static_cast<Transfer*>(context);
                    uint32_t message = 0;
                    tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0);
                    if (++t->received == kMessages) tamo_event_loop_stop(t->loop);
                },
                &transfer);
            static kport::TaskBlock block;
            kport::task_create_static(&block, producer, "Producer", 512, &transfer, 15, nullptr);
            tamo_event_loop_run(transfer.loop);
            // The producer is deleted before the queue is unsubscribed and freed, because it keeps
            // putting into that queue for as long as it exists.
            kport::task_delete(&block);
            tamo_event_loop_unsubscribe(transfer.loop, transfer.queue);
            tamo_message_queue_free(transfer.queue);
            tamo_event_loop_free(transfer.loop);
            return 0;
        });
        if (transfer.received != kMessages) state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}

// All 100 timers share this one counter through their context pointer.
struct Firings {
    TamoEventLoop* loop = nullptr;
    uint32_t count = 0;
};

void BM_TimerFiringsWith100ActiveTimers(benchmark::State& state) {
    for (auto _ : state) {
        Firings firings;
        sim::run([&] {
            firings.loop = tamo_event_loop_alloc();
            // The vector keeps every timer pointer so each can be freed once run() returns.
            std::vector<TamoEventLoopTimer*> timers;
            for (uint32_t i = 0; i < kTimers; ++i) {
                // Each timer is periodic with period 10 + i, from 10 for the first up to 109 for
                // the last.
                timers.push_back(tamo_event_loop_timer_alloc(
                    firings.loop,
                    [](void* context) {
                        auto* f = static_cast<Firings*>(context);
                        if (++f->count == kFirings) tamo_event_loop_stop(f->loop);
                    },
                    TamoEventLoopTimerTypePeriodic, &firings));
                // Distinct periods, so that re-insertion has to find its place in the list.
                tamo_event_loop_timer_start(timers.back(), 10 + i);
            }
            tamo_event_loop_run(firings.loop);
            // The timers are freed before the loop they were allocated on.
            for (TamoEventLoopTimer* timer : timers)
                tamo_event_loop_timer_free(timer);
            tamo_event_loop_free(firings.loop);
            return 0;
        });
        if (firings.count != kFirings) state.SkipWithError("firings lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFirings));
}

// The work happens on the simulated CPU's threads, so only wall time tells.
BENCHMARK(BM_LevelSubscribedQueueMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimerFiringsWith100ActiveTimers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
