// Focus groups: moving the focus with and without wrap, skipping disabled and hidden objects,
// edit mode, deletion of the focused object, and focus scrolling into view (animated, or at once
// when a ScrollBegin handler sets the time to 0).
#include "gfx/group.h"
#include "gfx/anim.h"
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

class GfxGroup : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        group = group_create();
        group_set_wrap(group, false);
        Object* scr = display_get_screen_active(back);
        obj_set_style_bg_opa(scr, kOpaCover);
        obj_set_style_bg_color(scr, kColorBlack);
        list = obj_create(scr);
        obj_set_size(list, 100, 80);
        obj_set_flex_flow(list, FlexFlow::Column);
        obj_set_style_pad_row(list, 2);
        obj_set_scroll_snap_y(list, ScrollSnap::Center);
        obj_set_scrollbar_mode(list, ScrollbarMode::Off);
        focused_style.set_bg_opa(kOpaCover);
        focused_style.set_bg_color(kColorWhite);
        focused_style.set_text_color(kColorBlack);
        item_style.set_text_color(color_hex(0xAAAAAA));
        item_style.set_pad_left(3);
        item_style.set_pad_right(3);
        item_style.set_radius(4);
        disabled_style.set_text_color(color_hex(0x444444));
        for (int i = 0; i < 8; ++i) {
            Object* item = label_create(list);
            label_set_text_fmt(item, "Item %d", i);
            obj_set_width(item, pct(100));
            obj_add_style(item, &item_style, kPartMain);
            obj_add_style(item, &focused_style, kStateFocused);
            obj_add_style(item, &disabled_style, kStateDisabled);
            obj_add_flag(item, kObjFlagScrollOnFocus);
            items.push_back(item);
        }
        obj_add_state(items[3], kStateDisabled);
        obj_add_flag(items[6], kObjFlagHidden);
        for (Object* item : items)
            group_add_obj(group, item);
    }
    void TearDown() override {
        group_delete(group);
        GfxTest::TearDown();
    }
    Group* group = nullptr;
    Object* list = nullptr;
    std::vector<Object*> items;
    Style item_style;
    Style focused_style;
    Style disabled_style;
};

// The indexes of the items in the group's focus order, visited by repeated moves.
std::vector<int> walk(Group* g, const std::vector<Object*>& items, bool forward, int moves) {
    std::vector<int> seen;
    for (int i = 0; i < moves; ++i) {
        if (!(forward ? group_focus_next(g) : group_focus_prev(g))) {
            seen.push_back(-1);
            continue;
        }
        seen.push_back(static_cast<int>(
            std::find(items.begin(), items.end(), group_get_focused(g)) - items.begin()));
    }
    return seen;
}

TEST_F(GfxGroup, NextAndPreviousSkipDisabledAndHiddenWithoutWrap) {
    EXPECT_EQ(group_get_focused(group), items[0]);  // the first object added
    EXPECT_TRUE(obj_has_state(items[0], kStateFocused));
    EXPECT_EQ(walk(group, items, true, 6), (std::vector<int>{1, 2, 4, 5, 7, -1}));
    EXPECT_EQ(group_get_focused(group), items[7]);
    EXPECT_EQ(walk(group, items, false, 6), (std::vector<int>{5, 4, 2, 1, 0, -1}));
    EXPECT_FALSE(obj_has_state(items[1], kStateFocused));
    group_set_wrap(group, true);
    EXPECT_EQ(walk(group, items, false, 2), (std::vector<int>{7, 5}));
    EXPECT_EQ(walk(group, items, true, 2), (std::vector<int>{7, 0}));
}

TEST_F(GfxGroup, EditModeEventsAndDeletion) {
    static std::vector<std::string> events;
    events.clear();
    const EventCallback record = [](Event& e) {
        events.push_back(std::string(e.code == EventCode::Focused ? "focus " : "defocus ") +
                         label_get_text(e.target));
    };
    for (Object* item : {items[0], items[1]}) {
        obj_add_event_cb(item, record, EventCode::Focused, nullptr);
        obj_add_event_cb(item, record, EventCode::Defocused, nullptr);
    }
    group_set_editing(group, true);
    EXPECT_TRUE(obj_has_state(items[0], kStateEdited));
    group_focus_next(group);
    EXPECT_FALSE(obj_has_state(items[0], kStateEdited | kStateFocused));
    EXPECT_TRUE(obj_has_state(items[1], kStateEdited | kStateFocused));
    group_set_editing(group, false);
    EXPECT_FALSE(obj_has_state(items[1], kStateEdited));
    EXPECT_EQ(events, (std::vector<std::string>{"defocus Item 0", "focus Item 1"}));
    // Deleting the focused object focuses the next one; the last one hands the focus back.
    obj_delete(items[1]);
    EXPECT_EQ(group_get_focused(group), items[2]);
    EXPECT_EQ(group_get_obj_count(group), 7u);
    group_focus_obj(items[7]);
    obj_delete(items[7]);
    EXPECT_EQ(group_get_focused(group), items[5]);
    // Deleting the whole list leaves an empty group without focus.
    obj_delete(list);
    EXPECT_EQ(group_get_obj_count(group), 0u);
    EXPECT_EQ(group_get_focused(group), nullptr);
}

TEST_F(GfxGroup, FocusScrollsIntoViewAnimatedOrAtOnce) {
    // The first item got the focus when it was added, and the list glided to centre it
    // ((0 + 9 - 79) / 2, rounded down).
    for (int i = 0; i < 14; ++i)
        advance(16);
    const Coord start = obj_get_scroll_y(list);
    EXPECT_EQ(start, -35);
    group_focus_obj(items[7]);  // centred as well: the list scrolls down, animated
    EXPECT_EQ(obj_get_scroll_y(list), start);
    advance(96);
    const Coord mid = obj_get_scroll_y(list);
    for (int i = 0; i < 8; ++i)
        advance(16);
    const Coord end = obj_get_scroll_y(list);
    EXPECT_GT(mid, start);
    EXPECT_LT(mid, end);
    // Item 7 (y 72..81 in the list's content: the hidden item 6 takes no room) centred in 80
    // rows: (72 + 81 - 79) / 2.
    EXPECT_EQ(end, 37);
    EXPECT_EQ(anim_count_running(), 0u);
    refresh();
    expect_golden(back, "back_focus_group");

    // A ScrollBegin handler that sets the time to 0 makes the move instant.
    obj_add_event_cb(
        list, [](Event& e) { static_cast<Anim*>(e.param)->duration = 0; }, EventCode::ScrollBegin,
        nullptr);
    group_focus_obj(items[0]);
    EXPECT_EQ(obj_get_scroll_y(list), -35);  // snapped to the centre as well
    EXPECT_EQ(anim_count_running(), 0u);
}

}  // namespace
