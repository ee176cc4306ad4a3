// Messages through a TamoMessageQueue from the harness task to a consumer task of higher
// priority, so that every put hands the processor over and back.
#include <benchmark/benchmark.h>

#include "kernel/tamo_message_queue.h"
#include "kernel_port.h"
#include "sim_harness.h"

namespace {

constexpr uint32_t kMessages = 20000;

struct Transfer {
    TamoMessageQueue* queue = nullptr;
    uint32_t received = 0;
};

void consumer(void* argument) {
    auto* transfer = static_cast<Transfer*>(argument);
    uint32_t message = 0;
    for (;;) {
        tamo_message_queue_get(transfer->queue, &message, TamoWaitForever);
        ++transfer->received;
    }
}

void BM_MessageQueuePutGetBetweenTasks(benchmark::State& state) {
    for (auto _ : state) {
        Transfer transfer;
        sim::run([&] {
            transfer.queue = tamo_message_queue_alloc(8, sizeof(uint32_t));
            static kport::TaskBlock block;
            kport::task_create_static(&block, consumer, "Consumer", 512, &transfer, 20, nullptr);
            for (uint32_t i = 0; i < kMessages; ++i) {
                tamo_message_queue_put(transfer.queue, &i, TamoWaitForever);
            }
            kport::task_delete(&block);
            tamo_message_queue_free(transfer.queue);
            return 0;
        });
        if (transfer.received != kMessages) state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMessages));
}

// The work happens on the simulated CPU's threads, so only wall time tells.
BENCHMARK(BM_MessageQueuePutGetBetweenTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
