// Displays: refresh runs, redraw areas, flushing and layers.
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// The flush callbacks are captureless lambdas, so what they record must live in static storage
// like this.
std::vector<bool>& flush_last_seen() {
    static std::vector<bool> seen;
    return seen;
}

class GfxRefresh : public GfxTest {
  protected:
    // Makes the active screen opaque black, so untouched pixels read as 0 in the checks.
    Object* screen(Display* disp) {
        Object* scr = display_get_screen_active(disp);
        obj_set_style_bg_color(scr, kColorBlack);
        obj_set_style_bg_opa(scr, kOpaCover);
        return scr;
    }
    // Keeps only the flushes of one display from the fixture's shared record, in the order they
    // happened.
    std::vector<Area> flushed(Display* disp) {
        std::vector<Area> out;
        for (const auto& f : flushes) {
            if (f.display == disp) out.push_back(f.area);
        }
        return out;
    }
};

TEST_F(GfxRefresh, FirstRefreshDrawsEverythingThenNothingUntilAChange) {
    screen(front);
    advance(kRefreshPeriodMs);
    // Areas are inclusive: the first run flushes all of front, 72 x 16, and all of back, 160 x 80.
    EXPECT_EQ(flushed(front), (std::vector<Area>{{0, 0, 71, 15}}));
    EXPECT_EQ(flushed(back), (std::vector<Area>{{0, 0, 159, 79}}));
    EXPECT_EQ(gfx_test::rgb_at(front, 5, 5), 0u);  // cleared before drawing
    flushes.clear();
    // Nothing changed since the last run, so nothing is flushed.
    refresh();
    EXPECT_TRUE(flushes.empty());
}

TEST_F(GfxRefresh, RefreshTimerRunsEvery16Ms) {
    refresh();
    Object* box = obj_create(screen(front));
    obj_set_size(box, 2, 2);
    flushes.clear();
    // One millisecond short of the refresh period nothing is flushed; the millisecond that
    // completes it produces one flush of the new box.
    advance(kRefreshPeriodMs - 1);
    EXPECT_TRUE(flushes.empty());
    advance(1);
    EXPECT_EQ(flushed(front).size(), 1u);
}

TEST_F(GfxRefresh, ChangingOneLabelRedrawsAndFlushesOnlyItsArea) {
    Object* scr = screen(front);
    Object* a = label_create(scr);
    Object* b = label_create(scr);
    for (Object* l : {a, b}) {
        obj_set_style_text_font(l, &font_ark_numerals_regular_10);
        obj_set_style_text_color(l, kColorWhite);
        label_set_text(l, "12:00");
    }
    obj_set_pos(b, 40, 5);
    refresh();
    // A copy of the front buffer, to find which pixels the text change touches.
    const std::vector<uint8_t> before = front_buf;
    flushes.clear();
    label_set_text(b, "12:01");
    refresh();
    ASSERT_EQ(flushed(front), (std::vector<Area>{obj_get_coords(b)}));
    EXPECT_EQ(obj_get_coords(b), (Area{40, 5, 67, 11}));
    EXPECT_TRUE(flushed(back).empty());
    // Outside the label nothing changed; inside, the last digit did.
    size_t changed = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 72; ++x) {
            // The row stride is 72 pixels of 3 bytes, and i indexes the first byte of each pixel.
            const size_t i = static_cast<size_t>((y * 72 + x) * 3);
            if (before[i] != front_buf[i]) {
                ++changed;
                EXPECT_TRUE(obj_get_coords(b).contains(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(changed, 0u);
    // A shorter text shrinks the label: its old area is redrawn as well.
    flushes.clear();
    label_set_text(b, "1");
    refresh();
    ASSERT_EQ(flushed(front).size(), 1u);
    // The new one-character area lies inside the old one, so the flushed area is the old 40..67 by
    // 5..11 and the erased digit at (60, 8) turns black.
    EXPECT_EQ(flushed(front)[0], (Area{40, 5, 67, 11}));
    EXPECT_EQ(gfx_test::rgb_at(front, 60, 8), 0u);
}

TEST_F(GfxRefresh, SeparateAreasAreFlushedOneByOneAndMergedWhenCheap) {
    Object* scr = screen(back);
    Object* left = obj_create(scr);
    obj_set_size(left, 4, 4);
    Object* right = obj_create(scr);
    obj_set_size(right, 4, 4);
    obj_set_pos(right, 150, 70);
    Object* near = obj_create(scr);
    obj_set_size(near, 4, 4);
    obj_set_pos(near, 4, 0);
    refresh();
    flushes.clear();
    // The callback calls display_flush_ready at once; without it the next area would wait, as the
    // following test shows.
    display_set_flush_cb(back, [](Display* d, const Area& area, uint8_t*) {
        flushes.push_back({d, area});
        flush_last_seen().push_back(display_flush_is_last(d));
        display_flush_ready(d);
    });
    flush_last_seen().clear();
    for (Object* o : {left, right, near})
        obj_set_style_bg_opa(o, kOpaCover);
    refresh();
    // left and near touch: one area of 8 x 4; right stays apart.
    EXPECT_EQ(flushed(back), (std::vector<Area>{{0, 0, 7, 3}, {150, 70, 153, 73}}));
    // display_flush_is_last is false for the first of the two areas and true for the second.
    EXPECT_EQ(flush_last_seen(), (std::vector<bool>{false, true}));
}

TEST_F(GfxRefresh, AreasWaitWhileTheFlushIsNotReady) {
    refresh();
    // Static so the captureless callback can read it; while it is false the callback never reports
    // the flush as done.
    static bool ready_now = false;
    display_set_flush_cb(front, [](Display* d, const Area& area, uint8_t*) {
        flushes.push_back({d, area});
        if (ready_now) display_flush_ready(d);
    });
    Object* scr = screen(front);
    Object* a = obj_create(scr);
    obj_set_size(a, 2, 2);
    Object* b = obj_create(scr);
    obj_set_size(b, 2, 2);
    obj_set_pos(b, 60, 10);
    flushes.clear();
    refresh();
    ASSERT_EQ(flushed(front).size(), 1u);  // the screen's style change redrew the whole display
    screen(front);
    obj_set_style_bg_opa(a, kOpaCover);
    obj_set_style_bg_opa(b, kOpaCover);
    refresh();
    // The earlier full-screen flush was never reported ready, so both new areas wait and no flush
    // is added.
    EXPECT_EQ(flushed(front).size(), 1u);  // still waiting for the first flush
    ready_now = true;
    display_flush_ready(front);
    refresh();
    // The manual ready lets the refresh send the two waiting 2 x 2 areas after the earlier
    // full-screen flush.
    EXPECT_EQ(flushed(front), (std::vector<Area>{{0, 0, 71, 15}, {0, 0, 1, 1}, {60, 10, 61, 11}}));
}

TEST_F(GfxRefresh, LayersAreDrawnBottomScreenTopSystem) {
    Object* bottom = display_get_layer_bottom(front);
    Object* scr = display_get_screen_active(front);
    Object* top = display_get_layer_top(front);
    Object* sys = display_get_layer_sys(front);
    const uint32_t colors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    Object* layers[] = {bottom, scr, top, sys};
    for (int i = 0; i < 4; ++i) {
        Object* o = obj_create(layers[i]);
        // Widths shrink up the stack, 16, 12, 8 and 4, so each layer shows in its own band: x = 0
        // is the system layer, 5 the top layer, 9 the screen, 13 the bottom layer and 17 none of
        // them.
        obj_set_size(o, 4 + 4 * (3 - i), 4);
        obj_set_style_bg_opa(o, kOpaCover);
        obj_set_style_bg_color(o, color_hex(colors[i]));
    }
    refresh();
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(gfx_test::rgb_at(front, 5, 0), 0x0000FFu);
    EXPECT_EQ(gfx_test::rgb_at(front, 9, 0), 0x00FF00u);
    EXPECT_EQ(gfx_test::rgb_at(front, 13, 0), 0xFF0000u);
    EXPECT_EQ(gfx_test::rgb_at(front, 17, 0), 0u);
}

TEST_F(GfxRefresh, RefreshReadyFiresOnEveryRunAndHiddenObjectsRedraw) {
    int ready = 0;
    const EventCallback count = [](Event& e) { ++*static_cast<int*>(e.user_data); };
    display_add_event_cb(front, count, EventCode::RefreshReady, &ready);
    refresh();
    // One refresh() of the fixture produces 8 RefreshReady events.
    EXPECT_EQ(ready, 8);
    Object* o = obj_create(screen(front));
    obj_set_size(o, 3, 3);
    obj_set_pos(o, 10, 10);
    obj_set_style_bg_opa(o, kOpaCover);
    refresh();
    EXPECT_EQ(gfx_test::rgb_at(front, 10, 10), 0xFFFFFFu);
    flushes.clear();
    obj_add_flag(o, kObjFlagHidden);
    refresh();
    // Hiding the object redraws its 3 x 3 area, which becomes the black screen again.
    EXPECT_EQ(flushed(front), (std::vector<Area>{{10, 10, 12, 12}}));
    EXPECT_EQ(gfx_test::rgb_at(front, 10, 10), 0u);
    flushes.clear();
    obj_delete(o);
    refresh();
    EXPECT_TRUE(flushed(front).empty());  // a hidden object leaves nothing to redraw
    EXPECT_TRUE(display_remove_event_cb(front, count, &ready));
    refresh();
    // The counted calls are those before the removal, at 8 events each; the call after removal
    // adds none.
    EXPECT_EQ(ready, 32);  // four refresh() calls of 8 runs before the removal
}

}  // namespace
