// The animation player: header checks with their log lines, frame timing, ranges, callbacks,
// and the file being open only while frames are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim_test_support.h"
#include "gfx/canvas.h"
#include "gfx/timer.h"
#include "view_fixture.h"
#include "view_modules/anim_image.h"

namespace {

class AnimImageTest : public ViewFixture {
  protected:
    static gfx::Object* canvas_of(AnimImage* image) {
        return gfx::obj_get_child(widget_get_obj(anim_image_get_base(image)), 0);
    }
    // The frame the canvas shows (the first byte of its buffer, see frame_byte).
    static int shown(AnimImage* image) {
        return gfx::canvas_get_buffer(canvas_of(image))[0] - frame_byte(0);
    }
    static bool shows_placeholder(AnimImage* image) {
        const gfx::ImageDsc& dsc = gfx::canvas_get_image(canvas_of(image));
        return dsc.header.w == 9 && dsc.header.h == 9 &&
               gfx::canvas_get_px(canvas_of(image), 0, 0) ==
                   gfx::ColorOpa{gfx::color_hex(0xFF00FF), 255} &&
               gfx::canvas_get_px(canvas_of(image), 1, 2).opa == 0 &&
               gfx::canvas_get_px(canvas_of(image), 2, 2).opa == 255;
    }
    // Whether another handle can open the file now (storage allows one open per path).
    static bool file_is_free(Storage* storage, const char* path) {
        File* other = storage_file_alloc(storage);
        const bool opened = storage_file_try_open(other, path, FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_free(other);
        return opened;
    }
    // Frames shown after each period of `ms` milliseconds.
    static std::vector<int> play(AnimImage* image, uint32_t ms, int periods) {
        std::vector<int> frames;
        for (int i = 0; i < periods; ++i) {
            tick(ms);
            frames.push_back(shown(image));
        }
        return frames;
    }
};

using Frames = std::vector<int>;

TEST_F(AnimImageTest, HeadersAreCheckedAgainstTheFileSize) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> logged;  // empty: accepted
    };
    const AnimFileHeader two = anim_header(25, 3, 72, 16, 2);
    AnimFileHeader bad_magic = two;
    bad_magic.magic = 0x68;
    AnimFileHeader bad_version = two;
    bad_version.format_version = 1;
    AnimFileHeader bpp2 = two;
    bpp2.bytes_per_pixel = 2;
    // 2^31 x 2 pixels: a frame that wraps a 32-bit size to 0, in a file of just the header.
    const AnimFileHeader wraps = anim_header(25, 1, 0x80000000u, 2, 1);
    const std::vector<std::string> size_lines = {"Frames: 2, BPP: 3, Width: 72, Height: 16",
                                                 "Corrupt or invalid file"};
    std::vector<Case> cases = {
        {"two frames", anim_bytes(two), {}},
        {"one byte more",
         anim_bytes(two) + "x",
         {"Frames: 2, BPP: 3, Width: 72, Height: 16",
          "Incorrect file size: 6941. Expected size: 6940", "Corrupt or invalid file"}},
        {"one byte less",
         anim_bytes(two).substr(0, 6939),
         {"Frames: 2, BPP: 3, Width: 72, Height: 16",
          "Incorrect file size: 6939. Expected size: 6940", "Corrupt or invalid file"}},
        {"fps 100", anim_bytes(anim_header(100, 1, 4, 2, 3)), {}},
        {"fps 101",
         anim_bytes(anim_header(101, 1, 4, 2, 3)),
         {"Unsupported fps: 101. Must be less than 100", "Corrupt or invalid file"}},
        {"magic", anim_bytes(bad_magic), {"Invalid magic num: 104", "Corrupt or invalid file"}},
        {"version",
         anim_bytes(bad_version),
         {"Invalid  format version: 1", "Corrupt or invalid file"}},
        {"bytes per pixel",
         anim_bytes(bpp2),
         {"Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)",
          "Corrupt or invalid file"}},
        {"short header", anim_bytes(two).substr(0, 27), {"Failed to read file header"}},
        {"empty file", "", {"Failed to read file header"}},
        {"no frames",
         anim_bytes(anim_header(25, 3, 72, 16, 0)),
         {"Unsupported frame size: 0 frames of 72x16", "Corrupt or invalid file"}},
        {"size wraps",
         anim_header_bytes(wraps),
         {"Unsupported frame size: 1 frames of 2147483648x2", "Corrupt or invalid file"}},
    };
    run_view([&](Screens& s) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(write_text(s.storage, "/ext/a.anim", c.bytes));
            AnimImage* image = anim_image_alloc(s.front_root);
            const std::string before = log();
            const bool ok = anim_image_set_source(image, "/ext/a.anim");
            EXPECT_EQ(ok, c.logged.empty());
            EXPECT_EQ(anim_image_is_loaded(image), ok);
            EXPECT_EQ(shows_placeholder(image), !ok);
            for (const std::string& line : c.logged)
                EXPECT_EQ(log_count("AnimImage", line), 1u) << line << " in:\n" << log();
            if (ok) {
                EXPECT_EQ(log(), before);
            }
            log_clear();
            anim_image_free(image);
            EXPECT_TRUE(file_is_free(s.storage, "/ext/a.anim"));
        }

        // A missing file.
        AnimImage* image = anim_image_alloc(s.front_root);
        EXPECT_FALSE(anim_image_set_source(image, "/ext/missing.anim"));
        EXPECT_TRUE(shows_placeholder(image));
        EXPECT_EQ(log_count("AnimImage", "Failed to open file /ext/missing.anim"), 1u);
        // Calls that need a loaded file do nothing.
        anim_image_start(image);
        anim_image_set_range(image, 0, 3, true, false);
        EXPECT_FALSE(anim_image_is_playing(image));
    });
}

TEST_F(AnimImageTest, PlaysTheWholeFileInALoopAtItsFrameRate) {
    run_view([&](Screens& s) {
        // Two 72 x 16 colour frames at 10 frames per second: 100 ms each.
        ASSERT_TRUE(
            write_text(s.storage, "/ext/two.anim", anim_bytes(anim_header(10, 3, 72, 16, 2))));
        AnimImage* image = anim_image_alloc(s.front_root);
        ASSERT_TRUE(anim_image_set_source(image, "/ext/two.anim"));
        EXPECT_EQ(shown(image), 0);
        EXPECT_TRUE(anim_image_is_playing(image));
        const gfx::ImageDsc& dsc = gfx::canvas_get_image(canvas_of(image));
        EXPECT_EQ(dsc.header.cf, gfx::ColorFormat::RGB888);
        EXPECT_EQ(gfx::obj_get_width(widget_get_obj(anim_image_get_base(image))), 72);
        // The next frame one period (100 ms) after the first.
        const uint32_t start = tamo_get_tick();
        while (shown(image) == 0 && tamo_get_tick() - start < 1000)
            tick(1);
        EXPECT_EQ(tamo_get_tick() - start, 100u);
        tick(50);  // sample between frames from here on
        EXPECT_EQ(play(image, 100, 4), (Frames{0, 1, 0, 1}));
        EXPECT_FALSE(file_is_free(s.storage, "/ext/two.anim"));

        // fps 0: a frame on every run of the timer handler. Gray frames.
        ASSERT_TRUE(
            write_text(s.storage, "/ext/fast.anim", anim_bytes(anim_header(0, 1, 4, 4, 3))));
        AnimImage* fast = anim_image_alloc(s.back_root);
        ASSERT_TRUE(anim_image_set_source(fast, "/ext/fast.anim"));
        EXPECT_EQ(gfx::canvas_get_image(canvas_of(fast)).header.cf, gfx::ColorFormat::L8);
        std::vector<int> frames{shown(fast)};
        for (int i = 0; i < 4; ++i) {
            gfx::timer_handler();
            frames.push_back(shown(fast));
        }
        EXPECT_EQ(frames, (Frames{0, 1, 2, 0, 1}));

        // A single frame is shown and nothing plays.
        ASSERT_TRUE(
            write_text(s.storage, "/ext/one.anim", anim_bytes(anim_header(10, 3, 8, 8, 1))));
        AnimImage* one = anim_image_alloc(s.front_root);
        ASSERT_TRUE(anim_image_set_source(one, "/ext/one.anim"));
        EXPECT_EQ(shown(one), 0);
        EXPECT_FALSE(anim_image_is_playing(one));
    });
}

// Records completions and frame-callback calls.
std::vector<std::string> events;

void on_completed(AnimImage* image, void*) {
    events.push_back("completed at " + std::to_string(anim_image_get_current_idx(image)));
}

uint32_t on_frame(AnimImage* image, void* context) {
    const uint32_t idx = anim_image_get_current_idx(image);
    events.push_back("frame " + std::to_string(idx));
    return idx == 3 ? 7 : *static_cast<uint32_t*>(context);
}

TEST_F(AnimImageTest, RangesWaitingRangesAndCallbacks) {
    run_view([&](Screens& s) {
        ASSERT_TRUE(
            write_text(s.storage, "/ext/twelve.anim", anim_bytes(anim_header(10, 1, 4, 4, 12))));
        AnimImage* image = anim_image_alloc(s.front_root);
        ASSERT_TRUE(anim_image_set_source(image, "/ext/twelve.anim"));
        anim_image_set_completed_callback(image, on_completed, nullptr);
        events.clear();

        // A non-looping range 5..9: frames 5 to 9, then one completion with the index back at 5,
        // the timer paused and the file closed.
        anim_image_set_range(image, 5, 9, false, false);
        EXPECT_EQ(shown(image), 5);
        EXPECT_EQ(play(image, 100, 6), (Frames{6, 7, 8, 9, 9, 9}));
        EXPECT_EQ(events, (std::vector<std::string>{"completed at 5"}));
        EXPECT_FALSE(anim_image_is_playing(image));
        EXPECT_EQ(anim_image_get_current_idx(image), 5u);
        EXPECT_TRUE(file_is_free(s.storage, "/ext/twelve.anim"));

        // Start reopens the file and plays the range again from 5.
        events.clear();
        anim_image_start(image);
        EXPECT_EQ(play(image, 100, 5), (Frames{5, 6, 7, 8, 9}));
        tick(100);
        EXPECT_EQ(events, (std::vector<std::string>{"completed at 5"}));

        // A waiting range set while a looping range plays starts after that pass, and its own
        // loop flag (off) ends playback after it. Ranges are clamped to the last frame.
        events.clear();
        anim_image_set_range(image, 0, 2, true, false);  // reopens the closed file
        EXPECT_EQ(shown(image), 0);
        tick(100);
        anim_image_set_range(image, 10, 40, false, true);
        EXPECT_EQ(play(image, 100, 5), (Frames{2, 10, 11, 11, 11}));
        EXPECT_EQ(anim_image_get_range(image).begin_idx, 10u);
        EXPECT_EQ(anim_image_get_range(image).end_idx, 11u);
        EXPECT_EQ(events, (std::vector<std::string>{"completed at 10"}));

        // A frame callback for frame 3 that returns 7 runs before frame 3 and next before 7.
        events.clear();
        uint32_t never = 100;
        anim_image_set_frame_callback(image, 3, on_frame, &never);
        anim_image_set_range(image, 0, 11, false, false);
        play(image, 100, 11);
        EXPECT_EQ(events, (std::vector<std::string>{"frame 3", "frame 7", "completed at 0"}));
    });
}

TEST_F(AnimImageTest, StopClosesTheFileAndStartOrRangeReopensIt) {
    run_view([&](Screens& s) {
        ASSERT_TRUE(
            write_text(s.storage, "/ext/four.anim", anim_bytes(anim_header(10, 1, 4, 4, 4))));
        AnimImage* image = anim_image_alloc(s.front_root);
        ASSERT_TRUE(anim_image_set_source(image, "/ext/four.anim"));
        tick(100);
        EXPECT_EQ(shown(image), 1);

        // A second player of the same file fails to open it and shows the placeholder, instead
        // of waiting for the first one on the GUI thread.
        AnimImage* second = anim_image_alloc(s.front_root);
        EXPECT_FALSE(anim_image_set_source(second, "/ext/four.anim"));
        EXPECT_TRUE(shows_placeholder(second));
        EXPECT_EQ(log_count("AnimImage", "Failed to open file /ext/four.anim"), 1u);

        anim_image_stop(image);
        EXPECT_TRUE(file_is_free(s.storage, "/ext/four.anim"));
        EXPECT_EQ(play(image, 100, 2), (Frames{1, 1}));
        anim_image_start(image);
        EXPECT_EQ(play(image, 100, 3), (Frames{2, 3, 0}));

        // Rewind goes back to the range's first frame at the next step.
        anim_image_rewind(image);
        EXPECT_EQ(play(image, 100, 2), (Frames{0, 1}));

        // While stopped, the file can change under the player; a frame that cannot be read
        // ends playback (logged once) instead of failing on every tick.
        anim_image_stop(image);
        ASSERT_TRUE(write_text(s.storage, "/ext/four.anim", std::string(40, 'x')));
        anim_image_start(image);
        play(image, 100, 5);
        EXPECT_FALSE(anim_image_is_playing(image));
        EXPECT_EQ(log_count("AnimImage", "Failed to read a frame from file"), 1u);
        EXPECT_TRUE(file_is_free(s.storage, "/ext/four.anim"));
    });
}

TEST_F(AnimImageTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(run_view([&](Screens& s) {
                     ASSERT_TRUE(write_text(s.storage, "/ext/a.anim",
                                            anim_bytes(anim_header(10, 1, 4, 4, 4))));
                     AnimImage* image = anim_image_alloc(s.front_root);
                     anim_image_set_source(image, "/ext/a.anim");
                     anim_image_set_range(image, 3, 2, false, false);
                 }),
                 "tamo_check failed");
    EXPECT_DEATH(anim_image_start(nullptr), "");
}

}  // namespace
