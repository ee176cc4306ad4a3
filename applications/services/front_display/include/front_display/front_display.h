// The front display service: owns the 72 x 16 RGB LED matrix. It keeps the last frame drawn, sends
// it to the LED driver chips (in step with the line scan, never queued: while a frame is on its
// way only the newest one waits), sets the brightness (fixed 0..100 % or automatic from the light
// level, kept in "/ext/apps_data/front_display/config.json" under "brightness") and follows the
// LED supply: the driver runs while the supply is on. Thread "FrontDisplaySrv", record
// "front_display".
//
// Frame format: kFrontDisplayFrameBytes bytes, rows top to bottom, each row left to right; pixel
// (x, y) starts at byte (y * 72 + x) * 3 and holds blue, green, red in that order (the graphics
// library's 24-bit colour). A pixel whose three bytes are 0 is off.
//
// Thread context: the service calls from any thread once the record is open, never from an
// interrupt. Misuse crashes: a null service or frame.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct FrontDisplaySrv FrontDisplaySrv;

#define RECORD_FRONT_DISPLAY "front_display"

inline constexpr size_t kFrontDisplayWidth = 72;
inline constexpr size_t kFrontDisplayHeight = 16;
inline constexpr size_t kFrontDisplayFrameBytes = kFrontDisplayWidth * kFrontDisplayHeight * 3;
// The brightness setting that follows the light level.
inline constexpr uint8_t kFrontDisplayBrightnessAuto = 255;

// The service thread's entry (row "FrontDisplaySrv" of the services table). Never returns.
int32_t front_display_srv(void* context);

// Copies `frame` (kFrontDisplayFrameBytes) as the frame to show. Blocks until the service has
// made its copy, not until the frame reaches the LEDs; the caller may reuse the buffer at once.
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame);
// 0..100: fixed brightness in percent (101..254 act as 100); kFrontDisplayBrightnessAuto: follow
// the light level. Saved and applied to the frame on show. Returns at once.
void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness);
// The stored setting (kFrontDisplayBrightnessAuto when automatic).
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display);

// The brightness in effect for a setting and a light level: the setting unless it is
// kFrontDisplayBrightnessAuto, otherwise front_display_light_sensor_level_to_brightness(level).
// Pure; any context.
uint8_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);
// The automatic brightness of a light level 0..10 (higher levels act as 10): 25 + 75 * l^2 / 100,
// from 25 % in the dark to 100 % in daylight. Pure; any context.
uint8_t front_display_light_sensor_level_to_brightness(uint8_t level);
