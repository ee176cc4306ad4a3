// The converter and the player together: frames made by png2anim (the library and the command
// line tool) come out of AnimImage pixel for pixel; frames the converter cannot take are refused.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gfx/canvas.h"
#include "png2anim.h"
#include "view_fixture.h"
#include "view_modules/anim_file.h"
#include "view_modules/anim_image.h"

namespace {

class Png2AnimTest : public ViewFixture {};

// Frame f of a w x h animation: pixel values that differ per frame, position and channel, with
// half-transparent pixels in the first row.
png2anim::Frame make_frame(uint32_t f, uint32_t w, uint32_t h) {
    png2anim::Frame frame{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            frame.rgba.insert(
                frame.rgba.end(),
                {static_cast<uint8_t>(x * 3 + f), static_cast<uint8_t>(y * 15),
                 static_cast<uint8_t>(200 - f * 20), y == 0 ? uint8_t{128} : uint8_t{255}});
    return frame;
}

// What the player should show for a frame: blue, green, red, composed over black.
std::vector<uint8_t> expected_bgr(const png2anim::Frame& frame) {
    std::vector<uint8_t> out;
    for (size_t p = 0; p < frame.rgba.size(); p += 4) {
        const int a = frame.rgba[p + 3];
        for (int c : {2, 1, 0})
            out.push_back(static_cast<uint8_t>((frame.rgba[p + c] * a + 127) / 255));
    }
    return out;
}

TEST_F(Png2AnimTest, ConvertedFramesPlayBackExactly) {
    std::vector<png2anim::Frame> frames;
    for (uint32_t f = 0; f < 3; ++f)
        frames.push_back(make_frame(f, 72, 16));
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(png2anim::encode(frames, 20, false, file, error)) << error;
    EXPECT_EQ(file.size(), 28u + 3 * 72 * 16 * 3);

    run_view([&](Screens& s) {
        ASSERT_TRUE(write_text(s.storage, "/ext/c.anim", std::string(file.begin(), file.end())));
        AnimImage* image = anim_image_alloc(s.front_root);
        ASSERT_TRUE(anim_image_set_source(image, "/ext/c.anim"));
        gfx::Object* canvas = gfx::obj_get_child(widget_get_obj(anim_image_get_base(image)), 0);
        for (int f : {0, 1, 2, 0}) {
            SCOPED_TRACE(f);
            const uint8_t* shown = gfx::canvas_get_buffer(canvas);
            EXPECT_EQ(std::vector<uint8_t>(shown, shown + 72 * 16 * 3), expected_bgr(frames[f]));
            tick(50);  // 20 frames per second
        }
        // The frame fills the front display once rendered.
        gfx::display_refresh_now(s.front);
        const uint8_t* shown = gfx::canvas_get_buffer(canvas);
        const uint8_t* frame = gfx::display_get_buffer(s.front);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + 72 * 16 * 3),
                  std::vector<uint8_t>(shown, shown + 72 * 16 * 3));
    });
}

TEST_F(Png2AnimTest, RefusesWhatCannotBeAnAnimation) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(png2anim::encode({}, 10, false, out, error));
    EXPECT_EQ(error, "no frames");
    EXPECT_FALSE(
        png2anim::encode({make_frame(0, 4, 4), make_frame(1, 4, 5)}, 10, false, out, error));
    EXPECT_EQ(error, "frame 1 is 4x5, the first is 4x4");
    EXPECT_FALSE(png2anim::encode({make_frame(0, 4, 4)}, 101, false, out, error));
    EXPECT_EQ(error, "at most 100 frames per second");
}

TEST_F(Png2AnimTest, ToolMakesAGrayAnimationFromAFolderInNameOrder) {
    const std::filesystem::path dir = std::filesystem::path(state_) / "frames";
    std::filesystem::create_directories(dir);
    // Written out of order: the tool sorts by name. A file that is not a PNG is left alone.
    for (uint32_t f : {1u, 0u}) {
        const png2anim::Frame frame = make_frame(f, 5, 3);
        ASSERT_EQ(
            lodepng::encode((dir / ("f" + std::to_string(f) + ".png")).string(), frame.rgba, 5, 3),
            0u);
    }
    std::ofstream(dir / "notes.txt") << "x";
    const std::filesystem::path out = std::filesystem::path(state_) / "g.anim";
    const std::string command =
        std::string(PNG2ANIM_TOOL) + " --fps 7 --gray " + dir.string() + " " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 28u + 2 * 15);
    const AnimFileHeader header = anim_file_parse_header(bytes.data());
    EXPECT_EQ(header.fps, 7u);
    EXPECT_EQ(header.bytes_per_pixel, 1u);
    EXPECT_EQ(header.frame_count, 2u);
    // Pixel (0, 1) of frame 1: red 1, green 15, blue 180, opaque.
    EXPECT_EQ(bytes[28 + 15 + 5], gfx::luminance(gfx::color_make(1, 15, 180)));

    const std::string bad = std::string(PNG2ANIM_TOOL) + " --fps 101 " + dir.string() + " " +
                            out.string() + " 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
