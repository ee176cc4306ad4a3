// The focus timer engine in virtual time: the wall time of a whole default session, and the cost
// of one synchronous request.
#include <benchmark/benchmark.h>

#include "sim_harness.h"
#include "tamo.h"
#include "tuvo_timer.h"

namespace {

struct Counts {
    uint32_t events = 0;
    TamoEventFlag* ended = nullptr;
};

void count_event(const TuvoTimerEvent* event, void* context) {
    auto* counts = static_cast<Counts*>(context);
    ++counts->events;
    if (event->type == TuvoTimerEventTypeIntervalEnded) tamo_event_flag_set(counts->ended, 1);
}

// 3 x (20 min work + 5 min rest) with autostart, one Start to the end: 4205 s of virtual time and
// 4211 events, including booting and stopping the core.
void BM_TuvoTimerIntervalSession(benchmark::State& state) {
    uint32_t events = 0;
    for (auto _ : state) {
        sim::run_booted([&] {
            Counts counts{.events = 0, .ended = tamo_event_flag_alloc()};
            TuvoTimer* timer = tuvo_timer_alloc();
            TuvoTimerConfig config = tuvo_timer_config_default;
            config.enable_autostart = true;
            tuvo_timer_set_config(timer, &config);
            tuvo_timer_set_callback(timer, count_event, &counts);
            tuvo_timer_start(timer);
            tamo_event_flag_wait(counts.ended, 1, TamoFlagWaitAny, TamoWaitForever);
            tuvo_timer_set_callback(timer, nullptr, nullptr);
            tuvo_timer_free(timer);
            tamo_event_flag_free(counts.ended);
            events = counts.events;
            return 0;
        });
    }
    state.counters["events"] = events;
}

constexpr uint32_t kRequests = 10000;

// Round trips of tuvo_timer_get_state between the caller and the engine thread.
void BM_TuvoTimerRequest(benchmark::State& state) {
    for (auto _ : state) {
        sim::run_booted([&] {
            TuvoTimer* timer = tuvo_timer_alloc();
            for (uint32_t i = 0; i < kRequests; ++i)
                benchmark::DoNotOptimize(tuvo_timer_get_state(timer));
            tuvo_timer_free(timer);
            return 0;
        });
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRequests));
}

// The work happens on the simulated CPU's threads, so only wall time tells.
BENCHMARK(BM_TuvoTimerIntervalSession)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TuvoTimerRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
