// The status lights thread: one message at a time from its queue; every change goes out to the
// co-processor from here, so the intercom sees this service's commands in order.
#include <algorithm>
#include <array>
#include <cstring>

#include "light_sensor/light_sensor.h"
#include "status_lights_i.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* TAG = "StatusLights";
constexpr size_t kQueueLength = 8;
constexpr uint8_t kMinAutoPercent = 5;
constexpr uint8_t kMaxAutoPercent = 90;

// Blocks until the intercom takes the command; a short send stops the program through tamo_check.
void send(StatusLights* lights, const std::array<uint8_t, kStatusLightsCommandSize>& command) {
    const size_t sent = intercom_tx(lights->intercom, IntercomChannelStatusLights, command.data(),
                                    command.size(), TamoWaitForever);
    tamo_check(sent == kStatusLightsCommandSize);
}

// The command id goes in bytes 4..7, least significant byte first.
void put_id(std::array<uint8_t, kStatusLightsCommandSize>& command, StatusLightsCommandId id) {
    for (unsigned i = 0; i < 4; ++i)
        command[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
}

void send_brightness(StatusLights* lights, uint8_t percent) {
    std::array<uint8_t, kStatusLightsCommandSize> command{};
    // Divided rather than scaled by 0.01f, so that 39 % goes out as the float nearest to 0.39.
    const float value = static_cast<float>(percent) / 100.0f;
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value));
    // The float's bit pattern goes in bytes 0..3, least significant byte first, like the id.
    std::memcpy(&bits, &value, sizeof(bits));
    for (unsigned i = 0; i < 4; ++i)
        command[i] = static_cast<uint8_t>(bits >> (8 * i));
    put_id(command, StatusLightsCommandIdSetBrightness);
    send(lights, command);
}

void send_preset(StatusLights* lights, StatusLightsPreset preset, Color color) {
    std::array<uint8_t, kStatusLightsCommandSize> command{};
    // Byte 0 holds the preset, followed by the color in blue, green, red order.
    command[0] = preset;
    command[1] = color.b;
    command[2] = color.g;
    command[3] = color.r;
    put_id(command, StatusLightsCommandIdRunPreset);
    send(lights, command);
}

// The percentage of automatic brightness at a light level: 5 % at 0 to 90 % at 10.
uint8_t light_level_brightness(uint8_t level) {
    // Integer math: level 4 gives 4 * 85 / 10 + 5 = 39, and level 10 gives 90. The clamp keeps the
    // result between 5 and 90.
    const auto unclamped = static_cast<uint8_t>(level * 85 / 10 + 5);
    const uint8_t clamped = std::clamp(unclamped, kMinAutoPercent, kMaxAutoPercent);
    TAMO_LOG_D(TAG, "Light level: %d (clamped %d), brightness: %u", level, clamped, unclamped);
    return clamped;
}

void handle_set_brightness(StatusLights* lights, const StatusLightsMessage& message) {
    // The stored value is the user's choice, possibly 255, while the co-processor always gets a
    // percentage, so auto is first turned into the light-level percentage.
    lights->brightness = message.as_set_brightness.brightness;
    // Every set message built here carries do_save true, so each change reaches the config file.
    if (message.as_set_brightness.do_save) {
        json_config_write_single_int(STATUS_LIGHTS_CONFIG_PATH, STATUS_LIGHTS_BRIGHTNESS_KEY,
                                     lights->brightness);
    }
    send_brightness(lights, lights->brightness == kStatusLightsBrightnessAuto
                                ? light_level_brightness(lights->light_level)
                                : lights->brightness);
}

// Writes into the caller's stack variable, which stays valid because the caller waits on the api
// lock released after this handler.
void handle_get_brightness(StatusLights* lights, const StatusLightsMessage& message) {
    tamo_check(message.as_get_brightness.brightness);
    *message.as_get_brightness.brightness = lights->brightness;
}

void handle_run_preset(StatusLights* lights, const StatusLightsMessage& message) {
    send_preset(lights, message.as_run_preset.preset, message.as_run_preset.color);
}

void handle_light_sensor_update(StatusLights* lights, const StatusLightsMessage& message) {
    // The level is kept even while brightness is manual, so a later switch to auto uses the latest
    // level.
    lights->light_level = message.as_light_sensor_update.light_level;
    if (lights->brightness == kStatusLightsBrightnessAuto) {
        send_brightness(lights, light_level_brightness(lights->light_level));
    }
}

using MessageHandler = void (*)(StatusLights*, const StatusLightsMessage&);
// Indexed by message.type, so each handler must sit at its type's value.
constexpr MessageHandler message_handlers[] = {
    handle_set_brightness,
    handle_get_brightness,
    handle_run_preset,
    handle_light_sensor_update,
};

void handle_message(void* object, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsMessage message;
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message,
                                      TamoWaitForever) == TamoStatusOk);
    // A type beyond the table stops the program rather than calling past its end.
    tamo_check(message.type < std::size(message_handlers));
    message_handlers[message.type](lights, message);
    // Only get-brightness messages carry a lock. It is released after the handler, so the caller
    // reads a filled answer.
    if (message.api_lock) tamo_api_lock_release(message.api_lock);
}

// Blocks for as long as all 8 queue slots are full; callers never see a failure.
void post(StatusLights* lights, const StatusLightsMessage& message) {
    tamo_check(tamo_message_queue_put(lights->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
}

// On the light sensor's thread.
void light_sensor_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    // Other sensor events are ignored. The level travels in a message, so the service's fields are
    // touched only on its own thread.
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    StatusLightsMessage update{};
    update.type = StatusLightsMessageTypeLightSensorUpdate;
    update.as_light_sensor_update.light_level = event->light_level;
    post(static_cast<StatusLights*>(context), update);
}

}  // namespace

int32_t status_lights_srv(void*) {
    auto* lights = static_cast<StatusLights*>(memmgr_calloc(1, sizeof(StatusLights)));
    // Automatic brightness and level 0 until the sensor reports.
    lights->brightness = kStatusLightsBrightnessAuto;
    lights->light_level = 0;
    lights->event_loop = tamo_event_loop_alloc();
    lights->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(StatusLightsMessage));
    tamo_event_loop_subscribe_message_queue(lights->event_loop, lights->message_queue,
                                            TamoEventLoopEventIn, handle_message, lights);
    lights->intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
    auto* light_events = static_cast<TamoPubSub*>(tamo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    tamo_pubsub_subscribe(light_events, light_sensor_event, lights);

    const int32_t default_brightness = kStatusLightsBrightnessAuto;
    int32_t stored = default_brightness;
    json_config_read_single_int(STATUS_LIGHTS_CONFIG_PATH, STATUS_LIGHTS_BRIGHTNESS_KEY, &stored,
                                &default_brightness);
    // A hand-edited file with a value the setter refuses falls back to automatic.
    const bool usable = (stored >= 0 && stored <= 100) || stored == kStatusLightsBrightnessAuto;
    // Goes through the public setter, so the value is queued to this thread's own loop and is sent
    // and saved once the loop runs. The record is created only after this is queued.
    status_lights_set_brightness(
        lights, usable ? static_cast<uint8_t>(stored) : kStatusLightsBrightnessAuto);
    tamo_record_create(RECORD_STATUS_LIGHTS, lights);
    for (;;)
        tamo_event_loop_run(lights->event_loop);
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    tamo_check(instance && preset <= StatusLightsPresetBlink);
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetRunPreset;
    message.as_run_preset.preset = preset;
    message.as_run_preset.color = color;
    post(instance, message);
}

void status_lights_set_brightness(StatusLights* instance, uint8_t brightness) {
    tamo_check(instance && (brightness <= 100 || brightness == kStatusLightsBrightnessAuto));
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetBrightness;
    message.as_set_brightness.brightness = brightness;
    message.as_set_brightness.do_save = true;
    post(instance, message);
}

uint8_t status_lights_get_brightness(StatusLights* instance) {
    tamo_check(instance);
    uint8_t brightness = 0;
    StatusLightsMessage message{};
    message.api_lock = tamo_api_lock_alloc();
    message.type = StatusLightsMessageTypeGetBrightness;
    message.as_get_brightness.brightness = &brightness;
    // Messages are handled in queue order, so the answer reflects every change posted before this
    // call.
    post(instance, message);
    tamo_api_lock_wait_and_free(message.api_lock);
    return brightness;
}
