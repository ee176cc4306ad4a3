// Pictures and snapshots: Image with ".bin", PNG and unreadable files; SnapImage's blur and dim
// against a reference computed here from the captured frame.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/canvas.h"
#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "gfx_test_support.h"
#include "view_fixture.h"
#include "view_modules/image.h"
#include "view_modules/snap_image.h"

namespace {

class ImageTest : public ViewFixture {
  protected:
    // The picture drawn by an Image or SnapImage is child 0 of its widget's object.
    static gfx::Object* inner(Widget* widget) {
        return gfx::obj_get_child(widget_get_obj(widget), 0);
    }
};

TEST_F(ImageTest, BinAndPngFilesAreShownAndOthersGetThePlaceholder) {
    run_view([&](Screens& s) {
        const std::vector<uint8_t> bin =
            gfx_test::make_bin(gfx::ColorFormat::L8, 3, 2, 3, {1, 2, 3, 4, 5, 6});
        // 2 x 5 pixels at 4 bytes each make 40 bytes, all 0xFF.
        const std::vector<uint8_t> png = gfx_test::make_png(2, 5, std::vector<uint8_t>(40, 0xFF));
        ASSERT_TRUE(write_text(s.storage, "/ext/p.bin", std::string(bin.begin(), bin.end())));
        ASSERT_TRUE(write_text(s.storage, "/ext/p.png", std::string(png.begin(), png.end())));
        ASSERT_TRUE(write_text(s.storage, "/ext/bad.bin", "not a picture"));

        struct Case {
            const char* path;
            bool accepted;
            gfx::Point size;
        };
        // A file that cannot be read, or one that does not exist, leaves the 9 x 9 placeholder.
        // The same Image is reused for every case, so a failure after a success must replace the
        // earlier picture.
        const Case cases[] = {
            {"/ext/p.bin", true, {3, 2}},
            {"/ext/p.png", true, {2, 5}},
            {"/ext/bad.bin", false, {9, 9}},
            {"/ext/missing.png", false, {9, 9}},
        };
        Image* image = image_alloc(s.back_root);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(image_set_source(image, c.path), c.accepted);
            const gfx::Point size = gfx::image_get_src_size(inner(image_get_base(image)));
            EXPECT_EQ(size.x, c.size.x);
            EXPECT_EQ(size.y, c.size.y);
            // With size set to content, the widget's width follows the source width.
            EXPECT_EQ(widget_get_width(image_get_base(image)), c.size.x);  // size: content
        }
    });
}

// The reference effects, written from their description: blur sums the clipped 3 x 3 window and
// divides by nine; dim mixes black over the pixel at opacity `level`.
std::vector<uint8_t> reference_effects(std::vector<uint8_t> px, int w, int h, int blur_passes,
                                       int dim_level) {
    // Each pass reads from a copy, so pixels already blurred in this pass do not feed their
    // neighbours.
    for (int pass = 0; pass < blur_passes; ++pass) {
        const std::vector<uint8_t> in = px;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int sx = x + dx;
                            const int sy = y + dy;
                            // Neighbours outside the frame are skipped, but the sum is still
                            // divided by nine, so edges darken. For example, a corner with four
                            // in-range values of 90 gives 360 / 9 = 40.
                            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                                sum += in[(sy * w + sx) * 3 + c];
                        }
                    px[(y * w + x) * 3 + c] = static_cast<uint8_t>(sum / 9);
                }
    }
    // Rounds to nearest. For example, v = 200 at level 160 gives (200 * 95 + 127) / 255 = 75.
    if (dim_level > 0) {
        for (uint8_t& v : px)
            v = static_cast<uint8_t>((v * (255 - dim_level) + 127) / 255);
    }
    return px;
}

TEST_F(ImageTest, SnapshotBlursAndDimsTheLastFrame) {
    run_view([&](Screens& s) {
        // A frame with detail everywhere, edges included: a gradient under a bright block.
        gfx::Object* screen = widget_get_obj(s.front_root);
        // A coloured background with a bright 20 x 9 block at the top-left corner gives detail at
        // the frame's edges and inside it.
        gfx::obj_set_style_bg_color(screen, gfx::color_hex(0x204080));
        gfx::Object* block = gfx::obj_create(screen);
        gfx::obj_set_pos(block, 0, 0);
        gfx::obj_set_size(block, 20, 9);
        gfx::obj_set_style_bg_opa(block, 255);
        gfx::obj_set_style_bg_color(block, gfx::color_hex(0xF0E0D0));
        // Renders now, so the display buffer holds the frame before it is copied.
        gfx::display_refresh_now(s.front);
        const uint8_t* frame = gfx::display_get_buffer(s.front);
        // The front frame is taken as 72 x 16 pixels of 3 bytes each, the same size used for the
        // reference and the comparisons.
        const std::vector<uint8_t> captured(frame, frame + 72 * 16 * 3);

        struct Case {
            uint8_t blur;
            uint8_t dim;
            int passes;
        };
        // Blur levels map to passes: 0..126 none, 127..253 one, 254..255 two. The cases sit on
        // each boundary. Dim 160 is tried both alone and after two passes.
        const Case cases[] = {
            {0, 0, 0},   {126, 0, 0},   {127, 0, 1}, {253, 0, 1},
            {254, 0, 2}, {255, 160, 2}, {0, 160, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "blur " << int(c.blur) << " dim " << int(c.dim));
            // Each case gets a new snapshot, freed at its end, so no effect carries over to the
            // next case.
            SnapImage* snap = snap_image_alloc(s.front_root);
            snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
            snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
            snap_image_capture_display(snap);
            // Only the first 72 x 16 x 3 bytes of the snapshot's canvas are compared.
            const uint8_t* got = gfx::canvas_get_buffer(inner(snap_image_get_base(snap)));
            EXPECT_EQ(std::vector<uint8_t>(got, got + captured.size()),
                      reference_effects(captured, 72, 16, c.passes, c.dim));
            snap_image_free(snap);
        }
        // The captured frame on screen is the same frame again.
        SnapImage* snap = snap_image_alloc(s.front_root);
        snap_image_capture_display(snap);
        gfx::display_refresh_now(s.front);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + captured.size()), captured);
    });
}

TEST_F(ImageTest, SnapshotMisuseStopsTheSystem) {
    // Effects are for colour frames; the back display is gray.
    EXPECT_DEATH(run_view([&](Screens& s) {
                     SnapImage* snap = snap_image_alloc(s.back_root);
                     // A capture with no effect must run through on the gray display. The process
                     // is expected to die once dim is set and the display is captured again.
                     snap_image_capture_display(snap);  // no effect: fine
                     snap_image_set_effect(snap, SnapImageEffectDim, 1);
                     snap_image_capture_display(snap);
                 }),
                 "tamo_check failed");
    EXPECT_DEATH(run_view([&](Screens& s) {
                     // SnapImageEffectMax is not a usable effect, so setting it stops the system.
                     snap_image_set_effect(snap_image_alloc(s.front_root), SnapImageEffectMax, 1);
                 }),
                 "tamo_check failed");
}

}  // namespace
