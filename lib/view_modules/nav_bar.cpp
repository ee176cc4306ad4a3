/*
 * A navigation bar laid out as a row: an image, a header label and a breadcrumb label, each hidden
 * until it is given content. The breadcrumb is rebuilt from the locations stack after every push
 * and pop, and the newest location is coloured by a recolor tag. The stack keeps the callers'
 * string pointers, not copies, so each name must stay valid until it is popped or the bar is
 * deleted.
 */
#include "view_modules/nav_bar.h"

#include <string>
#include <vector>

#include "gfx/display.h"
#include "gfx/image.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct NavBar : WidgetObject {
    gfx::Object* image = nullptr;
    gfx::Object* header = nullptr;
    gfx::Object* breadcrumb = nullptr;
    std::vector<const char*> locations;
};

namespace {

// Text colour of both small labels; in the breadcrumb, the current location's recolor tag
// overrides it.
constexpr uint32_t kDimText = 0x777777;
constexpr gfx::Coord kColumnGap = 3;

// Uses the theme's small font when the display has a theme and the default font otherwise; the
// label starts hidden.
gfx::Object* small_label(gfx::Object* parent) {
    gfx::Object* label = gfx::label_create(parent);
    if (const gfx::Theme* theme = gfx::display_get_theme(gfx::obj_get_display(parent))) {
        gfx::obj_set_style_text_font(label, theme->font_small);
    }
    gfx::obj_set_style_text_color(label, gfx::color_hex(kDimText));
    gfx::obj_add_flag(label, gfx::kObjFlagHidden);
    return label;
}

void nav_bar_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* bar = static_cast<NavBar*>(obj);
    gfx::obj_set_flex_flow(obj, gfx::FlexFlow::Row);
    gfx::obj_set_flex_align(obj, gfx::FlexAlign::Start, gfx::FlexAlign::Center,
                            gfx::FlexAlign::Center);
    gfx::obj_set_style_pad_column(obj, kColumnGap);
    bar->image = gfx::image_create(obj);
    gfx::obj_add_flag(bar->image, gfx::kObjFlagHidden);
    bar->header = small_label(obj);
    gfx::obj_set_style_text_align(bar->header, gfx::TextAlign::Center);
    bar->breadcrumb = small_label(obj);
    // Without recolor, the # tags written by show_breadcrumb would show as plain text.
    gfx::label_set_recolor(bar->breadcrumb, true);
}

const gfx::ObjectClass nav_bar_class{
    .name = "widget-nav-bar",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<NavBar>,
    .constructor = nav_bar_constructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::kSizeContent,
};

NavBar* checked(NavBar* bar) {
    tamo_check(bar);
    return bar;
}

// "A / B / #FFFFFF C#": the current location lit.
void show_breadcrumb(NavBar* bar) {
    // For the locations {"Settings", "Sound"} the text is "Settings / #FFFFFF Sound#"; with no
    // locations the text is empty and the label is hidden.
    std::string text;
    for (size_t i = 0; i < bar->locations.size(); ++i) {
        const bool last = i + 1 == bar->locations.size();
        if (i > 0) text += " / ";
        if (last) text += "#FFFFFF ";
        text += bar->locations[i];
        if (last) text += "#";
    }
    gfx::label_set_text(bar->breadcrumb, text.c_str());
    gfx::obj_set_flag(bar->breadcrumb, gfx::kObjFlagHidden, bar->locations.empty());
}

}  // namespace

NavBar* nav_bar_alloc(Widget* parent) {
    return static_cast<NavBar*>(widget_create_object(nav_bar_class, LvThemeClassCount, parent));
}

void nav_bar_free(NavBar* bar) {
    gfx::obj_delete(checked(bar));
}

Widget* nav_bar_get_base(NavBar* bar) {
    return widget_from_obj(checked(bar));
}

void nav_bar_set_header_image(NavBar* bar, const char* path) {
    checked(bar);
    // A null path hides the image and leaves its source as it was; any other path sets the source
    // and shows the image.
    if (path) gfx::image_set_src_file(bar->image, path);
    gfx::obj_set_flag(bar->image, gfx::kObjFlagHidden, path == nullptr);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    checked(bar);
    if (text) gfx::label_set_text(bar->header, text);
    gfx::obj_set_flag(bar->header, gfx::kObjFlagHidden, text == nullptr);
}

void nav_bar_push_location(NavBar* bar, const char* name) {
    tamo_check(name);
    checked(bar)->locations.push_back(name);
    show_breadcrumb(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    // Popping an empty stack fails the check.
    tamo_check(!checked(bar)->locations.empty());
    bar->locations.pop_back();
    show_breadcrumb(bar);
}
