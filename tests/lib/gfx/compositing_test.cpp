// Layer compositing and redraw areas: a faded or blended subtree is one picture; a partial
// redraw gives the same pixels as a full one; the busiest focus-timer scene played frame by
// frame in virtual time against reference frames.
#include <cstring>
#include <random>

#include "busy_scene.h"
#include "gfx/canvas.h"
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

class GfxCompositing : public GfxTest {
  protected:
    Object* solid_canvas(Object* parent, std::vector<uint8_t>& buf, Color c) {
        buf.resize(canvas_buffer_size(ColorFormat::RGB888, 72, 16));
        Object* canvas = canvas_create(parent);
        canvas_set_buffer(canvas, buf.data(), 72, 16, ColorFormat::RGB888);
        canvas_fill_bg(canvas, c, kOpaCover);
        return canvas;
    }
    // The display's buffer as the last (partial) refresh left it equals a full redraw of the
    // same moment.
    void expect_partial_equals_full(Display* disp, const char* what) {
        const uint8_t* buf = display_get_buffer(disp);
        const uint32_t size = display_get_buffer_size(disp);
        const std::vector<uint8_t> partial(buf, buf + size);
        display_invalidate(disp, nullptr);
        display_refresh_now(disp);
        ASSERT_EQ(std::memcmp(partial.data(), buf, size), 0) << what;
    }
};

TEST_F(GfxCompositing, FadingOverlayIsOnePicture) {
    // An overlay of an opaque snapshot and an additive mask over a red screen, at opacity 128:
    // the screen shows through the overlay as a whole, never the snapshot through the mask.
    Object* scr = display_get_screen_active(front);
    obj_set_style_bg_opa(scr, kOpaCover);
    obj_set_style_bg_color(scr, color_hex(0xC00000));
    std::vector<uint8_t> snap_buf;
    std::vector<uint8_t> mask_buf;
    Object* overlay = obj_create(scr);
    obj_set_size(overlay, pct(100), pct(100));
    solid_canvas(overlay, snap_buf, color_hex(0x204060));
    Object* mask = solid_canvas(overlay, mask_buf, color_hex(0x303030));
    obj_set_style_blend_mode(mask, BlendMode::Additive);
    obj_set_style_opa(overlay, 128);
    refresh();
    // Inside the overlay: 0x204060 + 0x303030 = 0x507090, mixed over 0xC00000 at 128.
    const Color inside = color_mix(color_hex(0x507090), color_hex(0xC00000), 128);
    EXPECT_EQ(gfx_test::rgb_at(front, 10, 5), color_to_hex(inside));
    EXPECT_EQ(inside, color_hex(0x883848));
}

TEST_F(GfxCompositing, PartialRedrawEqualsFullRedraw) {
    // Gradients, radii, borders, clip corners, translation, opacity layers, blend modes,
    // scrolling and text, on both displays.
    std::vector<uint8_t> canvas_buf;
    for (Display* disp : {front, back}) {
        Object* scr = display_get_screen_active(disp);
        obj_set_style_bg_opa(scr, kOpaCover);
        obj_set_style_bg_color(scr, color_hex(0x102030));
        obj_set_style_bg_grad_color(scr, color_hex(0x806040));
        obj_set_style_bg_grad_dir(scr, GradDir::Vertical);
        Object* card = obj_create(scr);
        obj_set_pos(card, 3, 1);
        obj_set_size(card, 40, 14);
        obj_set_style_radius(card, 5);
        obj_set_style_clip_corner(card, true);
        obj_set_style_bg_opa(card, kOpaCover);
        obj_set_style_bg_color(card, color_hex(0x40C080));
        obj_set_style_bg_grad_color(card, color_hex(0x2020F0));
        obj_set_style_bg_grad_dir(card, GradDir::Horizontal);
        obj_set_style_border_width(card, 1);
        obj_set_style_border_color(card, kColorWhite);
        obj_set_style_opa(card, 170);
        Object* inner = obj_create(card);
        obj_set_size(inner, 30, 12);
        obj_set_style_translate_x(inner, 18);
        obj_set_style_translate_y(inner, 4);
        obj_set_style_radius(inner, 3);
        obj_set_style_bg_opa(inner, 200);
        obj_set_style_bg_color(inner, color_hex(0xF0E020));
        Object* text = label_create(inner);
        label_set_text(text, "Mix");
        obj_set_style_text_color(text, kColorBlack);
        obj_set_style_blend_mode(text, BlendMode::Difference);
        Object* blend = obj_create(scr);
        obj_set_pos(blend, 36, 3);
        obj_set_size(blend, 30, 12);
        obj_set_style_radius(blend, kRadiusCircle);
        obj_set_style_bg_opa(blend, kOpaCover);
        obj_set_style_bg_color(blend, color_hex(0x606060));
        obj_set_style_blend_mode(blend, BlendMode::Multiply);
        Object* child = obj_create(blend);
        obj_set_size(child, 12, 20);
        obj_set_style_bg_opa(child, kOpaCover);
        obj_set_style_bg_color(child, color_hex(0xFF8000));
        obj_add_flag(blend, kObjFlagOverflowVisible);
    }
    canvas_buf.resize(canvas_buffer_size(ColorFormat::ARGB8888, 20, 10));
    Object* canvas = canvas_create(display_get_screen_active(front));
    canvas_set_buffer(canvas, canvas_buf.data(), 20, 10, ColorFormat::ARGB8888);
    for (Coord i = 0; i < 200; ++i)
        canvas_set_px(canvas, i % 20, i / 20, color_hex(0x10F0A0 * i), static_cast<Opa>(i));
    obj_set_pos(canvas, 50, 4);
    obj_set_style_opa(canvas, 230);
    obj_set_style_blend_mode(canvas, BlendMode::Additive);

    std::mt19937 rng(22);
    for (Display* disp : {front, back}) {
        display_invalidate(disp, nullptr);
        refresh();
        const uint8_t* buf = display_get_buffer(disp);
        const uint32_t size = display_get_buffer_size(disp);
        const std::vector<uint8_t> full(buf, buf + size);
        const Coord w = display_get_width(disp);
        const Coord h = display_get_height(disp);
        for (int round = 0; round < 150; ++round) {
            // Scribble over the buffer, redraw one to three random areas, and compare those
            // pixels; everything else must keep the scribbles.
            std::vector<uint8_t> noise(size);
            for (auto& b : noise)
                b = static_cast<uint8_t>(rng());
            std::memcpy(display_get_buffer(disp), noise.data(), size);
            flushes.clear();
            const int areas = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < areas; ++i) {
                const Coord x1 = static_cast<Coord>(rng() % w);
                const Coord y1 = static_cast<Coord>(rng() % h);
                const Area a{x1, y1, x1 + static_cast<Coord>(rng() % (w - x1)),
                             y1 + static_cast<Coord>(rng() % (h - y1))};
                display_invalidate(disp, &a);
            }
            refresh();
            const uint32_t bpp = size / static_cast<uint32_t>(w * h);
            int wrong = 0;
            for (Coord y = 0; y < h; ++y) {
                for (Coord x = 0; x < w; ++x) {
                    bool redrawn = false;
                    for (const auto& f : flushes)
                        redrawn = redrawn || (f.display == disp && f.area.contains(x, y));
                    const size_t at = (static_cast<size_t>(y) * w + x) * bpp;
                    const auto& want = redrawn ? full : noise;
                    wrong += std::memcmp(buf + at, want.data() + at, bpp) != 0;
                }
            }
            ASSERT_EQ(wrong, 0) << "round " << round;
        }
    }
}

TEST_F(GfxCompositing, BusiestSceneFrameByFrame) {
    gfx_scenes::BusyScene scene(front, back);
    display_refresh_now(front);
    display_refresh_now(back);
    const std::vector<uint32_t> checkpoints = {0, 9, 20, 42};
    uint32_t frame = 0;
    for (uint32_t checkpoint : checkpoints) {
        while (frame < checkpoint) {
            advance(16);
            ++frame;
            // Every frame drawn in parts equals the same frame drawn whole.
            expect_partial_equals_full(front, "front");
            expect_partial_equals_full(back, "back");
        }
        expect_golden(front, "front_busy_" + std::to_string(checkpoint));
        expect_golden(back, "back_busy_" + std::to_string(checkpoint));
    }
}

}  // namespace
