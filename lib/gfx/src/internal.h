// Shared internals of the graphics library: global state, object field access, displays and
// the helpers the modules call on each other.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "gfx/core.h"
#include "gfx/display.h"
#include "gfx/draw.h"
#include "gfx/fs.h"
#include "gfx/object.h"
#include "gfx/theme.h"
#include "gfx/timer.h"

namespace gfx {

class Display {
  public:
    Coord width = 0;
    Coord height = 0;
    ColorFormat cf = ColorFormat::RGB888;
    uint8_t* buffer = nullptr;
    uint32_t buffer_size = 0;
    FlushCallback flush_cb = nullptr;
    bool flushing = false;  // the flush callback has not reported ready yet
    bool flush_last = false;
    bool refreshing = false;  // inside a refresh run
    void* user_data = nullptr;
    Theme* theme = nullptr;
    Object* layer_bottom = nullptr;
    Object* screen_active = nullptr;
    Object* layer_top = nullptr;
    Object* layer_sys = nullptr;
    std::vector<Object*> screens;  // every object without parent on this display
    std::vector<Area> invalid;     // areas waiting for redraw
    Timer* refresh_timer = nullptr;
    struct Handler {
        EventCallback callback;
        EventCode filter;
        void* user_data;
    };
    std::vector<Handler> handlers;
};

namespace detail {

struct ObjectAccess {
    using StyleEntry = Object::StyleEntry;
    static const ObjectClass*& cls(Object* o) { return o->class_; }
    static const ObjectClass* cls(const Object* o) { return o->class_; }
    static Object*& parent(Object* o) { return o->parent_; }
    static Object* parent(const Object* o) { return o->parent_; }
    static Display*& display(Object* o) { return o->display_; }
    static Display* display(const Object* o) { return o->display_; }
    static std::vector<Object*>& children(Object* o) { return o->children_; }
    static const std::vector<Object*>& children(const Object* o) { return o->children_; }
    static auto& styles(Object* o) { return o->styles_; }
    static const auto& styles(const Object* o) { return o->styles_; }
    static auto& handlers(Object* o) { return o->handlers_; }
    static void*& user_data(Object* o) { return o->user_data_; }
    static Group*& group(Object* o) { return o->group_; }
    static Group* group(const Object* o) { return o->group_; }
    static void* user_data(const Object* o) { return o->user_data_; }
    static uint32_t& flags(Object* o) { return o->flags_; }
    static uint32_t flags(const Object* o) { return o->flags_; }
    static uint16_t& state(Object* o) { return o->state_; }
    static uint16_t state(const Object* o) { return o->state_; }
    static ScrollbarMode& scrollbar_mode(Object* o) { return o->scrollbar_mode_; }
    static ScrollbarMode scrollbar_mode(const Object* o) { return o->scrollbar_mode_; }
    static ScrollSnap& snap_x(Object* o) { return o->snap_x_; }
    static ScrollSnap& snap_y(Object* o) { return o->snap_y_; }
    static ScrollSnap snap_y(const Object* o) { return o->snap_y_; }
    static bool& deleting(Object* o) { return o->deleting_; }
    static bool& layout_dirty(Object* o) { return o->layout_dirty_; }
    static Area& coords(Object* o) { return o->coords_; }
    static const Area& coords(const Object* o) { return o->coords_; }
    static Point& scroll(Object* o) { return o->scroll_; }
    static Point scroll(const Object* o) { return o->scroll_; }
    static std::unique_ptr<StyleCache>& style_cache(const Object* o) {
        return const_cast<Object*>(o)->style_cache_;
    }
};
using OA = ObjectAccess;

struct Context {
    Hooks hooks;
    bool initialized = false;
    std::vector<Display*> displays;
    Display* default_display = nullptr;
    std::array<FsDriver*, 26> fs_drivers{};
    char fs_default_letter = 'C';
    const Font* default_font = nullptr;
    std::vector<const void*> logged_once;  // keys of messages already logged
    // Bumped by every change that can change a resolved style property anywhere.
    uint32_t style_generation = 1;
};
Context& context();

// Logging: one line, '\n' appended. first_time() is true only on the first call for a key.
void log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vlog(LogLevel level, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
bool first_time(const void* key);

// Invalidates every object's resolved style properties.
inline void styles_changed() {
    // 0 marks a single object's stale values (see the object's style cache): never current.
    if (++context().style_generation == 0) ++context().style_generation;
}

// Stops with the message when cond is false.
inline void check(bool cond, const char* message) {
    if (!cond) fatal(message);
}

// Objects
void obj_delete_all_screens(Display* disp);
Object* screen_create(Display* disp, bool as_layer);
// Sends an event only to the class handler chain (no user handlers).
void class_event(Object* obj, Event& e);
void theme_apply_tree(Theme* theme, Object* obj);

// Layout
struct Insets {
    Coord l, r, t, b;
};
// How far obj's content box lies inside its area: the padding plus the border width.
Insets content_insets(const Object* obj);
void layout_update_screen(Object* screen);
void layout_update_display(Display* disp);

// Redraw
void invalidate_area(Display* disp, const Area& area);
// obj's area as far as it is visible through its ancestors; empty when hidden or off screen.
Area visible_area(const Object* obj);
bool screen_is_shown(const Object* screen);

// Drawing objects
// The rectangle of a part of obj in its style, with the context's opacity and blend mode.
RectDsc rect_dsc(const Object* obj, Selector part, const DrawContext& ctx);
// obj's content box: its area less the padding and the border (content_insets()).
Area content_area(const Object* obj);
// Draws obj and its subtree (nothing when hidden), through a layer when its opa or blend mode
// asks for one (see DrawContext).
void draw_object_tree(DrawTarget& target, Object* obj);

// Takes a deleted object out of its focus group.
void group_forget(Object* obj);

// Timers
void timers_delete_all();
// Makes the timer run first among the timers due in the same timer_handler() call.
void timer_move_to_front(Timer* timer);
// Makes the timer run after every other timer due in the same call (display refreshes).
void timer_run_last(Timer* timer);

// Animations: forgets every running animation without callbacks (library shutdown).
void anims_delete_all_silently();

// Display refresh timer callback.
void display_refresh(Display* disp);
void displays_delete_all();

// Fonts
const Font* resolve_font(const Object* obj, const Font* font);

}  // namespace detail
}  // namespace gfx
