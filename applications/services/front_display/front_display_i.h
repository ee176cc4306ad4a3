// The front display service's private state and messages, shared by its sources and tests.
#pragma once

#include <cstdint>

#include "front_display/front_display.h"
#include "led_driver.h"
#include "tamo.h"

#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_BRIGHTNESS_KEY "brightness"

inline constexpr uint32_t kFrontDisplayQueueLength = 8;

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct Power Power;

typedef struct {
    TamoApiLock api_lock;  // null: the sender does not wait
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame;  // Draw
        uint8_t brightness;    // Brightness
        uint8_t light_level;   // LightSensor
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int32_t brightness_override;  // 0..100 fixed, kFrontDisplayBrightnessAuto automatic
    TamoEventLoop* event_loop;
    TamoMessageQueue* message_queue;
    TamoPubSub* light_sensor_pubsub;
    Power* power;           // the record "power"
    bool enabled;           // the driver and scan engine run
    bool send_in_progress;  // a frame is on its way to the chips
    bool need_update;       // last_frame must be sent again when possible
    uint8_t last_frame[kFrontDisplayFrameBytes];
};

// Posts `message` (waiting for room as long as needed) and, with an api_lock, waits for it.
void front_display_send(FrontDisplaySrv* display, FrontDisplayMessage* message);
