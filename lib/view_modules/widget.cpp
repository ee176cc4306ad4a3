// The widget base class: creation, geometry and styling helpers, and input routing.
#include <algorithm>
#include <array>

#include "gfx/display.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

// Declared ahead of its definition below so that derives_from_widget can compare class pointers
// against it.
extern const gfx::ObjectClass widget_class;

namespace {

// Each widget starts with its scrollbars off, so the scroll step at the end of widget_input stays
// inactive until widget_set_scrollbar_mode picks another mode.
void widget_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    gfx::obj_set_scrollbar_mode(obj, gfx::ScrollbarMode::Off);
}

// Classes already made known to the themes (each may be registered only once).
std::array<const gfx::ObjectClass*, LvThemeClassCount> g_themed{};

// Kinds at or past LvThemeClassCount are ignored. Each kind's slot holds a single class, so
// registering two classes of the same kind in turn registers each of them again.
void register_theme_class(const gfx::ObjectClass& cls, LvThemeClass kind) {
    if (kind >= LvThemeClassCount) return;
    if (g_themed[kind] == &cls) return;
    lv_theme_register_class(&cls, kind);
    g_themed[kind] = &cls;
}

// All the widget_ helpers that take a Widget reach the object through here, so a null widget fails
// this check in every one of them.
gfx::Object* obj_of(Widget* widget) {
    tamo_check(widget);
    return widget_get_obj(widget);
}

const gfx::Object* obj_of(const Widget* widget) {
    tamo_check(widget);
    return widget_get_obj(widget);
}

// The walk starts at cls itself, so widget_class and any class descending from it pass. It stops
// at the first class with a null base.
bool derives_from_widget(const gfx::ObjectClass& cls) {
    for (const gfx::ObjectClass* c = &cls; c; c = c->base) {
        if (c == &widget_class) return true;
    }
    return false;
}

bool is_up_or_down_short(const InputEvent* event) {
    return event->type == InputTypeShort &&
           (event->key == InputKeyUp || event->key == InputKeyDown);
}

}  // namespace

// The instances are WidgetObject, which gives widget_input and the callback setter their
// input_feed_callback field. A new widget fills its parent in both directions.
const gfx::ObjectClass widget_class{
    .name = "widget",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<WidgetObject>,
    .constructor = widget_constructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

// A null object gives false rather than failing a check.
bool widget_is_widget(const gfx::Object* obj) {
    return obj && gfx::obj_is_kind_of(obj, widget_class);
}

// The class is registered before the object is created, so the themes already know it when the
// object is built. A null parent fails the check.
gfx::Object* widget_create_child(const gfx::ObjectClass& cls, LvThemeClass kind,
                                 gfx::Object* parent) {
    tamo_check(parent);
    register_theme_class(cls, kind);
    return gfx::obj_class_create(cls, parent);
}

// Only widget classes may be created this way. obj_of also requires a parent, so this path cannot
// create a top-level object.
gfx::Object* widget_create_object(const gfx::ObjectClass& cls, LvThemeClass kind, Widget* parent) {
    tamo_check(derives_from_widget(cls));
    return widget_create_child(cls, kind, obj_of(parent));
}

Widget* widget_alloc(Widget* parent) {
    return widget_from_obj(widget_create_object(widget_class, LvThemeClassWidget, parent));
}

void widget_free(Widget* widget) {
    gfx::obj_delete(obj_of(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    gfx::obj_set_flag(obj_of(widget), gfx::kObjFlagHidden, !visible);
}

bool widget_is_visible(const Widget* widget) {
    return !gfx::obj_has_flag(obj_of(widget), gfx::kObjFlagHidden);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    if (ignore) {
        gfx::obj_add_flag(obj_of(widget), gfx::kObjFlagIgnoreLayout);
    } else {
        gfx::obj_remove_flag(obj_of(widget), gfx::kObjFlagIgnoreLayout);
    }
}

void widget_set_width(Widget* widget, int32_t width) {
    gfx::obj_set_width(obj_of(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    gfx::obj_set_height(obj_of(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    gfx::obj_set_size(obj_of(widget), width, height);
}

int32_t widget_get_width(const Widget* widget) {
    return gfx::obj_get_width(obj_of(widget));
}

int32_t widget_get_height(const Widget* widget) {
    return gfx::obj_get_height(obj_of(widget));
}

void widget_set_height_content(Widget* widget) {
    gfx::obj_set_height(obj_of(widget), gfx::kSizeContent);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    gfx::obj_set_y(obj_of(widget), y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    gfx::obj_set_pos(obj_of(widget), x, y);
}

void widget_set_align(Widget* widget, Align align) {
    // The enum value is passed through by number, after checking that it is in range.
    tamo_check(align < AlignMax);
    gfx::obj_set_align(obj_of(widget), static_cast<gfx::Align>(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    tamo_check(mode < WidgetScrollBarModeCount);
    gfx::obj_set_scrollbar_mode(obj_of(widget), static_cast<gfx::ScrollbarMode>(mode));
}

// Color's fields are given to gfx::Color in b, g, r order. Opacity is clamped and then truncated:
// 0.5 gives 127, 2.0 gives 255, and -1 gives 0.
void widget_set_background_color(Widget* widget, Color color, float opacity) {
    gfx::Object* obj = obj_of(widget);
    gfx::obj_set_style_bg_color(obj, gfx::Color{color.b, color.g, color.r});
    const float clamped = std::clamp(opacity, 0.0f, 1.0f);
    gfx::obj_set_style_bg_opa(obj, static_cast<gfx::Opa>(clamped * 255.0f));
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    gfx::Object* obj = obj_of(widget);
    gfx::obj_set_style_pad_left(obj, left);
    gfx::obj_set_style_pad_right(obj, right);
    gfx::obj_set_style_pad_top(obj, top);
    gfx::obj_set_style_pad_bottom(obj, bottom);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    tamo_check(mode < WidgetBlendModesCount);
    gfx::obj_set_style_blend_mode(obj_of(widget), static_cast<gfx::BlendMode>(mode));
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    tamo_check(widget_is_widget(obj_of(widget)));
    static_cast<WidgetObject*>(obj_of(widget))->input_feed_callback = callback;
}

// The event is routed in a fixed order: a hidden widget takes nothing, then the widget's own
// callback, then all child widgets, and finally the scroll step. A callback that returns true
// stops the event before it reaches the children.
bool widget_input(Widget* widget, const InputEvent* event) {
    gfx::Object* obj = obj_of(widget);
    tamo_check(event && widget_is_widget(obj));
    if (gfx::obj_has_flag(obj, gfx::kObjFlagHidden)) return false;
    auto* self = static_cast<WidgetObject*>(obj);
    if (self->input_feed_callback && self->input_feed_callback(widget, event)) return true;

    // Every child widget sees the event, even after one of them consumed it. A callback may
    // delete children, so the count is read on every round.
    bool consumed = false;
    for (uint32_t i = 0; i < gfx::obj_get_child_count(obj); ++i) {
        gfx::Object* child = gfx::obj_get_child(obj, static_cast<int32_t>(i));
        // Children that are not widgets are skipped. A hidden child returns false, so its subtree
        // never sees the event.
        if (widget_is_widget(child) && widget_input(widget_from_obj(child), event)) {
            consumed = true;
        }
    }
    if (consumed) return true;

    // Scrolling is the last resort. It runs only when no child consumed the event and a scrollbar
    // mode other than Off is set.
    if (gfx::obj_get_scrollbar_mode(obj) == gfx::ScrollbarMode::Off) return false;
    if (!is_up_or_down_short(event)) return false;
    // One step is an eighth of the display height. On a 240-pixel display, Up scrolls by -30 and
    // Down by +30, limited by the scroll bounds.
    const gfx::Coord step = gfx::display_get_height(gfx::obj_get_display(obj)) / 8;
    gfx::obj_scroll_by_bounded(obj, 0, event->key == InputKeyUp ? -step : step);
    return true;
}
