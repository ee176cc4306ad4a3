// The GUI thread: sets the graphics library up with both displays and their layers, then runs its
// event loop, whose 8 ms tick drives the library and whose input queue feeds the routing.
#include <cstring>

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "gfx/core.h"
#include "gfx/timer.h"
#include "gui_i.h"
#include "lvgl_addons/lv_storage_fs.h"
#include "lvgl_addons/lv_theme.h"
#include "power/power.h"

namespace {

constexpr const char* TAG = "Gui";

// The library's lock is the GUI's one mutex.
void lock_hook(void* context) {
    // Waits with no time limit, and any failure of the library mutex crashes instead of going on
    // without the lock.
    tamo_check(lv_mutex_lock(static_cast<lv_mutex_t*>(context)) == LV_RESULT_OK);
}

// For a frame from the Lottie thread: it waits at most `timeout_ms`, then the frame is dropped.
bool lock_timeout_hook(void* context, uint32_t timeout_ms) {
    // Goes to the core mutex inside the library mutex so that a timeout can be given; any status
    // other than TamoStatusOk, a timeout included, returns false.
    return tamo_mutex_acquire(static_cast<lv_mutex_t*>(context)->tamo_mutex, timeout_ms) ==
           TamoStatusOk;
}

void unlock_hook(void* context) {
    tamo_check(lv_mutex_unlock(static_cast<lv_mutex_t*>(context)) == LV_RESULT_OK);
}

// Library lines end with a line break that the core log adds itself.
void log_hook(gfx::LogLevel level, const char* line) {
    // Any level other than Info, Warn or Error, including ones added later, is logged as Debug.
    TamoLogLevel core_level = TamoLogLevelDebug;
    switch (level) {
        case gfx::LogLevel::Info:
            core_level = TamoLogLevelInfo;
            break;
        case gfx::LogLevel::Warn:
            core_level = TamoLogLevelWarn;
            break;
        case gfx::LogLevel::Error:
            core_level = TamoLogLevelError;
            break;
        default:
            break;
    }
    // The line is const, so a heap copy is trimmed: "abc\n" has length 4, index 3 becomes the
    // terminator, and "abc" is printed; an empty line is left as it is.
    char* copy = memmgr_strdup(line);
    const size_t length = std::strlen(copy);
    if (length > 0) copy[length - 1] = '\0';
    // Passing the text as an argument keeps any percent signs in library messages from being read
    // as format directives.
    tamo_log_print_format(core_level, TAG, "%s", copy);
    memmgr_free(copy);
}

[[noreturn]] void fatal_hook(const char* message) {
    tamo_crash(message);
}

uint32_t tick_hook() {
    // The library measures its timers and animations against the core tick.
    return tamo_get_tick();
}

size_t heap_free_hook() {
    return memmgr_get_free_heap();
}

void init_library(Gui* gui) {
    tamo_check(lv_mutex_init(&gui->lock) == LV_RESULT_OK);
    gfx::Hooks hooks;
    hooks.tick_get = tick_hook;
    hooks.lock = lock_hook;
    hooks.unlock = unlock_hook;
    hooks.lock_timeout = lock_timeout_hook;
    hooks.lock_context = &gui->lock;
    hooks.log = log_hook;
    hooks.fatal = fatal_hook;
    hooks.heap_free = heap_free_hook;
    gfx::init(hooks);
    lv_storage_driver_init();
}

// Each flush hands the whole frame over, whatever area changed: the display services keep only
// the newest frame.
void flush_front(gfx::Display* disp, const gfx::Area&, uint8_t* buffer) {
    auto* display = static_cast<GuiDisplay*>(gfx::display_get_user_data(disp));
    // The display has exactly one buffer, the one set in init_display, so any other pointer here
    // crashes.
    tamo_check(buffer == display->draw_buffer);
    front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), buffer);
    // Completion is reported as soon as the draw call returns, so the library may render into this
    // same buffer again on its next refresh.
    gfx::display_flush_ready(disp);
}

void flush_back(gfx::Display* disp, const gfx::Area&, uint8_t* buffer) {
    auto* display = static_cast<GuiDisplay*>(gfx::display_get_user_data(disp));
    tamo_check(buffer == display->draw_buffer);
    back_display_draw(static_cast<BackDisplaySrv*>(display->driver), buffer);
    gfx::display_flush_ready(disp);
}

void init_display(GuiDisplay* display, uint16_t width, uint16_t height, gfx::ColorFormat format,
                  gfx::FlushCallback flush) {
    // Any format other than RGB888 counts as one byte per pixel; a 72 x 16 RGB888 display needs 72
    // * 16 * 3 = 3456 bytes.
    const uint32_t bytes = width * height * (format == gfx::ColorFormat::RGB888 ? 3u : 1u);
    display->width = width;
    display->height = height;
    // Zero-filled, so until the first render the buffer holds all-zero pixels.
    display->draw_buffer = static_cast<uint8_t*>(memmgr_calloc(1, bytes));
    display->lv_display = gfx::display_create(width, height);
    gfx::display_set_user_data(display->lv_display, display);
    gfx::display_set_flush_cb(display->lv_display, flush);
    gfx::display_set_color_format(display->lv_display, format);
    gfx::display_set_buffer(display->lv_display, display->draw_buffer, bytes);
}

void init_displays(Gui* gui) {
    GuiDisplay* front = &gui->displays[GuiDisplayIdFront];
    init_display(front, kFrontDisplayWidth, kFrontDisplayHeight, gfx::ColorFormat::RGB888,
                 flush_front);
    front->driver = tamo_record_open(RECORD_FRONT_DISPLAY);
    gfx::display_set_theme(front->lv_display, lv_theme_front_alloc(front->lv_display));

    // The back service is opened before its display is created because it supplies the width and
    // height.
    auto* back_service = static_cast<BackDisplaySrv*>(tamo_record_open(RECORD_BACK_DISPLAY));
    GuiDisplay* back = &gui->displays[GuiDisplayIdBack];
    init_display(back, back_display_get_width(back_service), back_display_get_height(back_service),
                 gfx::ColorFormat::L8, flush_back);
    back->driver = back_service;
    gfx::display_set_theme(back->lv_display, lv_theme_back_alloc(back->lv_display));
}

// System, Top and Bottom are the library's own per-display layers. Main on the front is the active
// screen itself, and on the back it is a child object of that screen.
gfx::Object* create_root(const GuiDisplay& display, GuiDisplayId display_id, GuiLayerId layer) {
    gfx::Display* disp = display.lv_display;
    switch (layer) {
        case GuiLayerIdSystem:
            return gfx::display_get_layer_sys(disp);
        case GuiLayerIdTop:
            return gfx::display_get_layer_top(disp);
        case GuiLayerIdMain: {
            gfx::Object* screen = gfx::display_get_screen_active(disp);
            if (display_id == GuiDisplayIdFront) return screen;
            // The columns on the right of the back display belong to the status bar.
            gfx::Object* root = gfx::obj_create(screen);
            // A 128-pixel-wide back display, for example, gives a Main root 116 pixels wide.
            gfx::obj_set_size(root, display.width - kGuiBackStatusBarWidth, display.height);
            gfx::obj_set_pos(root, 0, 0);
            return root;
        }
        case GuiLayerIdBottom:
            return gfx::display_get_layer_bottom(disp);
        default:
            // Unreachable from init_layers, whose loops stay below GuiLayerIdMax.
            tamo_crash("Unknown layer");
    }
}

void init_layers(Gui* gui) {
    // Each root slot must still be null, which the zeroed Gui guarantees, so running this a second
    // time would crash.
    for (uint8_t layer = GuiLayerIdSystem; layer < GuiLayerIdMax; ++layer) {
        for (uint8_t display = GuiDisplayIdFront; display < GuiDisplayIdMax; ++display) {
            gfx::Object*& root = gui->layers[layer].root_objs[display];
            tamo_check(root == nullptr);
            root = create_root(gui->displays[display], static_cast<GuiDisplayId>(display),
                               static_cast<GuiLayerId>(layer));
            // The roots themselves never scroll, whatever their children extend to.
            gfx::obj_remove_flag(root, gfx::kObjFlagScrollable);
        }
        gui->layers[layer].input_list = nullptr;
    }
}

// One run of the library's timers, animations and refreshes (named for profilers).
void gui_tick(void*) {
    gfx::timer_handler();
}

Gui* gui_alloc() {
    // Zero-filled: every layer root and input list starts out null, which init_layers relies on.
    auto* gui = static_cast<Gui*>(memmgr_calloc(1, sizeof(Gui)));
    gui->power = tamo_record_open(RECORD_POWER);

    gui->event_loop = tamo_event_loop_alloc();
    gui->input_queue = tamo_message_queue_alloc(kGuiInputQueueLength, sizeof(InputEvent));
    tamo_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, TamoEventLoopEventIn,
                                            gui_input_dispatch, gui);
    tamo_event_loop_tick_set(gui->event_loop, kGuiTickMs, gui_tick, gui);

    // gfx::lock goes through the hooks that init_library installs, so the library must be set up
    // before the displays are built under the lock.
    init_library(gui);
    gfx::lock();
    init_displays(gui);
    init_layers(gui);
    gfx::unlock();

    gui->input_events = static_cast<TamoPubSub*>(tamo_record_open(RECORD_INPUT_EVENTS));
    // Subscribed only after the layers exist. Events then wait in the queue until the event loop
    // dispatches them on this thread.
    gui->input_subscription = tamo_pubsub_subscribe(gui->input_events, gui_input_post, gui);
    // Published last, so anyone who opens "gui" gets a fully built service.
    tamo_record_create(RECORD_GUI, gui);
    return gui;
}

}  // namespace

int32_t gui_srv(void*) {
    Gui* gui = gui_alloc();
    TAMO_LOG_I(TAG, "Gui started");
    for (;;)
        tamo_event_loop_run(gui->event_loop);
}

void gui_lock(Gui* gui) {
    tamo_check(gui);
    // This is the same lock the library takes while it renders and routes input.
    lock_hook(&gui->lock);
}

void gui_unlock(Gui* gui) {
    tamo_check(gui);
    unlock_hook(&gui->lock);
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    tamo_check(gui && layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    tamo_check(layer && display_id < GuiDisplayIdMax);
    // Only the pointer type changes: the object is still a plain library object, not a widget.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    tamo_check(gui && display_id < GuiDisplayIdMax);
    // A pointer to the live draw buffer, which the library writes while it renders.
    return gui->displays[display_id].draw_buffer;
}

uint16_t gui_display_get_width(Gui* gui, GuiDisplayId display_id) {
    tamo_check(gui && display_id < GuiDisplayIdMax);
    return gui->displays[display_id].width;
}

uint16_t gui_display_get_height(Gui* gui, GuiDisplayId display_id) {
    tamo_check(gui && display_id < GuiDisplayIdMax);
    return gui->displays[display_id].height;
}
