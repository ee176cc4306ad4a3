// The power service's record and its messages; shared by the service thread, the API and the
// command line.
#pragma once

#include "power/power.h"
#include "power_usb_pd.h"
#include "tamo.h"

typedef enum : uint8_t {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    TamoApiLock lock;  // null: the sender does not wait
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        uint32_t* param_int;
    };
} PowerMessage;

struct Power {
    TamoEventLoop* event_loop;
    TamoMessageQueue* message_queue;
    TamoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    TamoPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
        bool charger_answering;  // the last periodic reading worked
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    int32_t last_bad_vbat_mv;  // the last implausible battery reading (logged once), or -1
};

// Posts `message` and, when it carries a lock, waits until the service handled it.
void power_post(Power* power, PowerMessage* message);
