// The GUI service's objects, shared by its start-up and its input routing.
#pragma once

#include "gfx/display.h"
#include "gui/gui.h"
#include "lvgl_addons/lv_os.h"
#include "tamo.h"

struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    GuiInputItem* next;
};

struct GuiLayer {
    GuiInputItem* input_list;  // newest first
    gfx::Object* root_objs[GuiDisplayIdMax];
};

struct GuiDisplay {
    gfx::Display* lv_display;
    uint8_t* draw_buffer;
    void* driver;  // FrontDisplaySrv or BackDisplaySrv
    uint16_t width;
    uint16_t height;
};

struct Gui {
    void* power;
    TamoEventLoop* event_loop;
    TamoMessageQueue* input_queue;
    TamoPubSub* input_events;
    TamoPubSubSubscription* input_subscription;
    lv_mutex_t lock;
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
};

inline constexpr uint32_t kGuiInputQueueLength = 16;

// Input dispatch on the GUI thread: takes the lock, routes every queued event, releases it.
void gui_input_dispatch(void* queue, void* context);
// The input subscriber on the input service's thread: queues the event, waiting for room.
void gui_input_post(const void* message, void* context);
