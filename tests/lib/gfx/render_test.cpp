// Golden frames: scenes drawn on the front (72 x 16, RGB888) and back (160 x 80, L8) displays,
// compared pixel for pixel with the PNG references in golden/.
#include "gfx/draw.h"
#include "gfx/font.h"
#include "gfx/image.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// Makes a child of `parent` placed at (x, y) inside the parent's content area, w by h, with an
// opaque background of `rgb`. Coordinates and sizes may be pct() values. The object is returned so
// a test can add more styles to it.
Object* box(Object* parent, Coord x, Coord y, Coord w, Coord h, uint32_t rgb) {
    Object* o = obj_create(parent);
    obj_set_pos(o, x, y);
    obj_set_size(o, w, h);
    obj_set_style_bg_color(o, color_hex(rgb));
    obj_set_style_bg_opa(o, kOpaCover);
    return o;
}

// Paints the active screen opaque black, so any pixel no object covers reads 0x000000. Several
// checks depend on that.
Object* black_screen(Display* disp) {
    Object* scr = display_get_screen_active(disp);
    obj_set_style_bg_color(scr, kColorBlack);
    obj_set_style_bg_opa(scr, kOpaCover);
    return scr;
}

// Each test builds a scene on the `front` or `back` display, calls refresh() and compares the
// frame with its golden picture. A few pixels are also checked directly.
class GfxRender : public GfxTest {};

TEST_F(GfxRender, FrontRectangles) {
    Object* scr = black_screen(front);
    box(scr, 1, 1, 6, 6, 0xFF0000);
    Object* round = box(scr, 8, 1, 14, 14, 0x00C000);
    obj_set_style_radius(round, 4);
    obj_set_style_border_width(round, 1);
    obj_set_style_border_color(round, color_hex(0x4080FF));
    Object* hgrad = box(scr, 23, 1, 20, 6, 0x104224);
    obj_set_style_bg_grad_color(hgrad, color_hex(0x16A34A));
    obj_set_style_bg_grad_dir(hgrad, GradDir::Horizontal);
    Object* vgrad = box(scr, 23, 8, 20, 7, 0xFFFFFF);
    obj_set_style_bg_grad_color(vgrad, color_hex(0x0000FF));
    obj_set_style_bg_grad_dir(vgrad, GradDir::Vertical);
    Object* half = box(scr, 44, 1, 8, 14, 0xFFFF00);
    // Yellow at background opacity 128 over black gives 0x808000, which is checked at (44, 1).
    obj_set_style_bg_opa(half, 128);
    // opa fades the object with its children as one picture: the parent does not show through.
    Object* faded = box(scr, 53, 1, 18, 14, 0x0000FF);
    // With padding 3 the child fills the 12 x 8 content area at (56, 4). Its 2-pixel border leaves
    // a white interior from (58, 6), and (61, 7) lies inside it. 255 * 102 / 255 = 102 = 0x66, so
    // the expected value is 0x666666.
    obj_set_style_opa(faded, 102);
    obj_set_style_pad_all(faded, 3);
    Object* child = box(faded, 0, 0, pct(100), pct(100), 0xFFFFFF);
    obj_set_style_border_width(child, 2);
    obj_set_style_border_color(child, color_hex(0xFF0000));
    obj_set_style_border_opa(child, 128);
    refresh();
    expect_golden(front, "front_rectangles");
    EXPECT_EQ(gfx_test::rgb_at(front, 1, 1), 0xFF0000u);
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0x000000u);
    // A horizontal gradient gives the start colour at its first column, x = 23. It gives the end
    // colour at its last column, x = 23 + 20 - 1 = 42.
    EXPECT_EQ(gfx_test::rgb_at(front, 23, 1), 0x104224u);
    EXPECT_EQ(gfx_test::rgb_at(front, 42, 1), 0x16A34Au);
    EXPECT_EQ(gfx_test::rgb_at(front, 44, 1), 0x808000u);
    EXPECT_EQ(gfx_test::rgb_at(front, 61, 7), 0x666666u);  // white at 102 over black
}

TEST_F(GfxRender, FrontClipCornerAndTranslate) {
    Object* scr = black_screen(front);
    // The two cards are identical except for clip_corner: card 0 at x = 2 has it off and card 1 at
    // x = 38 has it on. The two frames therefore differ only in corner clipping.
    for (int i = 0; i < 2; ++i) {
        Object* card = box(scr, 2 + i * 36, 0, 32, 16, 0x333333);
        obj_set_style_radius(card, 6);
        obj_set_style_clip_corner(card, i == 1);
        // The square white child covers the card's rounded corners. Only clip_corner can cut them,
        // so (2, 0) is white and (38, 0) is black.
        box(card, 0, 0, pct(100), pct(100), 0xFFFFFF);
        Object* moved = box(card, 4, 4, 6, 6, 0xFF0000);
        // The translation moves the drawn square without changing its position of (4, 4) in the
        // layout.
        obj_set_style_translate_x(moved, 10);
        obj_set_style_translate_y(moved, 3);
    }
    refresh();
    expect_golden(front, "front_clip_corner");
    EXPECT_EQ(gfx_test::rgb_at(front, 2, 0), 0xFFFFFFu);       // not clipped
    EXPECT_EQ(gfx_test::rgb_at(front, 38, 0), 0x000000u);      // clipped by the round corner
    EXPECT_EQ(gfx_test::rgb_at(front, 2 + 14, 7), 0xFF0000u);  // 4 + 10, 4 + 3
}

TEST_F(GfxRender, FrontBlendModes) {
    Object* scr = black_screen(front);
    // The background ramps over columns 0 to 71 from 0x204080 to 0xE0C0A0.
    Object* bg = box(scr, 0, 0, 72, 16, 0x204080);
    obj_set_style_bg_grad_color(bg, color_hex(0xE0C0A0));
    obj_set_style_bg_grad_dir(bg, GradDir::Horizontal);
    const BlendMode modes[] = {BlendMode::Normal, BlendMode::Additive, BlendMode::Subtractive,
                               BlendMode::Multiply, BlendMode::Difference};
    // The squares sit at x = 2, 16, 30, 44 and 58, each with the blend mode of the same index.
    // Each child covers offsets 3 to 8, so the square's top-left pixel shows the parent alone.
    for (int i = 0; i < 5; ++i) {
        Object* o = box(scr, 2 + i * 14, 2, 12, 12, 0x80A0FF);
        obj_set_style_blend_mode(o, modes[i]);
        // The child is composed with its parent and the pair blended as one picture.
        box(o, 3, 3, 6, 6, 0xFF4000);
    }
    refresh();
    expect_golden(front, "front_blend_modes");
    // With Normal blending, the square's corner pixel (2, 2) is the foreground colour unchanged.
    const Color fg = color_hex(0x80A0FF);
    EXPECT_EQ(gfx_test::rgb_at(front, 2, 2), color_to_hex(fg));
    // Column 16 of the 0..71 ramp is rebuilt with color_mix at ratio 16 * 255 / 71. Integer
    // division makes that 57. It is then blended additively with the square's colour at full
    // opacity.
    const Color add =
        blend_color(BlendMode::Additive, fg,
                    color_mix(color_hex(0xE0C0A0), color_hex(0x204080), 16 * 255 / 71), 255);
    EXPECT_EQ(gfx_test::rgb_at(front, 16, 2), color_to_hex(add));
}

TEST_F(GfxRender, BackStylesInLuminance) {
    Object* scr = black_screen(back);
    // The card's 4-pixel padding puts `inner` at (8, 8). Inner is 50% of the 52-pixel content
    // width (26 pixels) and 22 pixels high.
    Object* card = box(scr, 4, 4, 60, 30, 0xFFFFFF);
    obj_set_style_radius(card, 4);
    obj_set_style_pad_all(card, 4);
    Object* inner = box(card, 0, 0, pct(50), pct(100), 0x444444);
    obj_set_style_border_width(inner, 2);
    obj_set_style_border_color(inner, color_hex(0xAAAAAA));
    obj_set_style_radius(inner, 3);
    Object* grad = box(scr, 70, 4, 80, 12, 0x000000);
    obj_set_style_bg_grad_color(grad, kColorWhite);
    obj_set_style_bg_grad_dir(grad, GradDir::Horizontal);
    Object* colors = box(scr, 70, 20, 20, 14, 0xFF0000);
    box(scr, 92, 20, 20, 14, 0x00FF00);
    box(scr, 114, 20, 20, 14, 0x0000FF);
    // Only the red box gets opacity 128. The green and blue boxes are siblings and stay opaque.
    obj_set_style_opa(colors, 128);
    Object* circle = box(scr, 4, 40, 36, 36, 0xAAAAAA);
    // A circle radius on a 36 x 36 square draws a disc.
    obj_set_style_radius(circle, kRadiusCircle);
    Object* ring = box(scr, 44, 40, 36, 36, 0x000000);
    // The background is transparent, so only the 3-pixel white border of the ring is drawn.
    obj_set_style_bg_opa(ring, kOpaTransparent);
    obj_set_style_radius(ring, 12);
    obj_set_style_border_width(ring, 3);
    obj_set_style_border_color(ring, kColorWhite);
    refresh();
    expect_golden(back, "back_styles");
    // Point (34, 6) lies on the card's top edge, midway along, inside its white background.
    EXPECT_EQ(gfx_test::lum_at(back, 4 + 30, 4 + 2), 255);
    // Point (13, 13) is inside `inner`, past its 2-pixel border and its corner radius, so it shows
    // the 0x44 fill.
    EXPECT_EQ(gfx_test::lum_at(back, 8 + 5, 8 + 5), 0x44);
    // Pure green converts to luminance 149 in the L8 frame, just as pure red converts to 77.
    EXPECT_EQ(gfx_test::lum_at(back, 92, 20), 149);
    EXPECT_EQ(gfx_test::lum_at(back, 70, 20), 39);  // red 77 at half opacity over black
}

TEST_F(GfxRender, BackFlexMenuAndRows) {
    Object* scr = black_screen(back);
    // A menu: a column of five items with gaps and padding, the focused item inverted.
    static Style item_style;
    static Style focused_style;
    item_style.reset();
    focused_style.reset();
    item_style.set_pad_left(3);
    item_style.set_pad_right(3);
    item_style.set_pad_top(2);
    item_style.set_pad_bottom(1);
    item_style.set_radius(4);
    item_style.set_text_color(color_hex(0xAAAAAA));
    item_style.set_flex_cross_place(FlexAlign::Center);
    focused_style.set_bg_color(kColorWhite);
    focused_style.set_bg_opa(kOpaCover);
    focused_style.set_text_color(kColorBlack);
    Object* menu = obj_create(scr);
    // The menu's content width is 80 - 2 - 8 = 70. Every item spans that width and is as tall as
    // its contents.
    obj_set_size(menu, 80, pct(100));
    obj_set_flex_flow(menu, FlexFlow::Column);
    obj_set_style_pad_left(menu, 2);
    obj_set_style_pad_top(menu, 2);
    obj_set_style_pad_row(menu, 2);
    obj_set_style_pad_right(menu, 8);
    const char* names[] = {"TIMER", "THEME", "SOUND", "WI-FI", "ABOUT"};
    for (int i = 0; i < 5; ++i) {
        Object* item = obj_create(menu);
        obj_set_size(item, pct(100), kSizeContent);
        obj_set_flex_flow(item, FlexFlow::Row);
        obj_set_style_pad_column(item, 6);
        // item_style applies in every state; focused_style applies only while kStateFocused is
        // set. Only item 1 (THEME) gets that state, so it alone is drawn inverted.
        obj_add_style(item, &item_style, 0);
        obj_add_style(item, &focused_style, kStateFocused);
        Object* icon = obj_create(item);
        obj_set_size(icon, 8, 8);
        obj_set_style_border_width(icon, 1);
        obj_set_style_border_color(icon, color_hex(0xAAAAAA));
        Object* label = label_create(item);
        obj_set_style_text_font(label, &font_tiny5_8);
        label_set_text(label, names[i]);
        // The name label takes all the width the row has left, which pushes the ">" arrow to the
        // item's right edge.
        obj_set_flex_grow(label, 1);
        Object* arrow = label_create(item);
        obj_set_style_text_font(arrow, &font_tiny5_8);
        label_set_text(arrow, ">");
        if (i == 1) obj_add_state(item, kStateFocused);
    }
    // Rows with the other main-axis placements and margins.
    const FlexAlign places[] = {FlexAlign::End, FlexAlign::Center, FlexAlign::SpaceEvenly,
                                FlexAlign::SpaceBetween};
    for (int r = 0; r < 4; ++r) {
        Object* row = obj_create(scr);
        obj_set_pos(row, 84, 2 + r * 12);
        obj_set_size(row, 74, 10);
        // Row 3 also reverses its direction, so SpaceBetween is laid out from right to left.
        obj_set_flex_flow(row, r == 3 ? FlexFlow::RowReverse : FlexFlow::Row);
        obj_set_flex_align(row, places[r], FlexAlign::End, FlexAlign::Start);
        obj_set_style_border_width(row, 1);
        obj_set_style_border_color(row, color_hex(0x444444));
        for (int i = 0; i < 3; ++i) {
            Object* o = obj_create(row);
            // The three children are 6 x 4, 10 x 6 and 14 x 8, so the cross-axis placement can be
            // seen.
            obj_set_size(o, 6 + i * 4, 4 + i * 2);
            obj_set_style_bg_opa(o, kOpaCover);
            // The grey steps are 0x555555, 0x888888 and 0xBBBBBB. 0x55 + 2 * 0x33 = 0xBB, so no
            // channel carries into the next one.
            obj_set_style_bg_color(o, color_hex(0x555555 + 0x333333 * static_cast<uint32_t>(i)));
            obj_set_style_margin_top(o, 1);
        }
    }
    refresh();
    expect_golden(back, "back_flex");
}

TEST_F(GfxRender, BackBlendModes) {
    Object* scr = black_screen(back);
    // The luminance ramps over columns 0 to 159 from 0x20 to 0xE0.
    Object* bg = box(scr, 0, 0, 160, 80, 0x202020);
    obj_set_style_bg_grad_color(bg, color_hex(0xE0E0E0));
    obj_set_style_bg_grad_dir(bg, GradDir::Horizontal);
    const BlendMode modes[] = {BlendMode::Normal, BlendMode::Additive, BlendMode::Subtractive,
                               BlendMode::Multiply, BlendMode::Difference};
    for (int i = 0; i < 5; ++i) {
        // The rectangles sit at x = 4, 35, 66, 97 and 128. Each is 28 x 60, starting at y = 10.
        Object* o = box(scr, 4 + i * 31, 10, 28, 60, 0x909090);
        obj_set_style_blend_mode(o, modes[i]);
        obj_set_style_radius(o, 6);
        // The half-opaque white child covers rows 40 to 59. It is clear of the sampled row, y =
        // 20.
        Object* half = box(o, 4, 30, 20, 20, 0xFFFFFF);
        obj_set_style_opa(half, 128);  // half over its parent inside the parent's layer
    }
    refresh();
    expect_golden(back, "back_blend_modes");
    // Additive at x = 35 + 6 (inside the straight part): luminance 0x90 added to the ramp.
    const uint8_t ramp = mix8(0xE0, 0x20, static_cast<Opa>(41 * 255 / 159));
    EXPECT_EQ(gfx_test::lum_at(back, 41, 20), std::min(255, ramp + 0x90));
}

TEST_F(GfxRender, OverflowVisibleDrawsAndRedrawsOutsideTheParent) {
    Object* scr = black_screen(front);
    Object* clipped = box(scr, 2, 2, 10, 10, 0x202020);
    // The child reaches 4 pixels past the 10 x 10 parent. Without overflow visible, only the 2 x 2
    // corner it shares with the parent is drawn.
    box(clipped, 8, 8, 6, 6, 0xFF0000);
    Object* open = box(scr, 30, 2, 10, 10, 0x202020);
    obj_add_flag(open, kObjFlagOverflowVisible);
    Object* outside = box(open, 8, 8, 6, 6, 0x00FF00);
    refresh();
    // Point (11, 11) is the parent's last pixel and lies inside the child. Point (13, 13) is
    // outside the parent.
    EXPECT_EQ(gfx_test::rgb_at(front, 11, 11), 0xFF0000u);
    EXPECT_EQ(gfx_test::rgb_at(front, 13, 13), 0x000000u);  // cut at the parent's edge
    // The open parent starts at x = 30, so its child covers x = 38 to 43 and y = 10 to 15, beyond
    // the parent's 30 to 39.
    EXPECT_EQ(gfx_test::rgb_at(front, 43, 13), 0x00FF00u);  // drawn beyond it
    // Moving the child redraws its old place outside the parent too.
    obj_set_pos(outside, 0, 0);
    refresh();
    EXPECT_EQ(gfx_test::rgb_at(front, 43, 13), 0x000000u);
    EXPECT_EQ(gfx_test::rgb_at(front, 30, 2), 0x00FF00u);
}

}  // namespace
