// Themes: a display's theme styles every object created on that display, by the object's class,
// right after the class constructors ran. A theme also names the display's small, normal and
// large fonts; the normal font is the default text font of objects on that display.
#pragma once

namespace gfx {

class Display;
class Object;
struct Font;

struct Theme {
    // Adds the theme's styles to a newly created object. Required.
    void (*apply)(Theme* theme, Object* obj) = nullptr;
    Display* display = nullptr;
    const Font* font_small = nullptr;
    const Font* font_normal = nullptr;
    const Font* font_large = nullptr;
    void* user_data = nullptr;
};

}  // namespace gfx
