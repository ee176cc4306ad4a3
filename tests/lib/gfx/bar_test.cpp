// The bar: indicator geometry for horizontal and vertical bars, range and clamping, animated
// values in virtual time, and the indicator styled per part.
#include "gfx/bar.h"

#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

class GfxBar : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        scr = display_get_screen_active(front);
        obj_set_style_bg_opa(scr, kOpaCover);
        obj_set_style_bg_color(scr, kColorBlack);
        indicator.set_bg_opa(kOpaCover);
        indicator.set_bg_color(kColorWhite);
    }
    Object* make_bar(Coord x, Coord y, Coord w, Coord h) {
        Object* bar = bar_create(scr);
        obj_set_pos(bar, x, y);
        obj_set_size(bar, w, h);
        obj_add_style(bar, &indicator, kPartIndicator);
        return bar;
    }
    // Number of lit pixels of the front display's row y between x1 and x2.
    int lit(Coord y, Coord x1, Coord x2) {
        int n = 0;
        for (Coord x = x1; x <= x2; ++x)
            n += gfx_test::rgb_at(front, x, y) == 0xFFFFFFu;
        return n;
    }
    Object* scr = nullptr;
    Style indicator;
};

TEST_F(GfxBar, RangeClampingAndLength) {
    Object* bar = make_bar(0, 0, 70, 1);
    struct Case {
        int32_t min, max, value;
        int32_t expected_value;
        int expected_lit;  // floor(70 * (value - min) / (max - min))
    };
    const Case cases[] = {
        {0, 100, 0, 0, 0},  {0, 100, 50, 50, 35}, {0, 100, 99, 99, 69}, {0, 100, 150, 100, 70},
        {0, 100, -5, 0, 0}, {-50, 50, 0, 0, 35},  {10, 13, 11, 11, 23}, {0, 3, 2, 2, 46},
    };
    for (const Case& c : cases) {
        bar_set_range(bar, c.min, c.max);
        bar_set_value(bar, c.value, false);
        EXPECT_EQ(bar_get_value(bar), c.expected_value);
        refresh();
        EXPECT_EQ(lit(0, 0, 71), c.expected_lit) << c.min << ".." << c.max << " = " << c.value;
    }
    // A narrower range clamps the value at once.
    bar_set_range(bar, 0, 100);
    bar_set_value(bar, 90, false);
    bar_set_range(bar, 0, 60);
    EXPECT_EQ(bar_get_value(bar), 60);
}

TEST_F(GfxBar, AnimatedValueMovesLinearlyInVirtualTime) {
    Object* bar = make_bar(0, 0, 70, 1);
    obj_set_style_anim_duration(bar, 320);
    refresh();
    bar_set_value(bar, 100, true);
    EXPECT_EQ(bar_get_value(bar), 100);  // the new value at once, the indicator follows
    for (int frame = 1; frame <= 20; ++frame) {
        advance(16);
        // value = round(100 * t / 320), length = floor(70 * value / 100)
        const int value = (100 * 16 * frame + 160) / 320;
        ASSERT_EQ(lit(0, 0, 71), 70 * value / 100) << "frame " << frame;
    }
    // Going back mid-way starts from the value shown, not from the old target.
    bar_set_value(bar, 0, true);
    advance(160);
    EXPECT_EQ(lit(0, 0, 71), 35);
    bar_set_value(bar, 30, false);  // an unanimated set stops the animation
    advance(320);
    EXPECT_EQ(lit(0, 0, 71), 21);
}

TEST_F(GfxBar, GoldenStyledBars) {
    // A trough with a gradient indicator (the front timer bar).
    Object* timer = bar_create(scr);
    obj_set_pos(timer, 1, 14);
    obj_set_size(timer, 70, 2);
    obj_set_style_bg_opa(timer, kOpaCover);
    obj_set_style_bg_color(timer, color_hex(0x333333));
    obj_set_style_bg_opa(timer, kOpaCover, kPartIndicator);
    obj_set_style_bg_color(timer, color_hex(0x104224), kPartIndicator);
    obj_set_style_bg_grad_color(timer, color_hex(0x16A34A), kPartIndicator);
    obj_set_style_bg_grad_dir(timer, GradDir::Horizontal, kPartIndicator);
    bar_set_value(timer, 60, false);
    // Rounded, translucent trough with a rounded indicator (the back progress bar).
    Object* progress = make_bar(2, 2, 40, 8);
    obj_set_style_bg_opa(progress, 51);
    obj_set_style_bg_color(progress, kColorWhite);
    obj_set_style_radius(progress, 3);
    obj_set_style_radius(progress, 3, kPartIndicator);
    bar_set_value(progress, 45, false);
    // A vertical bar with padding, filled from the bottom (the battery gauge).
    Object* battery = make_bar(50, 0, 8, 13);
    obj_set_style_border_width(battery, 1);
    obj_set_style_border_color(battery, color_hex(0xAAAAAA));
    obj_set_style_pad_top(battery, 3);
    obj_set_style_pad_bottom(battery, 2);
    obj_set_style_pad_left(battery, 2);
    obj_set_style_pad_right(battery, 2);
    bar_set_value(battery, 70, false);
    refresh();
    expect_golden(front, "front_bars");
}

}  // namespace
