// Rendering cost of a typical Lottie animation for each display: front (72 x 16, a moving and
// growing dot, a growing bar, a spinning outline) and back (160 x 80, a spinning square with a
// gradient, a ring drawn by a trim path, a fading dot). One benchmark iteration renders the next
// frame as the Lottie service does (slots inlined at load, the buffer cleared, rlottie drawing
// premultiplied ARGB8888), in frame_front / frame_back, which callgrind.sh counts.
//
// BM_TaskHeap runs the Lottie service itself on the simulated CPU and reports the firmware heap a
// started task of each animation holds (the task, its frame buffer, the file text and rlottie's
// model, all allocated by firmware code).
#include <benchmark/benchmark.h>
#include <rlottie.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boot/tamo_boot.h"
#include "host_board.h"
#include "lottie/lottie_service.h"
#include "lottie_slots.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"

namespace {

std::string animation_text(const char* name) {
    std::ifstream file(std::string(TUVOBOX_LOTTIE_BENCH_ANIMATIONS) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Player {
    std::unique_ptr<rlottie::Animation> animation;
    std::vector<uint32_t> buffer;
    size_t width = 0, height = 0, frames = 0, frame = 0;

    explicit Player(const char* name) {
        std::string inlined;
        if (!lottie_slots_inline(animation_text(name), "", &inlined)) std::abort();
        animation = rlottie::Animation::loadFromData(inlined, "", "", false);
        if (!animation) std::abort();
        animation->size(width, height);
        frames = animation->totalFrame();
        buffer.resize(width * height);
    }

    void next() {
        std::memset(buffer.data(), 0, buffer.size() * sizeof(uint32_t));
        rlottie::Surface surface(buffer.data(), width, height, width * sizeof(uint32_t));
        animation->renderSync(frame, surface);
        frame = (frame + 1) % frames;
    }
};

// The two bodies are the same: noipa keeps the optimiser from folding them into one function,
// which would leave callgrind.sh no frame_back to count.
__attribute__((noipa)) void frame_front(Player& player) {
    player.next();
}

__attribute__((noipa)) void frame_back(Player& player) {
    player.next();
}

template <void (*Frame)(Player&)>
void render(benchmark::State& state, const char* name) {
    Player player(name);
    for (auto _ : state) {
        Frame(player);
        benchmark::DoNotOptimize(player.buffer.data());
    }
    // At the file's 30 frames per second, the share of one second this rendering takes here.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrontFrame(benchmark::State& state) {
    render<frame_front>(state, "front_72x16.json");
}

void BM_BackFrame(benchmark::State& state) {
    render<frame_back>(state, "back_160x80.json");
}

// The firmware heap a started task holds, measured around alloc, set source and start.
size_t task_heap(const char* name) {
    char pattern[] = "/tmp/lottie_bench_XXXXXX";
    const std::string state_dir = ::mkdtemp(pattern);
    hostboard::set_state_dir(state_dir);
    size_t used = 0;
    sim::run_booted([&] {
        const CorvanInternalApplication rows[] = {
            {storage_srv, "StorageSrv", "storage", 8192, 0},
            {lottie_srv, "LottieSrv", "lottie", 32768, 0},
        };
        corvan_start_services(rows, std::size(rows));
        auto* lottie = static_cast<LottieService*>(tamo_record_open(RECORD_LOTTIE));
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        const std::string text = animation_text(name);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/bench.json", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, text.data(), text.size());
        storage_file_free(file);
        tamo_delay_ms(10);
        const size_t before = memmgr_get_free_heap();
        LottieServiceTask* task = lottie_service_task_alloc(
            lottie, [](const uint32_t*, void*) {}, nullptr);
        if (!lottie_service_task_set_source(task, "/ext/bench.json")) std::abort();
        lottie_service_task_start(task);
        tamo_delay_ms(100);
        used = before - memmgr_get_free_heap();
        lottie_service_task_free(task);
        tamo_record_close(RECORD_STORAGE);
        tamo_record_close(RECORD_LOTTIE);
        tamo_record_destroy(RECORD_LOTTIE);
        tamo_record_destroy(RECORD_STORAGE);
        return 0;
    });
    hostboard::set_state_dir("");
    std::filesystem::remove_all(state_dir);
    return used;
}

void BM_TaskHeap(benchmark::State& state) {
    size_t front = 0, back = 0;
    for (auto _ : state) {
        front = task_heap("front_72x16.json");
        back = task_heap("back_160x80.json");
    }
    state.counters["front_72x16_bytes"] = static_cast<double>(front);
    state.counters["back_160x80_bytes"] = static_cast<double>(back);
}

}  // namespace

BENCHMARK(BM_FrontFrame);
BENCHMARK(BM_BackFrame);
BENCHMARK(BM_TaskHeap)->Iterations(1);
BENCHMARK_MAIN();
