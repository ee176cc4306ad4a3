// The canvas: pixel access in its three formats, drawing through its layer, and showing it like an
// image (opacity, blend mode, scale and pivot).
#include "gfx/canvas.h"
#include "gfx/draw.h"
#include "gfx/font.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

class GfxCanvas : public GfxTest {};

TEST_F(GfxCanvas, PixelsRoundTripInEachFormat) {
    struct Case {
        ColorFormat cf;
        Color in;
        Opa opa;
        ColorOpa expected;
    };
    const Color orange = color_hex(0xFF8000);
    const Case cases[] = {
        {ColorFormat::RGB888, orange, 100, {orange, kOpaCover}},  // no alpha: opacity dropped
        // (77 * 255 + 150 * 128 + 128) >> 8 = 152
        {ColorFormat::L8, orange, kOpaCover, {Color{152, 152, 152}, kOpaCover}},
        {ColorFormat::ARGB8888, orange, kOpaCover, {orange, kOpaCover}},
        // Premultiplied: 0x80 * 128 / 255 rounds to 64, which comes back as 128 (64 * 255 / 128).
        {ColorFormat::ARGB8888, orange, 128, {color_hex(0xFF8000), 128}},
        {ColorFormat::ARGB8888, orange, 0, {kColorBlack, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(canvas_buffer_size(c.cf, 4, 3), 0);
        Object* canvas = canvas_create(display_get_screen_active(front));
        canvas_set_buffer(canvas, buf.data(), 4, 3, c.cf);
        canvas_set_px(canvas, 3, 2, c.in, c.opa);
        canvas_set_px(canvas, 4, 0, kColorWhite, kOpaCover);  // outside: ignored
        canvas_set_px(canvas, -1, 0, kColorWhite, kOpaCover);
        EXPECT_EQ(canvas_get_px(canvas, 3, 2), c.expected) << static_cast<int>(c.cf);
        const ColorOpa untouched{kColorBlack, c.cf == ColorFormat::ARGB8888 ? Opa{0} : kOpaCover};
        EXPECT_EQ(canvas_get_px(canvas, 2, 2), untouched);
        EXPECT_EQ(obj_get_width(canvas), 4);  // content size follows the buffer
        EXPECT_EQ(obj_get_height(canvas), 3);
        obj_delete(canvas);
    }
}

TEST_F(GfxCanvas, DrawLayerOnTransparentBufferComposites) {
    // A premultiplied layer: a half-transparent red fill, then an opaque rectangle and a
    // semi-transparent one over it.
    std::vector<uint8_t> buf(canvas_buffer_size(ColorFormat::ARGB8888, 10, 4));
    Object* canvas = canvas_create(display_get_screen_active(front));
    canvas_set_buffer(canvas, buf.data(), 10, 4, ColorFormat::ARGB8888);
    canvas_fill_bg(canvas, color_hex(0xFF0000), 128);
    DrawTarget layer = canvas_init_layer(canvas);
    RectDsc rect;
    rect.bg_opa = kOpaCover;
    rect.bg_color = color_hex(0x0000FF);
    draw_rect(layer, rect, Area{0, 0, 1, 3});
    rect.bg_opa = 128;
    rect.bg_color = kColorWhite;
    draw_rect(layer, rect, Area{5, 0, 9, 3});
    canvas_finish_layer(canvas);
    EXPECT_EQ(canvas_get_px(canvas, 0, 0), (ColorOpa{color_hex(0x0000FF), kOpaCover}));
    EXPECT_EQ(canvas_get_px(canvas, 3, 0), (ColorOpa{color_hex(0xFF0000), 128}));
    // White at 128 over red at 128: alpha 128 + 128 * 127 / 255 = 192; red stays 255, green and
    // blue 128 * 255 / 192.
    EXPECT_EQ(canvas_get_px(canvas, 6, 1), (ColorOpa{color_hex(0xFFAAAA), 192}));
}

TEST_F(GfxCanvas, ShownLikeAnImage) {
    Object* scr = display_get_screen_active(front);
    obj_set_style_bg_opa(scr, kOpaCover);
    obj_set_style_bg_color(scr, color_hex(0x202060));
    // Left: an RGB888 canvas with a bordered rounded rectangle and text drawn through the layer.
    std::vector<uint8_t> rgb(canvas_buffer_size(ColorFormat::RGB888, 30, 16));
    Object* left = canvas_create(scr);
    canvas_set_buffer(left, rgb.data(), 30, 16, ColorFormat::RGB888);
    canvas_fill_bg(left, color_hex(0x003000), kOpaCover);
    DrawTarget layer = canvas_init_layer(left);
    RectDsc rect;
    rect.bg_opa = kOpaCover;
    rect.bg_color = color_hex(0xC06000);
    rect.radius = 4;
    rect.border_width = 1;
    rect.border_color = kColorWhite;
    draw_rect(layer, rect, Area{1, 1, 28, 14});
    TextDsc text;
    text.font = &font_tiny5_8;
    text.color = kColorWhite;
    draw_text(layer, text, Area{4, 4, 27, 12}, "Hi!");
    canvas_finish_layer(left);
    obj_set_style_opa(left, 200);
    // Right: a 6 x 4 ARGB canvas with a gradient of alpha, scaled 3 x 2 about its centre to fill
    // its 18 x 8 object, and added to what is below.
    std::vector<uint8_t> argb(canvas_buffer_size(ColorFormat::ARGB8888, 6, 4));
    Object* right = canvas_create(scr);
    canvas_set_buffer(right, argb.data(), 6, 4, ColorFormat::ARGB8888);
    for (Coord y = 0; y < 4; ++y) {
        for (Coord x = 0; x < 6; ++x) {
            canvas_set_px(right, x, y, color_hex(0xFF4000 + 0x40 * y),
                          static_cast<Opa>(40 * x + 55));
        }
    }
    obj_set_pos(right, 40, 4);
    obj_set_size(right, 18, 8);
    image_set_pivot(right, 3, 2);
    image_set_scale_x(right, 3 * 256);
    image_set_scale_y(right, 2 * 256);
    obj_set_style_blend_mode(right, BlendMode::Additive);
    refresh();
    expect_golden(front, "front_canvas");
}

}  // namespace
