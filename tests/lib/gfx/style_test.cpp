// Style resolution: precedence, states, parts, inheritance, defaults and change reports.
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// Each test gets a fresh plain object on the front display's active screen.
class GfxStyle : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        obj = obj_create(display_get_screen_active(front));
    }
    Object* obj = nullptr;
};

TEST_F(GfxStyle, LaterStylesWinAndLocalPropertiesWinOverAll) {
    Style a;
    Style b;
    a.set_bg_color(color_hex(0x111111));
    b.set_bg_color(color_hex(0x222222));
    obj_add_style(obj, &a, 0);
    obj_add_style(obj, &b, 0);
    EXPECT_EQ(obj_get_style_bg_color(obj), color_hex(0x222222));
    obj_set_style_bg_color(obj, color_hex(0x333333));
    EXPECT_EQ(obj_get_style_bg_color(obj), color_hex(0x333333));
    // A style added after a local property still loses to it.
    Style c;
    c.set_bg_color(color_hex(0x444444));
    obj_add_style(obj, &c, 0);
    EXPECT_EQ(obj_get_style_bg_color(obj), color_hex(0x333333));
    // Removal reports true. Style `c`, the last one added, then decides the colour.
    EXPECT_TRUE(obj_remove_local_style_prop(obj, StyleProp::BgColor, 0));
    EXPECT_EQ(obj_get_style_bg_color(obj), color_hex(0x444444));
    EXPECT_TRUE(obj_remove_style(obj, &c, 0));
    // A style that was already removed is not found again, so the call reports false.
    EXPECT_FALSE(obj_remove_style(obj, &c, 0));
    // With `c` gone, `b` is again the last style added.
    EXPECT_EQ(obj_get_style_bg_color(obj), color_hex(0x222222));
}

TEST_F(GfxStyle, StateStylesApplyOnlyWhenAllTheirStatesAreSet) {
    Style normal;
    Style focused;
    Style edited_focused;
    Style disabled;
    normal.set_text_color(color_hex(0xAAAAAA));
    focused.set_text_color(color_hex(0xFFFFFF));
    edited_focused.set_text_color(color_hex(0x00FF00));
    disabled.set_text_color(color_hex(0x444444));
    // Added in an order where insertion order alone would pick the wrong one.
    obj_add_style(obj, &disabled, kStateDisabled);
    obj_add_style(obj, &edited_focused, kStateEdited | kStateFocused);
    obj_add_style(obj, &focused, kStateFocused);
    obj_add_style(obj, &normal, kStateDefault);
    // With no state bits set, only the kStateDefault style matches.
    EXPECT_EQ(obj_get_style_text_color(obj), color_hex(0xAAAAAA));
    obj_add_state(obj, kStateFocused);
    EXPECT_EQ(obj_get_style_text_color(obj), color_hex(0xFFFFFF));
    obj_add_state(obj, kStateEdited);
    // The edited-and-focused style needs both bits. Now that both are set, it beats the focused
    // style.
    EXPECT_EQ(obj_get_style_text_color(obj), color_hex(0x00FF00));
    obj_remove_state(obj, kStateFocused);
    // With only Edited left, neither focused style matches, so the normal colour comes back.
    EXPECT_EQ(obj_get_style_text_color(obj), color_hex(0xAAAAAA));
    obj_add_state(obj, kStateDisabled | kStateFocused);
    // Disabled and edited-and-focused both match here. Disabled was added first and still wins, so
    // insertion order is not what decides.
    EXPECT_EQ(obj_get_style_text_color(obj), color_hex(0x444444));  // highest state value
}

TEST_F(GfxStyle, PartsAreSeparate) {
    Style bar;
    bar.set_bg_color(color_hex(0xFF0000));
    // One selector value carries both the part and the state bits.
    obj_add_style(obj, &bar, kPartIndicator | kStateFocused);
    obj_set_style_width(obj, 3, kPartScrollbar);
    // While Focused is unset the indicator style does not apply. The indicator then shows the
    // white default.
    EXPECT_EQ(obj_get_style_bg_color(obj, kPartIndicator), kColorWhite);
    obj_add_state(obj, kStateFocused);
    EXPECT_EQ(obj_get_style_bg_color(obj, kPartIndicator), color_hex(0xFF0000));
    EXPECT_EQ(obj_get_style_bg_color(obj, kPartMain), kColorWhite);
    EXPECT_EQ(obj_get_style_width(obj, kPartScrollbar), 3);
    // The width set for the scrollbar part does not reach the main part, which keeps the
    // kSizeContent default.
    EXPECT_EQ(obj_get_style_width(obj, kPartMain), kSizeContent);
}

TEST_F(GfxStyle, TextPropertiesInheritFromTheParentOthersDoNot) {
    obj_set_style_text_color(obj, color_hex(0x123456));
    obj_set_style_text_font(obj, &font_tiny_6);
    obj_set_style_bg_color(obj, color_hex(0x654321));
    // The values are inherited across two levels, through a plain child into a label.
    Object* child = obj_create(obj);
    Object* grandchild = label_create(child);
    EXPECT_EQ(obj_get_style_text_color(grandchild), color_hex(0x123456));
    EXPECT_EQ(obj_get_style_text_font(grandchild), &font_tiny_6);
    // The background colour is not inherited, so the grandchild has the white default.
    EXPECT_EQ(obj_get_style_bg_color(grandchild), kColorWhite);
    // Parts other than main inherit from the parent's main part.
    EXPECT_EQ(obj_get_style_text_color(grandchild, kPartScrollbar), color_hex(0x123456));
}

TEST_F(GfxStyle, Defaults) {
    struct Case {
        StyleProp prop;
        int32_t value;
    };
    // These are the values read back through `.num` when nothing sets the property.
    const Case cases[] = {
        {StyleProp::BgOpa, 0},
        {StyleProp::BgColor, 0xFFFFFF},
        {StyleProp::TextColor, 0},
        {StyleProp::Opa, 255},
        {StyleProp::BorderOpa, 255},
        {StyleProp::ImageOpa, 255},
        {StyleProp::ImageRecolorOpa, 0},
        {StyleProp::MaxWidth, kCoordMax},
        {StyleProp::PadLeft, 0},
        {StyleProp::Radius, 0},
        {StyleProp::Width, kSizeContent},
    };
    for (const auto& c : cases) {
        // On failure the property's number is printed.
        EXPECT_EQ(obj_get_style_prop(obj, kPartMain, c.prop).num, c.value)
            << static_cast<int>(c.prop);
    }
    // Without a theme the default font is the library's default font.
    EXPECT_EQ(obj_get_style_text_font(obj), font_default());
}

TEST_F(GfxStyle, ClassDefaultSizeAndThemeFont) {
    // `wide` sets only a default width. `wider` derives from it and sets only a default height.
    // The object gets both defaults through the base chain.
    static const ObjectClass wide = {.name = "wide",
                                     .base = &obj_class,
                                     .create_instance = &instance_factory<Object>,
                                     .width_def = pct(100)};
    static const ObjectClass wider = {.name = "wider",
                                      .base = &wide,
                                      .create_instance = &instance_factory<Object>,
                                      .height_def = 7};
    Object* o = obj_class_create(wider, obj);
    EXPECT_EQ(obj_get_style_width(o), pct(100));
    EXPECT_EQ(obj_get_style_height(o), 7);
    Theme theme;
    // The theme applies nothing itself; only its normal font is used.
    theme.apply = [](Theme*, Object*) {};
    theme.font_normal = &font_tiny5_8;
    // The theme is set after `o` was created, yet the font resolves through it on the next read.
    display_set_theme(front, &theme);
    EXPECT_EQ(obj_get_style_text_font(o), &font_tiny5_8);
}

TEST_F(GfxStyle, ReportedStyleChangeRedrawsItsUsers) {
    // The object stays at (0, 0), so its 10 x 5 area is the screen's top-left corner.
    obj_set_size(obj, 10, 5);
    Style s;
    s.set_bg_opa(kOpaCover);
    s.set_bg_color(kColorWhite);
    obj_add_style(obj, &s, 0);
    refresh();
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0xFFFFFFu);
    s.set_bg_color(color_hex(0x0000FF));
    // The Style's colour is changed in place. Only after style_report_change does the next refresh
    // redraw the objects that use it.
    style_report_change(&s);
    // The list is cleared so that only flushes from the redraw are counted.
    flushes.clear();
    refresh();
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0x0000FFu);
    ASSERT_EQ(flushes.size(), 1u);
    // Areas are inclusive: 10 x 5 pixels at the origin give corners (0, 0) and (9, 4).
    EXPECT_EQ(flushes[0].area, (Area{0, 0, 9, 4}));
}

}  // namespace
