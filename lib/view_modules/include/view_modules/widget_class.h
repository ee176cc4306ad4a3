// For view modules and the GUI service: the widget class and the conversions between a
// `Widget` handle and its graphics-library object. Application code uses widget.h only.
#pragma once

#include "gfx/object.h"
#include "lvgl_addons/lv_theme.h"
#include "view_modules/widget.h"

// The C++ object of the widget class; modules derive their objects from it.
struct WidgetObject : gfx::Object {
    WidgetInputFeedCallback input_feed_callback = nullptr;
};

// "widget": base the library's plain object, 100 % x 100 %, scroll bar off.
extern const gfx::ObjectClass widget_class;

inline gfx::Object* widget_get_obj(Widget* widget) {
    return reinterpret_cast<gfx::Object*>(widget);
}
inline const gfx::Object* widget_get_obj(const Widget* widget) {
    return reinterpret_cast<const gfx::Object*>(widget);
}
inline Widget* widget_from_obj(gfx::Object* obj) {
    return reinterpret_cast<Widget*>(obj);
}

// True for objects of the widget class or a class derived from it.
bool widget_is_widget(const gfx::Object* obj);

// Creates an object of `cls` (the widget class or one derived from it) under `parent`, after
// telling the themes, on the first creation of the class, that it is `kind` (LvThemeClassCount:
// not styled by the themes).
gfx::Object* widget_create_object(const gfx::ObjectClass& cls, LvThemeClass kind, Widget* parent);
// The same under a library object (for a module's inner parts).
gfx::Object* widget_create_child(const gfx::ObjectClass& cls, LvThemeClass kind,
                                 gfx::Object* parent);
