// Processor cost of the LED driver per frame on the service thread: encoding a frame into the
// chips' word stream (all black, a typical screen with a fifth of the pixels lit, every pixel
// lit), and rebuilding the gamma table after a brightness change. The DMA moves the stream; the
// scan needs no processor. "share_of_16ms" is the part of a 16 ms GUI refresh one call costs
// (host figures: this machine, not the 160 MHz Cortex-M33).
#include <benchmark/benchmark.h>

#include <vector>

#include "led_driver.h"

namespace {

benchmark::Counter share_of_refresh(benchmark::State& state) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * 0.016,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `lit_percent` of the pixels in varied colours, spread over the frame.
std::vector<uint8_t> frame_with(int lit_percent) {
    std::vector<uint8_t> frame(kLedFrameBytes);
    for (size_t pixel = 0; pixel < kLedPixels; ++pixel) {
        if (static_cast<int>(pixel * 37 % 100) >= lit_percent) continue;
        frame[pixel * 3] = static_cast<uint8_t>(pixel * 13);
        frame[pixel * 3 + 1] = static_cast<uint8_t>(pixel * 7 + 90);
        frame[pixel * 3 + 2] = static_cast<uint8_t>(255 - pixel);
    }
    return frame;
}

// One frame encoded; callgrind counts the instructions of this function per call.
__attribute__((noinline)) void frame_encode(uint8_t* stream, const uint8_t* frame,
                                            const uint16_t* gamma, const uint16_t* index) {
    led_driver_encode_frame(stream, frame, gamma, index);
}

void BM_EncodeFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = frame_with(static_cast<int>(state.range(0)));
    std::vector<uint16_t> gamma(256), index(kLedPixels);
    led_driver_build_gamma(gamma.data(), 100);
    led_driver_build_index(index.data());
    std::vector<uint8_t> stream(kLedStreamBytes);
    for (auto _ : state) {
        frame_encode(stream.data(), frame.data(), gamma.data(), index.data());
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    state.counters["share_of_16ms"] = share_of_refresh(state);
}
BENCHMARK(BM_EncodeFrame)->Arg(0)->Arg(20)->Arg(100)->ArgName("lit_percent");

void BM_GammaTable(benchmark::State& state) {
    std::vector<uint16_t> gamma(256);
    uint8_t brightness = 0;
    for (auto _ : state) {
        led_driver_build_gamma(gamma.data(), brightness);
        brightness = static_cast<uint8_t>((brightness + 7) % 101);
        benchmark::DoNotOptimize(gamma.data());
    }
    state.counters["share_of_16ms"] = share_of_refresh(state);
}
BENCHMARK(BM_GammaTable);

}  // namespace

BENCHMARK_MAIN();
