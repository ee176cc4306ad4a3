// Displays, their layers, redraw areas and the refresh run.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace gfx {

using detail::check;
using detail::OA;

namespace {

// More separate areas than this are merged into one redraw of the whole display.
constexpr size_t kMaxInvalidAreas = 32;

// Fatal on null; otherwise casts away const for the getters.
Display* checked(const Display* disp) {
    check(disp != nullptr, "gfx: null display");
    return const_cast<Display*>(disp);
}

void refresh_timer_cb(Timer* timer) {
    detail::display_refresh(static_cast<Display*>(timer_get_user_data(timer)));
}

void send_display_event(Display* disp, EventCode code) {
    // Iterates over a copy so callbacks can add or remove handlers without breaking the loop.
    const auto handlers = disp->handlers;
    for (const auto& h : handlers) {
        if (h.filter != EventCode::All && h.filter != code) continue;
        Event e{.code = code, .display = disp, .user_data = h.user_data};
        h.callback(e);
    }
}

// Merges areas whose union is no bigger than the two together.
void join_areas(std::vector<Area>& areas) {
    // Each merge restarts the scan, since the grown area may now join one already passed. Example:
    // columns 0..9 and 10..19 on the same rows have a union of 200, equal to 100 + 100, so they
    // merge; far-apart areas stay separate.
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < areas.size() && !merged; ++i) {
            for (size_t j = i + 1; j < areas.size(); ++j) {
                const Area u = area_union(areas[i], areas[j]);
                if (u.size() <= areas[i].size() + areas[j].size()) {
                    areas[i] = u;
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
}

uint32_t bytes_per_pixel(ColorFormat cf) {
    return color_format_bpp(cf) / 8;
}

void render_area(Display* disp, const Area& area) {
    const uint32_t bpp = bytes_per_pixel(disp->cf);
    // The buffer is one whole frame without row padding.
    const uint32_t stride = static_cast<uint32_t>(disp->width) * bpp;
    for (Coord y = area.y1; y <= area.y2; ++y) {
        // Clears the area to zero bytes before drawing.
        std::memset(
            disp->buffer + static_cast<uint32_t>(y) * stride + static_cast<uint32_t>(area.x1) * bpp,
            0, static_cast<size_t>(area.width()) * bpp);
    }
    DrawTarget target = draw_target_for_buffer(disp->buffer, disp->cf, disp->width, disp->height);
    target.clip = area;
    // Draws the layers bottom to top, so later ones cover earlier ones. All drawing is clipped to
    // the area.
    for (Object* layer :
         {disp->layer_bottom, disp->screen_active, disp->layer_top, disp->layer_sys}) {
        if (layer != nullptr) detail::draw_object_tree(target, layer);
    }
}

}  // namespace

namespace detail {

void invalidate_area(Display* disp, const Area& area) {
    // Clips to the display, dropping areas that lie fully off screen.
    const Area a = area_intersect(area, Area{0, 0, disp->width - 1, disp->height - 1});
    if (a.empty()) return;
    auto& inv = disp->invalid;
    for (const Area& existing : inv) {
        if (existing.contains(a)) return;
    }
    // A new area that covers queued ones replaces them.
    std::erase_if(inv, [&a](const Area& existing) { return a.contains(existing); });
    // Once kMaxInvalidAreas are queued, the whole display is queued as a single area instead.
    if (inv.size() >= kMaxInvalidAreas) {
        inv.assign(1, Area{0, 0, disp->width - 1, disp->height - 1});
        return;
    }
    inv.push_back(a);
}

void display_refresh(Display* disp) {
    // Blocks re-entry, for example from a RefreshStart handler or a flush callback calling
    // display_refresh_now.
    if (disp->refreshing) return;
    disp->refreshing = true;
    send_display_event(disp, EventCode::RefreshStart);
    // Layout runs first so the areas it invalidates are drawn in this run.
    layout_update_display(disp);
    if (disp->buffer != nullptr && !disp->flushing && !disp->invalid.empty()) {
        std::vector<Area> areas;
        // Takes over the queue, so invalidations made while drawing go to a fresh list for the
        // next run.
        areas.swap(disp->invalid);
        join_areas(areas);
        size_t done = 0;
        // With one buffer, each area must be flushed before the next one is rendered. A flush
        // callback sets flushing, which ends the loop until display_flush_ready clears it. Without
        // a flush callback, all areas render in one run.
        while (done < areas.size() && !disp->flushing) {
            render_area(disp, areas[done]);
            ++done;
            if (disp->flush_cb != nullptr) {
                disp->flushing = true;
                // Read through display_flush_is_last, this tells whether the area being flushed is
                // the last of the run.
                disp->flush_last = done == areas.size();
                disp->flush_cb(disp, areas[done - 1], disp->buffer);
            }
        }
        // Areas the flush did not let us draw wait for the next run.
        for (size_t i = done; i < areas.size(); ++i)
            invalidate_area(disp, areas[i]);
    }
    disp->refreshing = false;
    send_display_event(disp, EventCode::RefreshReady);
}

void displays_delete_all() {
    auto& ctx = context();
    // display_delete removes the display from the list, so taking the last element each time ends
    // the loop.
    while (!ctx.displays.empty())
        display_delete(ctx.displays.back());
}

}  // namespace detail

Display* display_create(Coord w, Coord h) {
    auto& ctx = detail::context();
    check(ctx.initialized, "gfx: library not initialised");
    check(w > 0 && h > 0 && w <= 4096 && h <= 4096, "gfx: bad display size");
    auto* disp = new Display();
    disp->width = w;
    disp->height = h;
    ctx.displays.push_back(disp);
    // The first display created becomes the default.
    if (ctx.default_display == nullptr) ctx.default_display = disp;
    disp->layer_bottom = detail::screen_create(disp, true);
    disp->screen_active = detail::screen_create(disp, false);
    disp->layer_top = detail::screen_create(disp, true);
    disp->layer_sys = detail::screen_create(disp, true);
    // Only the active screen keeps scrolling enabled.
    for (Object* layer : {disp->layer_bottom, disp->layer_top, disp->layer_sys}) {
        obj_remove_flag(layer, kObjFlagScrollable);
    }
    disp->refresh_timer = timer_create(refresh_timer_cb, kRefreshPeriodMs, disp);
    detail::timer_run_last(disp->refresh_timer);
    // Queues the whole display so the first refresh draws everything.
    display_invalidate(disp, nullptr);
    return disp;
}

void display_delete(Display* disp) {
    checked(disp);
    auto& ctx = detail::context();
    // Deletes the refresh timer first so it cannot run on a display being torn down.
    timer_delete(disp->refresh_timer);
    detail::obj_delete_all_screens(disp);
    std::erase(ctx.displays, disp);
    if (ctx.default_display == disp) {
        // Falls back to the oldest remaining display.
        ctx.default_display = ctx.displays.empty() ? nullptr : ctx.displays.front();
    }
    delete disp;
}

void display_set_default(Display* disp) {
    detail::context().default_display = checked(disp);
}
Display* display_get_default() {
    return detail::context().default_display;
}

void display_set_color_format(Display* disp, ColorFormat cf) {
    check(cf == ColorFormat::RGB888 || cf == ColorFormat::L8, "gfx: unsupported display format");
    checked(disp)->cf = cf;
    display_invalidate(disp, nullptr);
}

ColorFormat display_get_color_format(const Display* disp) {
    return checked(disp)->cf;
}

void display_set_buffer(Display* disp, uint8_t* buffer, uint32_t size) {
    checked(disp);
    // The required size uses the colour format set at this point.
    const uint32_t need =
        static_cast<uint32_t>(disp->width * disp->height) * bytes_per_pixel(disp->cf);
    check(buffer != nullptr && size >= need, "gfx: display buffer too small");
    disp->buffer = buffer;
    disp->buffer_size = size;
    display_invalidate(disp, nullptr);
}

uint8_t* display_get_buffer(const Display* disp) {
    return checked(disp)->buffer;
}
uint32_t display_get_buffer_size(const Display* disp) {
    return checked(disp)->buffer_size;
}
void display_set_flush_cb(Display* disp, FlushCallback cb) {
    checked(disp)->flush_cb = cb;
}
void display_flush_ready(Display* disp) {
    // Lets the next refresh run render the areas still queued.
    checked(disp)->flushing = false;
}
bool display_flush_is_last(const Display* disp) {
    return checked(disp)->flush_last;
}
Coord display_get_width(const Display* disp) {
    return checked(disp)->width;
}
Coord display_get_height(const Display* disp) {
    return checked(disp)->height;
}
void display_set_user_data(Display* disp, void* user_data) {
    checked(disp)->user_data = user_data;
}
void* display_get_user_data(const Display* disp) {
    return checked(disp)->user_data;
}

void display_set_theme(Display* disp, Theme* theme) {
    checked(disp)->theme = theme;
    detail::styles_changed();
    if (theme != nullptr) theme->display = disp;
    // Applies the theme only to the active screen's tree.
    detail::theme_apply_tree(theme, disp->screen_active);
}

Theme* display_get_theme(const Display* disp) {
    return checked(disp)->theme;
}

Object* display_get_screen_active(const Display* disp) {
    return checked(disp)->screen_active;
}

void display_load_screen(Object* screen) {
    // A screen is an object without a parent; the layers are excluded.
    check(screen != nullptr && obj_get_parent(screen) == nullptr, "gfx: not a screen");
    Display* disp = obj_get_display(screen);
    check(screen != disp->layer_bottom && screen != disp->layer_top && screen != disp->layer_sys,
          "gfx: a layer cannot be loaded as screen");
    disp->screen_active = screen;
    obj_mark_layout_dirty(screen);
    display_invalidate(disp, nullptr);
}

Object* display_get_layer_bottom(const Display* disp) {
    return checked(disp)->layer_bottom;
}
Object* display_get_layer_top(const Display* disp) {
    return checked(disp)->layer_top;
}
Object* display_get_layer_sys(const Display* disp) {
    return checked(disp)->layer_sys;
}

void display_add_event_cb(Display* disp, EventCallback cb, EventCode filter, void* user_data) {
    check(cb != nullptr, "gfx: null callback");
    checked(disp)->handlers.push_back({cb, filter, user_data});
}

bool display_remove_event_cb(Display* disp, EventCallback cb, void* user_data) {
    auto& handlers = checked(disp)->handlers;
    // Removes only the first handler matching both the callback and user_data.
    auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) {
        return h.callback == cb && h.user_data == user_data;
    });
    if (it == handlers.end()) return false;
    handlers.erase(it);
    return true;
}

void display_invalidate(Display* disp, const Area* area) {
    checked(disp);
    // A null area means the whole display.
    detail::invalidate_area(
        disp, area != nullptr ? *area : Area{0, 0, disp->width - 1, disp->height - 1});
}

Timer* display_get_refresh_timer(const Display* disp) {
    return checked(disp)->refresh_timer;
}

void display_refresh_now(Display* disp) {
    detail::display_refresh(checked(disp));
}

}  // namespace gfx
