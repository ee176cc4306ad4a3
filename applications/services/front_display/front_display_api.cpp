// The service's calls: each posts a message to the service thread; draw waits for the copy.
#include <algorithm>

#include "front_display_i.h"

// Waits as long as needed for queue room. Only with an api_lock does it then wait until the
// handler releases the lock, and then it frees the lock.
void front_display_send(FrontDisplaySrv* display, FrontDisplayMessage* message) {
    tamo_check(tamo_message_queue_put(display->message_queue, message, TamoWaitForever) ==
               TamoStatusOk);
    if (message->api_lock) tamo_api_lock_wait_and_free(message->api_lock);
}

void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    tamo_check(display && frame);
    FrontDisplayMessage message{};
    message.api_lock = tamo_api_lock_alloc();
    message.type = FrontDisplayMessageTypeDraw;
    // Only the pointer is queued, so the api_lock keeps the caller waiting until the service has
    // copied the frame.
    message.frame = frame;
    front_display_send(display, &message);
}

void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness) {
    tamo_check(display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    // No api_lock: returns once queued, before the setting is saved or applied.
    message.brightness = brightness;
    front_display_send(display, &message);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display) {
    tamo_check(display);
    return static_cast<uint8_t>(display->brightness_override);
}

uint8_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    if (brightness_override != kFrontDisplayBrightnessAuto)
        return static_cast<uint8_t>(std::min<uint32_t>(brightness_override, 100));
    return front_display_light_sensor_level_to_brightness(sensor_level);
}

uint8_t front_display_light_sensor_level_to_brightness(uint8_t level) {
    const uint32_t l = std::min<uint32_t>(level, 10);
    // Level 4 gives 25 + 75 * 16 / 100 = 37 in integer math, 0 gives 25 and 10 gives 100, so the
    // clamp only meets results already in range.
    return static_cast<uint8_t>(std::clamp<uint32_t>(25 + 75 * l * l / 100, 25, 100));
}
