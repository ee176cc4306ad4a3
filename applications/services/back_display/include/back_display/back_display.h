// The back display service: shows 160 x 80 gray frames on the back OLED. A frame (one byte of gray
// per pixel, rows top to bottom) is packed to 4 bits per pixel and sent to the controller at its
// next frame-sync edge, so that an update never tears; frames drawn in between replace each other
// and only the newest is sent. The brightness setting (0..100, or 255 for automatic: following the
// light level) sets the controller's contrast and is kept under "brightness" in the service's
// "/data/config.json" ("/ext/apps_data/back_display/config.json"). Sleep requests are counted:
// the panel sleeps while any is held. Thread "BackDisplaySrv" (high priority), record
// "back_display".
//
// Thread context: any thread once the record exists; never an interrupt. No call waits for the
// panel: the service thread does the transfers. Misuse crashes: a null service.
#pragma once

#include <cstdint>

#define RECORD_BACK_DISPLAY "back_display"

inline constexpr uint16_t kBackDisplayWidth = 160;
inline constexpr uint16_t kBackDisplayHeight = 80;
// The brightness setting that follows the light level.
inline constexpr uint8_t kBackDisplayBrightnessAuto = 255;

typedef struct BackDisplaySrv BackDisplaySrv;

// The service thread's entry (row "BackDisplaySrv" of the services table). Never returns.
int32_t back_display_srv(void* context);

// Packs `frame` (kBackDisplayWidth x kBackDisplayHeight bytes, read during the call only) for the
// next frame-sync edge and returns. A null frame is ignored.
void back_display_draw(BackDisplaySrv* service, const uint8_t* frame);
// Stores the setting (0..100; 255 automatic; values from 101 to 254 act as 100), applies it and
// saves it.
void back_display_set_brightness(BackDisplaySrv* service, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* service);
// Adds (true) or drops (false) one sleep request. Dropping one that nobody holds is logged and
// ignored.
void back_display_sleep_mode(BackDisplaySrv* service, bool sleep);
uint16_t back_display_get_width(BackDisplaySrv* service);
uint16_t back_display_get_height(BackDisplaySrv* service);
