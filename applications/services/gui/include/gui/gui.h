// The GUI service: owns the graphics library and both displays. Each display (front LED matrix,
// back OLED) is one library display with one full-frame buffer in direct render mode and four
// stacked layers; applications put their widgets under a layer's root and register input
// callbacks on a layer. The service thread "Gui" drives the library every 8 ms (timers,
// animations, refresh; a refresh hands the whole frame to the display service), and routes every
// key event of "input_events" from the top layer down. Record "gui".
//
// Layers, from the top: System, Top, Main, Bottom. The library draws them bottom first, so what
// is drawn last is offered input first. Input routing, for each event and layer in that order:
//   1. the widgets that are direct children of the layer's roots (front root, then back root),
//      all of them, in child order (widget_input, view_modules/widget.h);
//   2. if no widget consumed it, the layer's input callbacks, all of them, newest first;
//   3. a layer on which anything consumed the event ends the routing.
// Callbacks and widget input run on the GUI thread with the GUI lock held: they must not take it.
//
// The lock: gui_lock / gui_unlock take and release the library's global, non-recursive lock.
// Every access to widgets, layer roots or library objects from a thread other than inside GUI
// callbacks (library timers, animations, widget events, input callbacks) must hold it.
//
// Thread context: any thread once the record is open, never an interrupt; every call except
// gui_lock and gui_unlock requires the lock (held by the caller or because it runs inside a GUI
// callback). Misuse crashes: null objects, ids out of range, a null or duplicate input callback.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "view_modules/widget.h"

#define RECORD_GUI "gui"

typedef enum : uint8_t {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// From the top of the stack down.
typedef enum : uint8_t {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

// True when the callback consumed the event. The event is valid during the call only.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// Columns at the right of the back display kept for the status bar: the back Main root is this
// much narrower than the display.
inline constexpr uint16_t kGuiBackStatusBarWidth = 12;
// Period of the library's timer handler on the GUI thread (timers, animations, refresh).
inline constexpr uint32_t kGuiTickMs = 8;

// The service thread's entry (row "Gui" of the services table). Opens "power", "front_display",
// "back_display" and "input_events" and holds them. Never returns.
int32_t gui_srv(void* context);

// Take and release the library lock. Blocks while another thread holds it (the GUI thread holds
// it while it renders or routes input). Not recursive: taking it twice on one thread deadlocks.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

// The layer `layer_id` (< GuiLayerIdMax); it lives as long as the system.
GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);

// The layer's root on display `display_id` (< GuiDisplayIdMax), to create widgets under. The
// root is a library object, not a widget of the widget class: use it as a parent only.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

// Inserts `callback` at the head of the layer's list, so it is called before the ones added
// earlier. Registering a callback that is already on this layer crashes.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
// Removes the first item with `callback`; one that is not registered is ignored.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

// Routing step 1: offers `event` to the widgets directly under the layer's roots (all of them);
// true if any consumed it.
bool gui_layer_feed_input(GuiLayer* layer, const InputEvent* event);
// Routing step 2: calls every input callback of the layer, newest first; true if any consumed it.
bool gui_layer_feed_user_input(GuiLayer* layer, const InputEvent* event);

// The display's draw buffer, for readers such as screen streaming (read it under the lock):
// front 72 x 16 x 3 bytes (blue, green, red per pixel), back width x height bytes of gray.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);
// The display's size in pixels.
uint16_t gui_display_get_width(Gui* gui, GuiDisplayId display_id);
uint16_t gui_display_get_height(Gui* gui, GuiDisplayId display_id);
