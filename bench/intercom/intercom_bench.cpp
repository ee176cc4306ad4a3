// Intercom throughput against the co-processor model on the simulated USART1 (virtual clock):
// frames per simulated second from the firmware to the co-processor, back, and both ways at once,
// as a ratio of the line rate (1024 bytes of 10 bits at 11250000 baud: 1098.6 frames/s), and the
// host's wall time per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "coproc_model.h"
#include "hal/tamo_hal_gpio.h"
#include "intercom/intercom.h"
#include "intercom_i.h"
#include "kernel_port.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

constexpr size_t kFrames = 500;
constexpr double kLineRateFramesPerSecond = 11250000.0 / (1024 * 10);

enum Direction { kToCoprocessor = 1, kFromCoprocessor = 2, kBoth = 3 };

struct Run {
    coproc::Model* model;
    int direction;
    std::atomic<size_t> received{0};
    double simulated_seconds = 0;
};

void count_frame(const uint8_t*, size_t, void* context) {
    ++static_cast<Run*>(context)->received;
}

// Boots the intercom against the model and moves kFrames full frames in the chosen directions.
void move_frames(Run& run) {
    sim::run_booted([&] {
        const CorvanInternalApplication row{intercom_srv, "IntercomSrv", "intercom", 2048, 0};
        corvan_start_services(&row, 1);
        auto* intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
        intercom_set_rx_callback(intercom, IntercomChannelWifiData, count_frame, &run);
        tamo_delay_ms(500);  // the co-processor settles after the sync
        const size_t sent_before = run.model->counters().frames_in;
        const uint64_t start_us = kport::time_us();
        if (run.direction & kFromCoprocessor) {
            for (size_t i = 0; i < kFrames; ++i)
                run.model->send_wifi_frame(std::vector<uint8_t>(1019, static_cast<uint8_t>(i)));
        }
        if (run.direction & kToCoprocessor) {
            const std::vector<uint8_t> payload(1019, 0x5A);
            for (size_t i = 0; i < kFrames; ++i)
                intercom_tx(intercom, IntercomChannelWifiData, payload.data(), payload.size(),
                            TamoWaitForever);
        }
        auto done = [&] {
            const bool out = !(run.direction & kToCoprocessor) ||
                             run.model->counters().frames_in - sent_before == kFrames;
            const bool in = !(run.direction & kFromCoprocessor) || run.received == kFrames;
            return out && in;
        };
        for (uint32_t waited = 0; !done() && waited < 10000; ++waited)
            tamo_delay_tick(1);
        run.simulated_seconds = static_cast<double>(kport::time_us() - start_us) / 1e6;
        intercom_set_rx_callback(intercom, IntercomChannelWifiData, nullptr, nullptr);
        tamo_record_close(RECORD_INTERCOM);
        tamo_record_destroy(RECORD_INTERCOM);
        tamo_hal_gpio_remove_int_callback(&gpio_917_irq);
        tamo_hal_serial_control_release(intercom->serial);  // a fresh board for the next run
        return 0;
    });
}

void BM_IntercomFrames(benchmark::State& state) {
    const int direction = static_cast<int>(state.range(0));
    double simulated = 0;
    double wall = 0;
    for (auto _ : state) {
        coproc::Model model;
        model.start();
        Run run{&model, direction};
        const auto t0 = std::chrono::steady_clock::now();
        move_frames(run);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        model.stop();
        simulated += run.simulated_seconds;
        if (run.simulated_seconds <= 0) state.SkipWithError("frames lost");
    }
    const double iterations = static_cast<double>(state.iterations());
    const double frames_per_direction = kFrames * iterations;
    const double fps = frames_per_direction / simulated;
    state.counters["frames_per_sim_s"] = fps;
    state.counters["line_rate_ratio"] = fps / kLineRateFramesPerSecond;
    const int directions = direction == kBoth ? 2 : 1;
    state.counters["wall_us_per_frame"] = wall * 1e6 / (frames_per_direction * directions);
}

BENCHMARK(BM_IntercomFrames)
    ->ArgName("direction")
    ->Arg(kToCoprocessor)
    ->Arg(kFromCoprocessor)
    ->Arg(kBoth)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
