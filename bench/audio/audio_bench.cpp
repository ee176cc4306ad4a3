// Processor cost of keeping the speaker fed: one half-buffer refill (2048 samples, 46 ms of sound
// at the board's 44,642.857 Hz) read from a file through the storage service and scaled by the
// volume, and the scaling alone. The "cpu_per_audio_s" counter is the processor time one second of
// sound costs, as a share of one second of the processor (host figures: this machine, not the
// 160 MHz Cortex-M33).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_i.h"
#include "boot/tamo_boot.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "sim_harness.h"

namespace {

constexpr double kFrameRateHz = 160e6 / (256 * 14);
constexpr size_t kFileBytes = 1 << 20;

// The share of a processor second that one second of sound costs.
benchmark::Counter cpu_per_audio_second(benchmark::State& state) {
    const double audio_seconds =
        static_cast<double>(state.iterations()) * kAudioHalfSamples / kFrameRateHz;
    return benchmark::Counter(audio_seconds,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void scale_half(benchmark::State& state) {
    const float volume = static_cast<float>(state.range(0)) / 100.0f;
    std::vector<int16_t> samples(kAudioHalfSamples);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 7919);
    for (auto _ : state) {
        audio_scale_samples(samples.data(), samples.size(), volume);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(i * 7919);
        state.ResumeTiming();
    }
    state.counters["cpu_per_audio_s"] = cpu_per_audio_second(state);
}
BENCHMARK(scale_half)->Arg(50)->Arg(100)->ArgName("volume_percent");

// The refill as the service does it: read 4096 bytes from the open sound file into the ping half
// through the storage service, then scale them.
void refill_half(benchmark::State& state) {
    char pattern[] = "/tmp/audio_bench_XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    hostboard::set_state_dir(folder);
    sim::run_booted([&] {
        const CorvanInternalApplication row{storage_srv, "StorageSrv", "storage", 8192, 0};
        corvan_start_services(&row, 1);
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        auto* audio = static_cast<Audio*>(memmgr_calloc(1, sizeof(Audio)));
        audio->storage = storage;
        audio->volume = static_cast<float>(state.range(0)) / 100.0f;
        audio->file = storage_file_alloc(storage);

        // A sound of random-looking samples, written in buffer-sized pieces.
        for (size_t i = 0; i < kAudioBufferSamples; ++i)
            audio->buffer[i] = static_cast<int16_t>(i * 7919);
        storage_file_open(audio->file, "/ext/bench.snd", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        for (size_t done = 0; done < kFileBytes; done += sizeof(audio->buffer))
            storage_file_write(audio->file, audio->buffer, sizeof(audio->buffer));
        storage_file_close(audio->file);
        storage_file_open(audio->file, "/ext/bench.snd", FSAM_READ, FSOM_OPEN_EXISTING);

        for (auto _ : state) {
            if (!audio_load_data(audio, AudioBufferIndexPing)) {
                state.PauseTiming();
                storage_file_seek(audio->file, 0, true);
                state.ResumeTiming();
            }
        }
        storage_file_free(audio->file);
        memmgr_free(audio);
        tamo_record_close(RECORD_STORAGE);
        tamo_record_destroy(RECORD_STORAGE);
        return 0;
    });
    hostboard::set_state_dir("");
    std::filesystem::remove_all(folder);
    state.counters["cpu_per_audio_s"] = cpu_per_audio_second(state);
}
BENCHMARK(refill_half)->Arg(50)->Arg(100)->ArgName("volume_percent")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
