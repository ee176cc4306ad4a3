// The status lights service's object, its messages and the command it sends.
#pragma once

#include "intercom/intercom.h"
#include "status_lights/status_lights.h"
#include "tamo.h"

typedef enum : uint8_t {
    StatusLightsMessageTypeSetBrightness = 0,
    StatusLightsMessageTypeGetBrightness = 1,
    StatusLightsMessageTypeSetRunPreset = 2,
    StatusLightsMessageTypeLightSensorUpdate = 3,
} StatusLightsMessageType;

typedef struct {
    TamoApiLock api_lock;  // or null
    StatusLightsMessageType type;
    union {
        struct {
            uint8_t brightness;
            bool do_save;
        } as_set_brightness;
        struct {
            uint8_t* brightness;
        } as_get_brightness;
        struct {
            StatusLightsPreset preset;
            Color color;
        } as_run_preset;
        struct {
            uint8_t light_level;
        } as_light_sensor_update;
    };
} StatusLightsMessage;

struct StatusLights {
    TamoEventLoop* event_loop;
    TamoMessageQueue* message_queue;
    Intercom* intercom;
    uint8_t light_level;  // the last level from the light sensor
    uint8_t brightness;   // 0..100 or kStatusLightsBrightnessAuto
};

typedef enum : uint32_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
} StatusLightsCommandId;

// The 8-byte command on the intercom (little-endian): the preset and its colour (blue, green,
// red) or the brightness as a float from 0.0 to 1.0, then the command id.
inline constexpr size_t kStatusLightsCommandSize = 8;

#define STATUS_LIGHTS_CONFIG_PATH "/data/config.json"
#define STATUS_LIGHTS_BRIGHTNESS_KEY "brightness"
