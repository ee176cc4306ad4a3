// The Lottie service with the storage service on the simulated CPU, in virtual time: frames of the
// small animations in fixtures/ against what their shapes put at known pixels.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "host_kernel.h"
#include "lottie/lottie_service.h"
#include "lottie_service_i.h"
#include "storage_fixture.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;

struct Frame {
    uint32_t tick;
    std::vector<uint32_t> pixels;
};

class LottieServiceTest : public StorageFixture {
  protected:
    // Storage and Lottie started as at boot, the fixtures on "/ext/lottie".
    void run_lottie(const std::function<void(LottieService*)>& body) {
        sim::run_booted([&] {
            const CorvanInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, 0},
                {lottie_srv, "LottieSrv", "lottie", 32768, 0},
            };
            corvan_start_services(rows, std::size(rows));
            auto* lottie = static_cast<LottieService*>(tamo_record_open(RECORD_LOTTIE));
            std::filesystem::copy(TUVOBOX_LOTTIE_FIXTURES, ext_folder() / "lottie");
            body(lottie);
            tamo_record_close(RECORD_LOTTIE);
            tamo_record_destroy(RECORD_LOTTIE);
            tamo_record_destroy(RECORD_STORAGE);
            return 0;
        });
    }

    LottieServiceTask* alloc(LottieService* lottie) {
        return lottie_service_task_alloc(
            lottie,
            [](const uint32_t* frame, void* context) {
                hostkernel::HostCodeScope test_memory;
                auto* self = static_cast<LottieServiceTest*>(context);
                self->frames.push_back({tamo_get_tick(), {frame, frame + self->pixel_count}});
            },
            this);
    }

    size_t pixel_count = 0;
    std::vector<Frame> frames;
};

// The red run of row `y` in a 72-pixel-wide frame: [first, end).
std::pair<int, int> red_run(const Frame& frame, int y) {
    const auto row = frame.pixels.begin() + y * 72;
    const auto first = std::find(row, row + 72, kRed);
    const auto end = std::find_if(first, row + 72, [](uint32_t p) { return p != kRed; });
    return {static_cast<int>(first - row), static_cast<int>(end - row)};
}

TEST_F(LottieServiceTest, MovingRectangleAtTheFileFrameRate) {
    LottieServiceTaskInfo info{};
    float fps = 0, max_frame = 0;
    uint32_t started_at = 0;
    run_lottie([&](LottieService* lottie) {
        LottieServiceTask* task = alloc(lottie);
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/lottie/moving_rect.json"));
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        pixel_count = info.canvas_buf_size / 4;
        fps = task->fps;
        max_frame = task->max_frame;
        started_at = tamo_get_tick();
        ASSERT_TRUE(lottie_service_task_start(task));
        tamo_delay_ms(1000);
        lottie_service_task_free(task);
        const size_t frames_at_free = frames.size();
        tamo_delay_ms(200);
        EXPECT_EQ(frames.size(), frames_at_free) << "a frame after the task was freed";
    });
    EXPECT_EQ(info.canvas_width, 72);
    EXPECT_EQ(info.canvas_height, 16);
    EXPECT_EQ(info.canvas_buf_size, 72u * 16 * 4);
    EXPECT_FLOAT_EQ(fps, 30.0f);  // 30 frames in the file at 30 per second
    EXPECT_FLOAT_EQ(max_frame, 29.0f);
    // One frame at the start, then one every 33 ms.
    ASSERT_EQ(frames.size(), 31u);
    EXPECT_LE(frames[0].tick - started_at, 1u);
    EXPECT_NEAR(frames[1].tick - frames[0].tick, 33, 1);

    // An 8 x 16 rectangle whose centre moves from x 4 (frame 0) to x 68 (frame 29).
    EXPECT_EQ(red_run(frames[0], 8), std::make_pair(0, 8));
    EXPECT_EQ(red_run(frames[0], 0), std::make_pair(0, 8));
    EXPECT_EQ(std::count(frames[0].pixels.begin(), frames[0].pixels.end(), 0u), 64 * 16);
    const Frame& last = frames[29];  // 957 ms: frame round(28.71) = 29
    EXPECT_EQ(red_run(last, 8), std::make_pair(64, 72));
    for (size_t i = 1; i < 30; ++i)
        EXPECT_GT(red_run(frames[i], 8).first, red_run(frames[i - 1], 8).first) << i;
    EXPECT_LT(red_run(frames[30], 8).first, 8);  // past the last frame: from the start again
    for (const Frame& frame : frames) {
        for (uint32_t pixel : frame.pixels) {
            // Premultiplied: a red of partial cover is as bright as it is opaque.
            ASSERT_EQ((pixel >> 16) & 0xFF, pixel >> 24) << std::hex << pixel;
            ASSERT_EQ(pixel & 0xFFFF, 0u) << std::hex << pixel;
        }
    }
}

TEST_F(LottieServiceTest, SlotsFromTheFileAndOverrides) {
    std::vector<bool> answers;
    run_lottie([&](LottieService* lottie) {
        LottieServiceTask* task = alloc(lottie);
        answers.push_back(lottie_service_task_set_source(task, "/ext/lottie/slot_colour.json"));
        pixel_count = 160 * 80;
        answers.push_back(lottie_service_task_start(task));
        tamo_delay_ms(500);  // one frame only: no timer
        answers.push_back(lottie_service_task_override_slot(
            task, R"({"fill": {"p": {"a": 0, "k": [0, 0, 1, 1]}}})"));
        answers.push_back(lottie_service_task_start(task));
        tamo_delay_ms(10);
        // Refused texts leave the blue in place.
        answers.push_back(lottie_service_task_override_slot(task, "blue"));
        answers.push_back(lottie_service_task_override_slot(task, "[1, 2]"));
        answers.push_back(lottie_service_task_override_slot(task, R"({"other": {"p": 1}})"));
        answers.push_back(lottie_service_task_start(task));
        tamo_delay_ms(10);
        lottie_service_task_free(task);
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, false, false, true, true}));
    ASSERT_EQ(frames.size(), 3u);
    const auto at = [](const Frame& frame, int x, int y) { return frame.pixels[y * 160 + x]; };
    // An 80 x 80 square on the left half.
    EXPECT_EQ(at(frames[0], 20, 40), kGreen);
    EXPECT_EQ(at(frames[0], 79, 79), kGreen);
    EXPECT_EQ(at(frames[0], 81, 40), 0u);
    EXPECT_EQ(at(frames[1], 20, 40), kBlue);
    EXPECT_EQ(at(frames[1], 120, 40), 0u);
    EXPECT_EQ(at(frames[2], 20, 40), kBlue);
}

TEST_F(LottieServiceTest, FilesThatAreNoAnimationAreRefused) {
    run_lottie([&](LottieService* lottie) {
        LottieServiceTask* task = alloc(lottie);
        LottieServiceTaskInfo info{};
        EXPECT_FALSE(lottie_service_task_start(task));  // before any source
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_FALSE(lottie_service_task_override_slot(task, "{}"));
        ASSERT_TRUE(lottie_service_task_set_source(task, "/ext/lottie/moving_rect.json"));
        for (const char* path : {"/ext/lottie/missing.json", "/ext/lottie/not_json.json",
                                 "/ext/lottie/no_layers.json", "/ext/lottie", "/tmp/x.json"}) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(lottie_service_task_set_source(task, path));
            // The earlier source is gone with the attempt.
            EXPECT_FALSE(lottie_service_task_get_info(task, &info));
            EXPECT_FALSE(lottie_service_task_start(task));
        }
        tamo_delay_ms(100);
        lottie_service_task_free(task);
    });
    EXPECT_TRUE(frames.empty());
}

}  // namespace
