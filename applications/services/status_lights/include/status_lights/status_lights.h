// The status lights service: tells the network co-processor which light preset to run and how
// bright, as 8-byte commands on the intercom's status-light channel. The brightness is a
// percentage (0..100) or 255 for automatic, where it follows the ambient light level (5 % in the
// dark to 90 % in bright light); it is kept in "/ext/apps_data/status_lights/config.json" under
// "brightness" and applied again at start. Thread "StatusLightsSrv", record "status_lights".
//
// Thread context: any thread, never an interrupt. Run-preset and set-brightness post to the
// service and return at once; get-brightness blocks until the service answers (never call it on
// the service thread). Misuse crashes: a null instance, a preset above Blink, a brightness from 101
// to 254.
#pragma once

#include <cstdint>

#include "toolbox/color.h"

#define RECORD_STATUS_LIGHTS "status_lights"

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
} StatusLightsPreset;

// The brightness value that means "follow the light level".
inline constexpr uint8_t kStatusLightsBrightnessAuto = 255;

typedef struct StatusLights StatusLights;

// The service thread's entry (row "StatusLightsSrv" of the services table). Never returns.
int32_t status_lights_srv(void* context);

// Runs a preset in `color` (what the co-processor shows for it is its own).
void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color);
// 0..100 percent, or kStatusLightsBrightnessAuto; applied at once and saved.
void status_lights_set_brightness(StatusLights* instance, uint8_t brightness);
// The brightness set (0..100 or kStatusLightsBrightnessAuto), after every change posted before.
uint8_t status_lights_get_brightness(StatusLights* instance);
