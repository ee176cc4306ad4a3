// The object tree: classes and their hooks, deletion, child order, flags, events and themes.
#include <string>

#include "gfx/image.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// Hooks and the delete handler append here in the order they run, so the tests can compare both
// which hooks ran and in what order; SetUp clears it so each test sees only its own entries.
std::vector<std::string> calls;

// Setting create_instance to instance_factory<Counter> makes the class allocate this larger type,
// so derived_ctor can cast the new Object to Counter and set value to 7, which the first test
// reads back through obj_cast.
struct Counter : Object {
    int value = 0;
};

void base_ctor(const ObjectClass*, Object*) {
    calls.push_back("base ctor");
}
void base_dtor(const ObjectClass*, Object*) {
    calls.push_back("base dtor");
}
void derived_ctor(const ObjectClass*, Object* o) {
    calls.push_back("derived ctor");
    static_cast<Counter*>(o)->value = 7;
}
void derived_dtor(const ObjectClass*, Object*) {
    calls.push_back("derived dtor");
}
// Records the Delete event and then forwards every event to obj_event_base, so the default
// handling still runs; the first test expects this entry before either destructor.
void derived_event(const ObjectClass* cls, Event& e) {
    if (e.code == EventCode::Delete) calls.push_back("delete event");
    obj_event_base(cls, e);
}

// The base chain runs derived_class -> base_class -> obj_class; obj_is_kind_of walks this chain,
// while obj_has_class matches only the exact class, as the first test checks.
const ObjectClass base_class = {.name = "base",
                                .base = &obj_class,
                                .create_instance = &instance_factory<Object>,
                                .constructor = base_ctor,
                                .destructor = base_dtor};
const ObjectClass derived_class = {.name = "derived",
                                   .base = &base_class,
                                   .create_instance = &instance_factory<Counter>,
                                   .constructor = derived_ctor,
                                   .destructor = derived_dtor,
                                   .event = derived_event};

class GfxObject : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        // Cleared after GfxTest::SetUp, so no hook call made while the fixture was being built is
        // left in the log.
        calls.clear();
        scr = display_get_screen_active(front);
    }
    Object* scr = nullptr;
};

TEST_F(GfxObject, ConstructorsRunFromTheBaseDestructorsFromTheClass) {
    Object* o = obj_class_create(derived_class, scr);
    EXPECT_EQ(calls, (std::vector<std::string>{"base ctor", "derived ctor"}));
    EXPECT_EQ(obj_cast<Counter>(o, derived_class)->value, 7);
    EXPECT_TRUE(obj_is_kind_of(o, base_class));
    EXPECT_TRUE(obj_is_kind_of(o, obj_class));
    EXPECT_FALSE(obj_has_class(o, base_class));
    EXPECT_TRUE(obj_has_class(o, derived_class));
    // Cleared so that the creation entries do not appear in the expected deletion sequence.
    calls.clear();
    obj_delete(o);
    // Teardown runs the reverse of construction: the Delete event first, then the derived
    // destructor, then the base one.
    EXPECT_EQ(calls, (std::vector<std::string>{"delete event", "derived dtor", "base dtor"}));
}

TEST_F(GfxObject, DeletingDeletesTheSubtreeAndNotifiesEachObject) {
    Object* parent = obj_class_create(derived_class, scr);
    // Builds a three-level chain parent -> child -> grandchild, each of derived_class.
    Object* child = obj_class_create(derived_class, parent);
    obj_class_create(derived_class, child);
    int deleted = 0;
    // Only parent and child get a Delete callback, so deleted ends at 2, while the destructor
    // count of 3 shows the grandchild was removed too.
    for (Object* o : {parent, child}) {
        // A captureless lambda cannot reach deleted directly, so the counter's address travels as
        // user_data and comes back in e.user_data.
        obj_add_event_cb(
            o, [](Event& e) { ++*static_cast<int*>(e.user_data); }, EventCode::Delete, &deleted);
    }
    calls.clear();
    obj_delete(parent);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "derived dtor"), 3);
    // The parent was the screen's only child, so deleting it leaves the screen empty.
    EXPECT_EQ(obj_get_child_count(scr), 0u);
}

TEST_F(GfxObject, ChildOrder) {
    Object* a = obj_create(scr);
    Object* b = obj_create(scr);
    Object* c = obj_create(scr);
    EXPECT_EQ(obj_get_child(scr, 0), a);
    // A negative index counts from the end, so -1 is the last child; index 3 is one past the three
    // children and yields nullptr.
    EXPECT_EQ(obj_get_child(scr, -1), c);
    EXPECT_EQ(obj_get_child(scr, 3), nullptr);
    // Trace of the order: a,b,c becomes c,a,b here; moving a to the foreground gives c,b,a; moving
    // b to the background gives b,c,a; adding holder gives b,c,a,holder; reparenting a leaves
    // b,c,holder, hence the count of 3.
    obj_move_to_index(c, 0);
    EXPECT_EQ(obj_get_index(c), 0);
    EXPECT_EQ(obj_get_index(a), 1);
    obj_move_foreground(a);
    EXPECT_EQ(obj_get_child(scr, -1), a);
    obj_move_background(b);
    EXPECT_EQ(obj_get_child(scr, 0), b);
    Object* holder = obj_create(scr);
    obj_set_parent(a, holder);
    EXPECT_EQ(obj_get_parent(a), holder);
    EXPECT_EQ(obj_get_child_count(scr), 3u);
    // obj_clean removes every child but keeps the screen itself.
    obj_clean(scr);
    EXPECT_EQ(obj_get_child_count(scr), 0u);
}

TEST_F(GfxObject, FlagsStatesAndUserData) {
    Object* o = obj_create(scr);
    // A plain object starts scrollable, while the display's top layer does not.
    EXPECT_TRUE(obj_has_flag(o, kObjFlagScrollable));
    EXPECT_FALSE(obj_has_flag(display_get_layer_top(front), kObjFlagScrollable));
    obj_add_flag(o, kObjFlagHidden | kObjFlagIgnoreLayout);
    EXPECT_TRUE(obj_has_flag(o, kObjFlagHidden));
    // The new child has no Hidden flag of its own, yet it is not visible because its parent is
    // hidden.
    EXPECT_FALSE(obj_is_visible(obj_create(o)));
    obj_remove_flag(o, kObjFlagHidden);
    EXPECT_TRUE(obj_is_visible(o));
    // States combine as bits: after focused is removed, exactly the edited bit remains.
    obj_add_state(o, kStateFocused | kStateEdited);
    EXPECT_TRUE(obj_has_state(o, kStateFocused));
    obj_remove_state(o, kStateFocused);
    EXPECT_EQ(obj_get_state(o), kStateEdited);
    int data = 0;
    obj_set_user_data(o, &data);
    EXPECT_EQ(obj_get_user_data(o), &data);
}

TEST_F(GfxObject, EventsReachHandlersOfTheirCode) {
    Object* o = obj_create(scr);
    std::vector<EventCode> seen;
    const EventCallback record = [](Event& e) {
        static_cast<std::vector<EventCode>*>(e.user_data)->push_back(e.code);
    };
    // Only SizeChanged reaches this handler: the first resize counts, setting the same 10 x 4
    // again does not, the move does not, and the percentage width does, which gives two entries.
    obj_add_event_cb(o, record, EventCode::SizeChanged, &seen);
    obj_set_size(o, 10, 4);
    refresh();
    obj_set_size(o, 10, 4);
    obj_set_pos(o, 3, 3);  // a move is no size change
    refresh();
    obj_set_width(o, pct(50));
    refresh();
    EXPECT_EQ(seen, (std::vector<EventCode>{EventCode::SizeChanged, EventCode::SizeChanged}));
    // 50 percent of the 72-pixel-wide front screen gives 36.
    EXPECT_EQ(obj_get_width(o), 36);
    // Removal matches on user_data as well as the callback, so nullptr finds nothing and &seen
    // removes the handler; after that the width change adds no entry.
    EXPECT_FALSE(obj_remove_event_cb(o, record, nullptr));
    EXPECT_TRUE(obj_remove_event_cb(o, record, &seen));
    obj_set_width(o, 5);
    refresh();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(GfxObject, ThemeStylesObjectsByExactClassOnCreation) {
    // Theme must stay the first member: apply receives a Theme* and casts it back to MyTheme* to
    // reach the two styles.
    struct MyTheme {
        Theme base;
        Style plain;
        Style label;
    };
    // Static storage gives the theme a lifetime beyond the test body, since the display is given
    // its address.
    static MyTheme theme;
    theme.plain.set_bg_opa(kOpaCover);
    theme.label.set_text_color(kColorWhite);
    theme.base.apply = [](Theme* th, Object* o) {
        auto* t = reinterpret_cast<MyTheme*>(th);
        // obj_has_class tests the exact class, so a label gets only the label style and an image
        // gets neither, which the expectations below confirm.
        if (obj_has_class(o, obj_class)) obj_add_style(o, &t->plain, 0);
        if (obj_has_class(o, label_class)) obj_add_style(o, &t->label, 0);
    };
    display_set_theme(front, &theme.base);
    EXPECT_EQ(obj_get_style_bg_opa(scr), kOpaCover);  // applied to the active screen when set
    EXPECT_EQ(obj_get_style_bg_opa(display_get_layer_top(front)), kOpaTransparent);
    Object* plain = obj_create(scr);
    Object* label = label_create(scr);
    Object* image = image_create(scr);
    EXPECT_EQ(obj_get_style_bg_opa(plain), kOpaCover);
    EXPECT_EQ(obj_get_style_bg_opa(label), kOpaTransparent);  // a label is not a plain object
    EXPECT_EQ(obj_get_style_text_color(label), kColorWhite);
    EXPECT_EQ(obj_get_style_bg_opa(image), kOpaTransparent);
    // Objects on the other display are not styled by this theme.
    EXPECT_EQ(obj_get_style_bg_opa(obj_create(display_get_screen_active(back))), kOpaTransparent);
}

TEST_F(GfxObject, ScreensAndLayers) {
    // With a null parent the new object is a screen of the default display, which is front, and it
    // has no parent.
    Object* other = obj_create(nullptr);  // a screen of the default display (front)
    EXPECT_EQ(obj_get_display(other), front);
    EXPECT_EQ(obj_get_parent(other), nullptr);
    Object* red = obj_create(other);
    obj_set_size(red, 4, 4);
    obj_set_style_bg_opa(red, kOpaCover);
    obj_set_style_bg_color(red, color_hex(0xFF0000));
    display_load_screen(other);
    EXPECT_EQ(display_get_screen_active(front), other);
    // Once another screen is loaded the old one may be deleted; deleting the shown screen is
    // fatal, as the death test shows.
    obj_delete(scr);  // no longer shown
    refresh();
    // The 4 x 4 red box sits at the origin of the newly loaded screen, so pixel (0, 0) is red.
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0xFF0000u);
}

using GfxObjectDeathTest = GfxObject;

TEST_F(GfxObjectDeathTest, MisuseStopsTheSystem) {
    // The threadsafe style runs each death statement in a freshly re-executed process, and each
    // EXPECT_DEATH matches the given text against the child's error output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(obj_delete(scr), "shown screen or layer");
    EXPECT_DEATH(obj_delete(display_get_layer_sys(front)), "shown screen or layer");
    // A plain object is not a label, so the label setter stops on the class check.
    EXPECT_DEATH(label_set_text(obj_create(scr), "x"), "wrong class");
    EXPECT_DEATH(label_set_text(label_create(scr), nullptr), "null label text");
    // A screen has no parent, and an object cannot be moved under a parent on another display.
    EXPECT_DEATH(obj_set_parent(scr, obj_create(scr)), "screen cannot get a parent");
    EXPECT_DEATH(obj_set_parent(obj_create(scr), obj_create(display_get_screen_active(back))),
                 "another display");
}

TEST_F(GfxObject, ScrollbarOfAScrolledObject) {
    Object* screen = display_get_screen_active(back);
    obj_set_style_bg_opa(screen, kOpaCover);
    obj_set_style_bg_color(screen, kColorBlack);
    // Eight column items 10 pixels high make 80 pixels of content in a 40-pixel list, so it can
    // scroll by 40.
    Object* list = obj_create(screen);
    obj_set_size(list, 60, 40);
    obj_set_flex_flow(list, FlexFlow::Column);
    // The scrollbar part gets its own 3-pixel width and white background, which sets it apart from
    // the black screen in the pixel checks.
    obj_set_style_width(list, 3, kPartScrollbar);
    obj_set_style_bg_opa(list, kOpaCover, kPartScrollbar);
    obj_set_style_bg_color(list, kColorWhite, kPartScrollbar);
    for (int i = 0; i < 8; ++i) {
        Object* item = obj_create(list);
        obj_set_size(item, 40, 10);
        obj_set_style_border_width(item, 1);
        obj_set_style_border_color(item, color_hex(0x808080));
    }
    // Scrolling by 20 of 40 places the 20-pixel bar (40 * 40 / 80) at 20 / 40 of the remaining 20
    // pixels, so it covers rows 10 to 29.
    obj_scroll_by_bounded(list, 0, -20);
    refresh();
    // 80 pixels of content in a 40-pixel box, scrolled halfway: a 20-pixel bar in the middle.
    EXPECT_EQ(gfx_test::lum_at(back, 58, 9), 0);
    EXPECT_EQ(gfx_test::lum_at(back, 58, 10), 255);
    EXPECT_EQ(gfx_test::lum_at(back, 58, 29), 255);
    EXPECT_EQ(gfx_test::lum_at(back, 58, 30), 0);
    // Column 56 lies left of the 3-pixel bar at the right edge, and beyond the 40-pixel-wide
    // items, so it stays black.
    EXPECT_EQ(gfx_test::lum_at(back, 56, 10), 0);
    obj_set_scrollbar_mode(list, ScrollbarMode::Off);
    refresh();
    // With the scrollbar mode off, the same pixel shows the black background.
    EXPECT_EQ(gfx_test::lum_at(back, 58, 10), 0);
}

}  // namespace
