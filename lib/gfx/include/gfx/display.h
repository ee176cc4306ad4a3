// Displays: each has its own size, colour format and one full-frame buffer that the library
// renders into directly ("direct mode": only changed areas are redrawn; the rest of the buffer
// keeps the previous frame).
//
// A display shows four layers, drawn in this order: the bottom layer, the active screen, the top
// layer and the system layer. Layers are screens that stay for the display's life and have no
// styles (transparent); screens are objects without parent.
//
// Refresh: each display has a refresh timer (default 16 ms) run by timer_handler(). A run lays
// out the display's screens if needed, merges the areas marked for redraw, and for each merged
// area clears it to black, draws the layers into the buffer and calls the flush callback with
// that area. The callback hands the buffer on and calls display_flush_ready(); if it has not
// done so when the next area is ready, the remaining areas wait for the next refresh. Every run
// ends with the RefreshReady display event.
//
// Pixel formats: RGB888 (bytes blue, green, red) and L8 (one luminance byte); the buffer holds
// rows top to bottom without padding. Colours drawn on an L8 display are reduced to their
// luminance (color.h).
//
// Thread context: all calls need the library lock.
#pragma once

#include <cstdint>

#include "gfx/color.h"
#include "gfx/object.h"
#include "gfx/types.h"

namespace gfx {

struct Theme;
class Timer;

// Called with the display, the redrawn area and the whole frame buffer.
using FlushCallback = void (*)(Display* disp, const Area& area, uint8_t* buffer);

// Default period of the refresh timer in milliseconds.
inline constexpr uint32_t kRefreshPeriodMs = 16;

// Creates a display of w x h pixels, format RGB888, without buffer. The first display created
// becomes the default display (the one obj_create(nullptr) makes screens on).
Display* display_create(Coord w, Coord h);
// Deletes the display with its screens and layers.
void display_delete(Display* disp);
void display_set_default(Display* disp);
Display* display_get_default();

// Sets the pixel format (RGB888 or L8; anything else is misuse). Marks everything for redraw.
void display_set_color_format(Display* disp, ColorFormat cf);
ColorFormat display_get_color_format(const Display* disp);
// Sets the frame buffer (not owned); `size` must be at least width x height x bytes per pixel.
void display_set_buffer(Display* disp, uint8_t* buffer, uint32_t size);
uint8_t* display_get_buffer(const Display* disp);
uint32_t display_get_buffer_size(const Display* disp);
void display_set_flush_cb(Display* disp, FlushCallback cb);
// Reports that the buffer handed to the flush callback may be drawn into again.
void display_flush_ready(Display* disp);
// Inside the flush callback: true for the last area of the current refresh run.
bool display_flush_is_last(const Display* disp);
Coord display_get_width(const Display* disp);
Coord display_get_height(const Display* disp);
void display_set_user_data(Display* disp, void* user_data);
void* display_get_user_data(const Display* disp);

// Sets the theme (not owned; set once, right after creating the display) and applies it to the
// active screen and its children; objects created later get it on creation.
void display_set_theme(Display* disp, Theme* theme);
Theme* display_get_theme(const Display* disp);

Object* display_get_screen_active(const Display* disp);
// Makes `screen` (an object without parent on this display) the active screen.
void display_load_screen(Object* screen);
Object* display_get_layer_bottom(const Display* disp);
Object* display_get_layer_top(const Display* disp);
Object* display_get_layer_sys(const Display* disp);

// Display events: RefreshStart, RefreshReady (EventCode::All for both).
void display_add_event_cb(Display* disp, EventCallback cb, EventCode filter, void* user_data);
bool display_remove_event_cb(Display* disp, EventCallback cb, void* user_data);

// Marks an area (display coordinates) for redraw; null marks the whole display.
void display_invalidate(Display* disp, const Area* area);
// The refresh timer, e.g. to change its period.
Timer* display_get_refresh_timer(const Display* disp);
// Runs a refresh of the display now (as its timer would).
void display_refresh_now(Display* disp);

}  // namespace gfx
