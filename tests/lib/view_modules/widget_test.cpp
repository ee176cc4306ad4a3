// The widget base: input routing through a widget tree and the default scrolling.
#include <gtest/gtest.h>

#include <string>

#include "view_fixture.h"
#include "view_modules/widget.h"

namespace {

class WidgetTest : public ViewFixture {};

// Each widget records the events it saw in `trace` and consumes as its user data says.
std::string trace;

bool record_and_consume(Widget* widget, const InputEvent*) {
    gfx::Object* obj = widget_get_obj(widget);
    trace += static_cast<const char*>(gfx::obj_get_user_data(obj));
    return trace.back() >= 'A' && trace.back() <= 'Z';  // upper-case names consume
}

Widget* named(Widget* parent, const char* name) {
    Widget* widget = widget_alloc(parent);
    gfx::obj_set_user_data(widget_get_obj(widget), const_cast<char*>(name));
    widget_set_input_feed_callback(widget, record_and_consume);
    return widget;
}

TEST_F(WidgetTest, OwnCallbackFirstThenEveryChildUnlessHidden) {
    run_view([&](Screens& s) {
        InputEvent ok = key(InputKeyOk);
        // p: passes on; its children a (passes), B (consumes), c (passes, hidden), d (passes).
        Widget* p = named(s.back_root, "p");
        named(p, "a");
        named(p, "B");
        Widget* c = named(p, "c");
        Widget* d = named(p, "d");
        named(c, "x");
        widget_set_visible(c, false);
        EXPECT_FALSE(widget_is_visible(c));

        trace.clear();
        EXPECT_TRUE(widget_input(p, &ok));
        EXPECT_EQ(trace, "paBd");  // d still sees it after B consumed; c and x see nothing

        // A widget whose own callback consumes keeps the event from its children.
        Widget* q = named(s.back_root, "Q");
        named(q, "y");
        trace.clear();
        EXPECT_TRUE(widget_input(q, &ok));
        EXPECT_EQ(trace, "Q");

        // Nothing consumes: not taken (the scroll bar is off by default).
        widget_set_visible(c, true);
        widget_free(d);
        gfx::obj_set_user_data(widget_get_obj(p), const_cast<char*>("p"));
        trace.clear();
        Widget* lone = named(s.back_root, "l");
        EXPECT_FALSE(widget_input(lone, &ok));
        EXPECT_EQ(trace, "l");
    });
}

TEST_F(WidgetTest, UpAndDownShortsScrollAnEighthOfTheDisplayHeight) {
    run_view([&](Screens& s) {
        Widget* list = widget_alloc(s.back_root);
        widget_set_size(list, 100, 40);
        Widget* tall = widget_alloc(list);
        widget_set_size(tall, 100, 65);  // 25 pixels to scroll
        gfx::Object* obj = widget_get_obj(list);

        InputEvent down = key(InputKeyDown);
        EXPECT_FALSE(widget_input(list, &down));  // scroll bar off: no scrolling
        widget_set_scrollbar_mode(list, WidgetScrollBarModeAuto);

        struct Step {
            InputEvent event;
            bool consumed;
            int32_t scroll_y;
        };
        // The back display is 80 high: steps of 10, bounded by the content.
        const Step steps[] = {
            {key(InputKeyUp), true, 10},
            {key(InputKeyUp), true, 20},
            {key(InputKeyUp), true, 25},
            {key(InputKeyUp, InputTypeLong), false, 25},
            {key(InputKeyDown, InputTypeRepeat), false, 25},
            {key(InputKeyOk), false, 25},
            {key(InputKeyDown), true, 15},
            {key(InputKeyDown), true, 5},
            {key(InputKeyDown), true, 0},
        };
        for (const Step& step : steps) {
            EXPECT_EQ(widget_input(list, &step.event), step.consumed);
            EXPECT_EQ(gfx::obj_get_scroll_y(obj), step.scroll_y);
        }
    });
}

TEST_F(WidgetTest, StylingSetters) {
    run_view([&](Screens& s) {
        Widget* w = widget_alloc(s.back_root);
        EXPECT_EQ(widget_get_width(w), 160);  // 100 % of the screen
        EXPECT_EQ(gfx::obj_get_scrollbar_mode(widget_get_obj(w)), gfx::ScrollbarMode::Off);
        widget_set_background_color(w, Color{0x10, 0x20, 0x30}, 0.5f);
        EXPECT_EQ(gfx::obj_get_style_bg_opa(widget_get_obj(w)), 127);  // 127.5 truncated
        EXPECT_EQ(gfx::color_to_hex(gfx::obj_get_style_bg_color(widget_get_obj(w))), 0x302010u);
        widget_set_padding(w, 1, 2, 3, 4);
        widget_set_size(w, 20, 10);
        EXPECT_EQ(gfx::obj_get_content_width(widget_get_obj(w)), 17);
        EXPECT_EQ(gfx::obj_get_content_height(widget_get_obj(w)), 3);
    });
}

TEST_F(WidgetTest, OutOfRangeEnumerationsStopTheSystem) {
    EXPECT_DEATH(
        run_view([&](Screens& s) { widget_set_align(widget_alloc(s.back_root), AlignMax); }),
        "tamo_check failed");
    EXPECT_DEATH(run_view([&](Screens& s) {
                     widget_set_blend_mode(widget_alloc(s.back_root), WidgetBlendModesCount);
                 }),
                 "tamo_check failed");
}

}  // namespace
