// The canvas module: pixels, Bresenham lines with both ends, rectangles only inside a drawing
// pass, and the fill.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "gfx/canvas.h"
#include "view_fixture.h"
#include "view_modules/canvas.h"

namespace {

class CanvasTest : public ViewFixture {
  protected:
    // Reads the pixel from the gfx canvas that is child 0 of the widget's object, as a hex colour.
    static uint32_t px(Canvas* canvas, int x, int y) {
        gfx::Object* inner = gfx::obj_get_child(widget_get_obj(canvas_get_base(canvas)), 0);
        return gfx::color_to_hex(gfx::canvas_get_px(inner, x, y).color);
    }
};

// Components are written in the reverse order of the hex value: {0, 0, 255} reads back as 0xFF0000
// and {255, 0, 0} as 0x0000FF.
constexpr Color kRed{0, 0, 255};
constexpr Color kBlue{255, 0, 0};

TEST_F(CanvasTest, PixelsLinesRectanglesAndFill) {
    run_view([&](Screens& s) {
        // An 8 x 6 canvas: valid x is 0..7 and valid y is 0..5.
        Canvas* canvas = canvas_alloc(s.front_root, 8, 6);
        EXPECT_EQ(widget_get_width(canvas_get_base(canvas)), 8);
        EXPECT_EQ(widget_get_height(canvas_get_base(canvas)), 6);

        canvas_draw_pixel(canvas, 7, 5, kBlue);
        // x = 8 equals the width, so nothing is drawn.
        canvas_draw_pixel(canvas, 8, 0, kBlue);  // outside: ignored
        EXPECT_EQ(px(canvas, 7, 5), 0x0000FFu);

        canvas_set_line_color(canvas, kRed, 1.0f);
        // From (0,0) to (5,2): dx 5, dy 2. y steps up at x = 2 and at x = 4, and both end points
        // are drawn, as the set below lists.
        canvas_draw_line(canvas, 0, 0, 5, 2);
        const std::set<std::pair<int, int>> line = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
        // Every pixel of the 6 x 3 box is checked, so a stray pixel beside the line also fails.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(px(canvas, x, y), line.count({x, y}) ? 0xFF0000u : 0u) << x << "," << y;

        canvas_clear(canvas);
        canvas_set_fill_color(canvas, kBlue, 1.0f);
        canvas_draw_begin(canvas);
        // Drawing happens only inside a pass. Nested begins must balance with ends, and pixels are
        // read after the outer end.
        canvas_draw_begin(canvas);  // nested
        // The border takes the line colour set before canvas_clear, so that colour survives the
        // clear. The inside takes the fill colour because the last argument is true.
        canvas_draw_rect(canvas, 1, 1, 4, 3, true);
        canvas_draw_end(canvas);
        canvas_draw_end(canvas);
        EXPECT_EQ(px(canvas, 1, 1), 0xFF0000u);  // border
        EXPECT_EQ(px(canvas, 4, 3), 0xFF0000u);
        EXPECT_EQ(px(canvas, 2, 2), 0x0000FFu);  // inside
        EXPECT_EQ(px(canvas, 5, 2), 0u);         // outside

        canvas_set_fill_color(canvas, Color{0, 255, 0}, 1.0f);
        // The fill paints the whole canvas, checked at two opposite corners.
        canvas_fill(canvas);
        EXPECT_EQ(px(canvas, 0, 0), 0x00FF00u);
        EXPECT_EQ(px(canvas, 7, 5), 0x00FF00u);
    });
    // A rectangle outside any draw_begin/draw_end pass stops the system.
    EXPECT_DEATH(run_view([&](Screens& s) {
                     canvas_draw_rect(canvas_alloc(s.front_root, 4, 4), 0, 0, 2, 2, false);
                 }),
                 "tamo_check failed");
    // A canvas with zero width stops the system.
    EXPECT_DEATH(run_view([&](Screens& s) { canvas_alloc(s.front_root, 0, 4); }),
                 "tamo_check failed");
}

}  // namespace
