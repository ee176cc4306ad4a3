// The front display thread: one message at a time from its queue. Frames are never queued: while
// a transfer runs only the newest frame is kept, and it goes as soon as the transfer completes.
#include <cstring>

#include "front_display_i.h"
#include "hal/tamo_hal_front_display.h"
#include "light_sensor/light_sensor.h"
#include "power/power.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* TAG = "FrontDisplaySrv";
// Wait after each supply switch before the chips are touched.
constexpr uint32_t kSupplySettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// Both fields fit their casts: the setting is kept in 0..255, and the level comes from a uint8_t
// message.
uint8_t effective_brightness(const FrontDisplaySrv* display) {
    return front_display_get_brightness(static_cast<uint32_t>(display->brightness_override),
                                        static_cast<uint8_t>(display->sensor_level));
}

// Timeout 0 because this runs in interrupts: with all eight queue slots taken, the check crashes
// instead of waiting.
void post_async(FrontDisplaySrv* display, FrontDisplayMessageType type) {
    FrontDisplayMessage message{};
    message.type = type;
    tamo_check(tamo_message_queue_put(display->message_queue, &message, 0) == TamoStatusOk);
}

// Frame DMA interrupt: the frame has reached the chips.
void frame_loaded(void* context) {
    post_async(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// Supply pin interrupt: the supply was switched on or off.
void supply_changed(void* context) {
    // The pin level read here decides the message, so the handler sees the supply state at the
    // edge.
    post_async(static_cast<FrontDisplaySrv*>(context), tamo_hal_display_power_pin_read()
                                                           ? FrontDisplayMessageTypeOn
                                                           : FrontDisplayMessageTypeOff);
}

// Runs on the publisher's thread. Only level changes are forwarded, without an api_lock, so it
// waits for queue room but not for handling.
void light_level_changed(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    FrontDisplayMessage post{};
    post.type = FrontDisplayMessageTypeLightSensor;
    post.light_level = event->light_level;
    front_display_send(static_cast<FrontDisplaySrv*>(context), &post);
}

void start(FrontDisplaySrv* display) {
    front_display_scan_init();
    front_display_driver_init(effective_brightness(display));
    // Set after driver init, which zeroes the whole driver state, callback included.
    front_display_driver_set_update_callback(frame_loaded, display);
    front_display_scan_start();
    front_display_driver_start();
    tamo_delay_ms(kStartSettleMs);
}

void stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// The chips come back from a supply cycle with their registers at reset.
void power_reset() {
    // The pin interrupt is off during the cycle, so the off and on edges this causes post no Off
    // or On messages.
    tamo_hal_display_power_pin_interrupt_disable();
    tamo_hal_display_power_disable();
    tamo_delay_ms(kSupplySettleMs);
    tamo_hal_display_power_enable();
    tamo_delay_ms(kSupplySettleMs);
    tamo_hal_display_power_pin_interrupt_enable();
}

void send_last_frame(FrontDisplaySrv* display) {
    // send_in_progress stays set until the frame interrupt posts DrawEnd; need_update is cleared
    // so the same frame is not sent twice.
    display->need_update = false;
    display->send_in_progress = true;
    front_display_driver_send_frame(display->last_frame);
}

void handle(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    switch (message.type) {
        case FrontDisplayMessageTypeDraw:
            tamo_check(message.frame);
            // Copied at once: the sender's buffer is only valid until its api_lock is released
            // after this handler returns.
            std::memcpy(display->last_frame, message.frame, kFrontDisplayFrameBytes);
            if (display->enabled && !display->send_in_progress) {
                send_last_frame(display);
            } else {
                display->need_update = true;
            }
            break;
        case FrontDisplayMessageTypeDrawEnd:
            display->send_in_progress = false;
            break;
        case FrontDisplayMessageTypeBrightness:
            display->brightness_override = message.brightness;
            // A failed write is logged by the config helper; the setting still applies now.
            json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_BRIGHTNESS_KEY,
                                         message.brightness);
            front_display_driver_set_brightness(effective_brightness(display));
            // The gamma table is applied when a frame is encoded, so the last frame is sent again
            // to show the new brightness; setting 80 gives 80, and automatic with light level 4
            // gives 37.
            display->need_update = true;
            break;
        case FrontDisplayMessageTypeLightSensor:
            display->sensor_level = message.light_level;
            front_display_driver_set_brightness(effective_brightness(display));
            display->need_update = true;
            break;
        case FrontDisplayMessageTypeOn:
            if (display->enabled) break;
            // Cycling the supply resets the chips' registers, which start then writes again.
            power_reset();
            start(display);
            display->enabled = true;
            display->need_update = true;
            break;
        case FrontDisplayMessageTypeOff:
            // The driver and scan were never started while the service was disabled.
            if (display->enabled) stop();
            display->enabled = false;
            // Cleared so that, after the next On, the pending frame goes out without waiting for a
            // DrawEnd.
            display->send_in_progress = false;
            break;
        default:
            tamo_crash("FrontDisplaySrv: unknown message");
    }
}

void handle_message(void* object, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if (tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) != TamoStatusOk)
        tamo_crash("FrontDisplaySrv: Failed to get message from queue");
    handle(display, message);
    // Released after handling, so a draw caller keeps its buffer alive through the copy.
    if (message.api_lock) tamo_api_lock_release(message.api_lock);
    // Sends the waiting frame once a DrawEnd frees the transfer, or after a brightness, light or
    // On change.
    if (display->enabled && !display->send_in_progress && display->need_update)
        send_last_frame(display);
}

// A stored setting outside 0..255 (a hand-edited file) means automatic.
int32_t stored_brightness() {
    const int32_t automatic = kFrontDisplayBrightnessAuto;
    int32_t stored = automatic;
    // The default is also passed as the fallback value. A stored 300 gives automatic, 80 stays 80,
    // and 101..254 are kept and act as 100 later.
    json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_BRIGHTNESS_KEY, &stored,
                                &automatic);
    return stored >= 0 && stored <= 255 ? stored : automatic;
}

}  // namespace

int32_t front_display_srv(void*) {
    // Zero-filled, so enabled, send_in_progress and need_update start false.
    auto* display = static_cast<FrontDisplaySrv*>(memmgr_calloc(1, sizeof(FrontDisplaySrv)));
    display->brightness_override = stored_brightness();
    display->sensor_level = 0;
    display->event_loop = tamo_event_loop_alloc();
    display->message_queue =
        tamo_message_queue_alloc(kFrontDisplayQueueLength, sizeof(FrontDisplayMessage));
    tamo_event_loop_subscribe_message_queue(display->event_loop, display->message_queue,
                                            TamoEventLoopEventIn, handle_message, display);

    display->power = static_cast<Power*>(tamo_record_open(RECORD_POWER));
    tamo_hal_display_power_pin_init();
    tamo_hal_display_power_enable();
    tamo_hal_display_power_pin_attach_callback(supply_changed, display);
    tamo_delay_ms(kSupplySettleMs);
    // The callback is attached and the supply settled before its interrupt is enabled.
    tamo_hal_display_power_pin_interrupt_enable();
    // Without a ready battery the driver is not started here; a later supply-on edge starts it
    // through the On message.
    if (power_is_battery_ready(display->power)) {
        start(display);
        display->enabled = true;
    }

    display->light_sensor_pubsub =
        static_cast<TamoPubSub*>(tamo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    tamo_pubsub_subscribe(display->light_sensor_pubsub, light_level_changed, display);
    // The record is created last, once the queue, the driver and the light subscription are set
    // up.
    tamo_record_create(RECORD_FRONT_DISPLAY, display);
    TAMO_LOG_I(TAG, "Front Display Service started");
    for (;;)
        tamo_event_loop_run(display->event_loop);
}
