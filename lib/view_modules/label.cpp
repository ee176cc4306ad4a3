/*
 * Implements the Label module. Each Label object owns an inner library label and a string holding
 * the text. Every setter writes the string first, then calls show() so the inner label is handed
 * the string's current characters again. A size-change handler lets an application-sized dimension
 * be filled by the inner label.
 */
#include "view_modules/label.h"

#include <cstdarg>

#include "gfx/display.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct Label : WidgetObject {
    gfx::Object* label = nullptr;
    TamoString* text = nullptr;
};

namespace {

// A dimension the application sized is filled by the text; a content-sized one follows it.
void size_changed_cb(gfx::Event& e) {
    // A width or height set by the application makes the inner label fill 100 % of it, so the text
    // is laid out in that size; a content-sized dimension is left to follow the text.
    auto* label = static_cast<Label*>(e.target);
    if (gfx::obj_get_style_width(label) != gfx::kSizeContent) {
        gfx::obj_set_width(label->label, gfx::pct(100));
    }
    if (gfx::obj_get_style_height(label) != gfx::kSizeContent) {
        gfx::obj_set_height(label->label, gfx::pct(100));
    }
}

void label_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* label = static_cast<Label*>(obj);
    // The string is created before the inner label is pointed at it, so a fresh label shows the
    // string's initial text.
    label->text = tamo_string_alloc();
    label->label = gfx::label_create(obj);
    gfx::label_set_text_static(label->label, tamo_string_get_cstr(label->text));
    gfx::obj_add_event_cb(obj, size_changed_cb, gfx::EventCode::SizeChanged, nullptr);
}

void label_destructor(const gfx::ObjectClass*, gfx::Object* obj) {
    tamo_string_free(static_cast<Label*>(obj)->text);
}

const gfx::ObjectClass label_module_class{
    .name = "widget-label",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<Label>,
    .constructor = label_constructor,
    .destructor = label_destructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

// Returns its argument so the check can sit inside the call that uses the label.
Label* checked(Label* label) {
    tamo_check(label);
    return label;
}

void show(Label* label) {
    gfx::label_set_text_static(label->label, tamo_string_get_cstr(label->text));
}

}  // namespace

Label* label_alloc(Widget* parent) {
    return static_cast<Label*>(
        widget_create_object(label_module_class, LvThemeClassLabelModule, parent));
}

void label_free(Label* label) {
    gfx::obj_delete(checked(label));
}

Widget* label_get_base(Label* label) {
    return widget_from_obj(checked(label));
}

void label_set_text(Label* label, const char* text) {
    tamo_check(text);
    tamo_string_set_str(checked(label)->text, text);
    show(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    // Both pointers are checked before the argument list is opened.
    checked(label);
    tamo_check(format);
    va_list args;
    va_start(args, format);
    tamo_string_vprintf(label->text, format, args);
    va_end(args);
    show(label);
}

const char* label_get_text(const Label* label) {
    tamo_check(label);
    return tamo_string_get_cstr(label->text);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    const gfx::Theme* theme = gfx::display_get_theme(gfx::obj_get_display(checked(label)));
    // The enumeration value indexes `fonts` directly: Small 0, Normal 1, Large 2. Values above
    // Large stop the system.
    tamo_check(theme && size <= LabelFontSizeLarge);
    const gfx::Font* fonts[] = {theme->font_small, theme->font_normal, theme->font_large};
    gfx::obj_set_style_text_font(label->label, fonts[size]);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    gfx::obj_set_style_text_line_space(checked(label)->label, spacing);
}

void label_set_text_align(Label* label, TextAlign align) {
    // Any value below TextAlignMax is cast unchanged to the library's alignment.
    tamo_check(align < TextAlignMax);
    gfx::obj_set_style_text_align(checked(label)->label, static_cast<gfx::TextAlign>(align));
}
