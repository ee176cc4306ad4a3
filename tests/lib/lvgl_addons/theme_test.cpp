// The two themes on the device's displays: what each class of object looks like by default and
// in its states, and the fonts each theme names.
#include <gtest/gtest.h>

#include "gfx/bar.h"
#include "gfx/label.h"
#include "gfx_test_support.h"
#include "lvgl_addons/lv_fonts.h"
#include "lvgl_addons/lv_theme.h"

namespace {

using gfx::color_to_hex;

// Stand-ins for view modules' classes, registered once for the whole program.
const gfx::ObjectClass kMenuItemClass{.name = "test-menu-item",
                                      .base = &gfx::obj_class,
                                      .create_instance = gfx::instance_factory<gfx::Object>};
const gfx::ObjectClass kMenuIconClass{.name = "test-menu-icon",
                                      .base = &gfx::obj_class,
                                      .create_instance = gfx::instance_factory<gfx::Object>};
// Registered in SetUpTestSuite as a status view header.
const gfx::ObjectClass kStatusHeaderClass{.name = "test-status-header",
                                          .base = &gfx::obj_class,
                                          .create_instance = gfx::instance_factory<gfx::Object>};
// Never registered, so it stands for a class the theme does not know.
const gfx::ObjectClass kUnknownClass{.name = "test-unknown",
                                     .base = &gfx::obj_class,
                                     .create_instance = gfx::instance_factory<gfx::Object>};

// Both themes are allocated fresh for each test and set on the back and front displays, and the
// library lock is held for the whole test body.
class LvTheme : public gfx_test::GfxTest {
  protected:
    static void SetUpTestSuite() {
        lv_theme_register_class(&kMenuItemClass, LvThemeClassMenuItem);
        lv_theme_register_class(&kMenuIconClass, LvThemeClassMenuIcon);
        lv_theme_register_class(&kStatusHeaderClass, LvThemeClassStatusViewHeader);
    }
    void SetUp() override {
        GfxTest::SetUp();
        // Taken here and released only in TearDown, so every style query in a test body runs under
        // the library lock.
        gfx::lock();
        back_theme = lv_theme_back_alloc(back);
        front_theme = lv_theme_front_alloc(front);
        gfx::display_set_theme(back, back_theme);
        gfx::display_set_theme(front, front_theme);
    }
    void TearDown() override {
        gfx::unlock();
        GfxTest::TearDown();
        // Each theme keeps a my_theme_t in user_data, and the test deletes it only after the base
        // teardown has run.
        delete static_cast<my_theme_t*>(back_theme->user_data);
        delete static_cast<my_theme_t*>(front_theme->user_data);
    }

    gfx::Theme* back_theme = nullptr;
    gfx::Theme* front_theme = nullptr;
};

TEST_F(LvTheme, BackThemeStylesByClassAndState) {
    EXPECT_EQ(back_theme->font_small, &lv_font_tiny5_8);
    EXPECT_EQ(back_theme->font_normal, &lv_font_ark_regular_10);
    // On the back display, large and normal text share the same font.
    EXPECT_EQ(back_theme->font_large, &lv_font_ark_regular_10);
    gfx::Object* screen = gfx::display_get_screen_active(back);
    EXPECT_EQ(gfx::obj_get_style_bg_opa(screen), 255);
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_bg_color(screen)), 0x000000u);
    // The screen itself gets an opaque black background and a 3 pixel scrollbar.
    EXPECT_EQ(gfx::obj_get_style_width(screen, gfx::kPartScrollbar), 3);

    gfx::Object* plain = gfx::obj_create(screen);
    // Plain objects inherit a grey text colour and the normal font.
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(plain)), 0xAAAAAAu);
    EXPECT_EQ(gfx::obj_get_style_text_font(plain), &lv_font_ark_regular_10);

    gfx::Object* bar = gfx::bar_create(screen);
    // A bar's indicator part has white text, unlike the grey of plain objects.
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(bar, gfx::kPartIndicator)), 0xFFFFFFu);

    // A menu item is inverted while focused.
    gfx::Object* item = gfx::obj_class_create(kMenuItemClass, screen);
    // Unfocused, the item is transparent with a 4 pixel radius; focus adds an opaque white
    // background and black text, which is the inversion.
    EXPECT_EQ(gfx::obj_get_style_bg_opa(item), 0);
    EXPECT_EQ(gfx::obj_get_style_radius(item), 4);
    gfx::obj_add_state(item, gfx::kStateFocused);
    EXPECT_EQ(gfx::obj_get_style_bg_opa(item), 255);
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_bg_color(item)), 0xFFFFFFu);
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(item)), 0x000000u);

    gfx::Object* header = gfx::obj_class_create(kStatusHeaderClass, screen);
    // The header is centred and placed 2 pixels down.
    EXPECT_EQ(gfx::obj_get_style_align(header), gfx::Align::Center);
    EXPECT_EQ(gfx::obj_get_style_y(header), 2);

    // Classes the theme does not know, including the library's label, get nothing of their own.
    gfx::Object* unknown = gfx::obj_class_create(kUnknownClass, plain);
    // Created under plain, so both objects have a parent the theme does style.
    gfx::Object* label = gfx::label_create(plain);
    for (gfx::Object* obj : {unknown, label}) {
        EXPECT_EQ(gfx::obj_get_style_radius(obj), 0);
        // Compared with the library's own default for the property, which shows the theme set no
        // scrollbar width on these objects.
        EXPECT_EQ(gfx::obj_get_style_width(obj, gfx::kPartScrollbar),
                  gfx::style_value_as<gfx::Coord>(gfx::style_prop_default(gfx::StyleProp::Width)));
    }
}

// The front theme uses three different fonts, dims plain text and reveals the focused entry.
TEST_F(LvTheme, FrontThemeShowsOnlyTheFocusedEntry) {
    EXPECT_EQ(front_theme->font_small, &lv_font_tiny_6);
    EXPECT_EQ(front_theme->font_normal, &lv_font_tiny5_8);
    EXPECT_EQ(front_theme->font_large, &lv_font_ark_numerals_regular_10);
    gfx::Object* screen = gfx::display_get_screen_active(front);
    gfx::Object* plain = gfx::obj_create(screen);
    // Plain text on the front display is a darker grey than on the back.
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(plain)), 0x666666u);
    EXPECT_EQ(gfx::obj_get_style_text_font(plain), &lv_font_tiny5_8);

    gfx::Object* icon = gfx::obj_class_create(kMenuIconClass, screen);
    // Icons are hidden (image opacity 0) until focused, when they become fully opaque.
    EXPECT_EQ(gfx::obj_get_style_image_opa(icon), 0);
    EXPECT_EQ(gfx::obj_get_style_margin_right(icon), 2);
    gfx::obj_add_state(icon, gfx::kStateFocused);
    EXPECT_EQ(gfx::obj_get_style_image_opa(icon), 255);

    gfx::Object* item = gfx::obj_class_create(kMenuItemClass, screen);
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(item)), 0x666666u);
    gfx::obj_add_state(item, gfx::kStateFocused);
    // Focus brightens an item's text from grey to white, with no left padding.
    EXPECT_EQ(color_to_hex(gfx::obj_get_style_text_color(item)), 0xFFFFFFu);
    EXPECT_EQ(gfx::obj_get_style_pad_left(item), 0);

    gfx::Object* header = gfx::obj_class_create(kStatusHeaderClass, screen);
    // The front header sits at the left middle, 10 pixels in, where the back one is centred.
    EXPECT_EQ(gfx::obj_get_style_align(header), gfx::Align::LeftMid);
    EXPECT_EQ(gfx::obj_get_style_x(header), 10);
}

}  // namespace
