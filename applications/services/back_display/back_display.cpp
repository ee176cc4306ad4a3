// The service thread reacts to custom events: a new frame swaps the packed buffers, a frame-sync
// edge sends the newest unsent frame, and setting changes go to the controller and the config
// file. Other threads only pack frames and store settings under the two mutexes.
#include "back_display/back_display.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>

#include "hal/tamo_hal_spi.h"
#include "light_sensor/light_sensor.h"
#include "ssd1320.h"
#include "tamo.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* TAG = "BackDisplay";
constexpr const char* kConfigPath = "/data/config.json";
constexpr const char* kBrightnessKey = "brightness";

// These are bits of the loop's custom event. Several can arrive together in one `handle_events`
// call, which handles them in the order listed here.
typedef enum : uint32_t {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

constexpr uint8_t kMaxLightLevel = 10;
constexpr uint8_t kMaxContrast = 118;

}  // namespace

// `send_buffer` and `draw_buffer` each point into `data` and trade places on every new frame.
// `buffers_mutex` guards the swap and the packing. `property_mutex` guards `sensor_contrast`,
// `brightness_override` and `sleep_holders`. `dirty` means `send_buffer` holds a frame not yet
// sent. Sleep stays on while `sleep_holders` is above 0.
struct BackDisplaySrv {
    TamoEventLoop* event_loop;
    std::array<std::array<uint8_t, kSsd1320FrameBytes>, 2> data;
    TamoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    TamoPubSub* light_sensor_events;
    TamoMutex* property_mutex;
    uint8_t sensor_contrast;
    int32_t brightness_override;
    uint32_t sleep_holders;
};

namespace {

// A fixed setting: 0..100 over the contrast range 1..118.
uint8_t contrast_for_setting(int32_t brightness) {
    // Settings above 100 count as 100. Example: 50 gives 50 × 117 / 100 = 58, plus 1, so 59; 0
    // gives 1, and 100 gives 118.
    return static_cast<uint8_t>(std::min<int32_t>(brightness, 100) * (kMaxContrast - 1) / 100 + 1);
}

// Automatic: about a third more contrast per light level, from 7 in the dark to 118 in daylight.
uint8_t contrast_for_light_level(uint8_t level) {
    const float l = std::min(level, kMaxLightLevel);
    const auto value =
        static_cast<uint8_t>(static_cast<uint32_t>(std::pow(1.3242648f, l) * 7.1433773f) % 256u);
    return std::clamp<uint8_t>(value, 1, kMaxContrast);
}

// `frame` holds one byte per pixel, 2 × `kSsd1320FrameBytes` bytes in all, and only the top four
// bits of each pixel are kept. Example: even 0xAB and odd 0x37 pack to 0x3A.
void pack(const uint8_t* frame, uint8_t* packed) {
    for (size_t i = 0; i < kSsd1320FrameBytes; ++i) {
        const uint8_t even = frame[2 * i];
        const uint8_t odd = frame[2 * i + 1];
        packed[i] = static_cast<uint8_t>((odd & 0xF0) | (even >> 4));
    }
}

void lock(TamoMutex* mutex) {
    // Waits without limit; a failed acquire crashes.
    tamo_check(tamo_mutex_acquire(mutex, TamoWaitForever) == TamoStatusOk);
}

void unlock(TamoMutex* mutex) {
    tamo_check(tamo_mutex_release(mutex) == TamoStatusOk);
}

void apply_contrast(BackDisplaySrv* service) {
    // In `handle_events`, this is called with `property_mutex` held.
    const uint8_t contrast = service->brightness_override == kBackDisplayBrightnessAuto
                                 ? service->sensor_contrast
                                 : contrast_for_setting(service->brightness_override);
    ssd1320_set_contrast(contrast);
}

void handle_events(uint32_t events, void* context) {
    auto* service = static_cast<BackDisplaySrv*>(context);
    // The swap runs before the tearing check, so a frame and a sync edge that arrive in the same
    // batch are sent at once. Doing the swap under the mutex keeps `back_display_draw` from
    // packing into the buffer that is about to be sent.
    if (events & BackDisplayEventDraw) {
        lock(service->buffers_mutex);
        std::swap(service->send_buffer, service->draw_buffer);
        service->dirty = true;
        unlock(service->buffers_mutex);
    }
    // `dirty` limits sending to one transfer per new frame; sync edges without a new frame send
    // nothing.
    if ((events & BackDisplayEventTearing) && service->dirty) {
        // Sent without the mutex. Only this thread swaps the buffers, so `send_buffer` stays put
        // while other threads pack into `draw_buffer`.
        ssd1320_draw(service->send_buffer);
        service->dirty = false;
    }
    // When only frame events came, the property mutex is never taken.
    if (!(events & (BackDisplayEventLightLevelUpdate | BackDisplayEventUpdateSleep |
                    BackDisplayEventSaveConfig))) {
        return;
    }
    lock(service->property_mutex);
    if (events & BackDisplayEventLightLevelUpdate) apply_contrast(service);
    if (events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(service->sleep_holders > 0);
    if (events & BackDisplayEventSaveConfig) {
        // The write runs under `property_mutex`, so setters that need that mutex wait until the
        // write finishes.
        if (json_config_write_single_int(kConfigPath, kBrightnessKey,
                                         service->brightness_override) != JsonConfigStatusOk) {
            TAMO_LOG_E(TAG, "Saving the brightness failed");
        }
    }
    unlock(service->property_mutex);
}

// On the light sensor's thread.
void light_level_changed(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    // Other sensor events are ignored. The contrast is computed here, under the mutex, and applied
    // later on the service thread.
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    auto* service = static_cast<BackDisplaySrv*>(context);
    lock(service->property_mutex);
    service->sensor_contrast = contrast_for_light_level(event->light_level);
    unlock(service->property_mutex);
    tamo_event_loop_set_custom_event(service->event_loop, BackDisplayEventLightLevelUpdate);
}

// In the frame-sync interrupt.
void frame_sync(void* context) {
    auto* service = static_cast<BackDisplaySrv*>(context);
    // In the interrupt, only an event bit is set.
    tamo_event_loop_set_custom_event(service->event_loop, BackDisplayEventTearing);
}

int32_t read_brightness() {
    const int32_t fallback = kBackDisplayBrightnessAuto;
    int32_t stored = fallback;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &stored, &fallback);
    // A missing key yields the automatic fallback. A stored -3, or any value above
    // `kBackDisplayBrightnessAuto`, also falls back to automatic, with a warning.
    if (stored < 0 || stored > kBackDisplayBrightnessAuto) {
        TAMO_LOG_W(TAG, "Stored brightness %" PRId32 " is out of range, using automatic", stored);
        return fallback;
    }
    return stored;
}

BackDisplaySrv* back_display_alloc() {
    // The zeroed memory leaves `dirty` false and `sleep_holders` at 0.
    auto* service = static_cast<BackDisplaySrv*>(memmgr_calloc(1, sizeof(BackDisplaySrv)));
    service->event_loop = tamo_event_loop_alloc();
    service->buffers_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
    service->property_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
    service->send_buffer = service->data[0].data();
    service->draw_buffer = service->data[1].data();
    service->brightness_override = read_brightness();
    // The dark-level contrast, 7, is used until the sensor reports a level.
    service->sensor_contrast = contrast_for_light_level(0);
    service->light_sensor_events =
        static_cast<TamoPubSub*>(tamo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    tamo_pubsub_subscribe(service->light_sensor_events, light_level_changed, service);
    tamo_event_loop_set_custom_event_callback(service->event_loop, handle_events, service);
    return service;
}

}  // namespace

int32_t back_display_srv(void*) {
    BackDisplaySrv* service = back_display_alloc();
    // The controller is initialized before the first contrast is sent to it.
    ssd1320_init();
    apply_contrast(service);
    tamo_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
    tamo_hal_gpio_add_int_callback(&gpio_back_display_fr, frame_sync, service);
    tamo_thread_set_current_priority(TamoThreadPriorityHigh);
    // The record is created last, so clients find the service only once it is fully set up.
    tamo_record_create(RECORD_BACK_DISPLAY, service);
    for (;;) {
        tamo_event_loop_run(service->event_loop);
    }
}

void back_display_draw(BackDisplaySrv* service, const uint8_t* frame) {
    tamo_check(service);
    // A null frame is ignored without an event.
    if (!frame) return;
    lock(service->buffers_mutex);
    pack(frame, service->draw_buffer);
    unlock(service->buffers_mutex);
    // Two draws before the loop handles them pack into the same buffer one after the other, so
    // only the newest frame is swapped in.
    tamo_event_loop_set_custom_event(service->event_loop, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* service, uint8_t brightness) {
    tamo_check(service);
    lock(service->property_mutex);
    service->brightness_override = brightness;
    unlock(service->property_mutex);
    tamo_event_loop_set_custom_event(service->event_loop,
                                     BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

uint8_t back_display_get_brightness(BackDisplaySrv* service) {
    tamo_check(service);
    lock(service->property_mutex);
    const auto brightness = static_cast<uint8_t>(service->brightness_override);
    unlock(service->property_mutex);
    return brightness;
}

void back_display_sleep_mode(BackDisplaySrv* service, bool sleep) {
    tamo_check(service);
    lock(service->property_mutex);
    if (sleep) {
        // Each sleep request must be matched by one wake. A wake with no request pending only logs
        // a warning.
        ++service->sleep_holders;
    } else if (service->sleep_holders > 0) {
        --service->sleep_holders;
    } else {
        TAMO_LOG_W(TAG, "Wake without a sleep request");
    }
    unlock(service->property_mutex);
    tamo_event_loop_set_custom_event(service->event_loop,
                                     BackDisplayEventUpdateSleep | BackDisplayEventSaveConfig);
}

uint16_t back_display_get_width(BackDisplaySrv* service) {
    tamo_check(service);
    // The instance is checked only so that null crashes; the size is constant.
    return kBackDisplayWidth;
}

uint16_t back_display_get_height(BackDisplaySrv* service) {
    tamo_check(service);
    return kBackDisplayHeight;
}
