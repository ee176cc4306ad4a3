// The power service: the battery charger (BQ25798 on I2C bus 1), the battery's charge and state
// (normal, low, critical), USB presence and charging, the charge and input currents, power-off
// through the charger's ship mode, the board's reboot modes (which also reset the network
// co-processor), and the USB Power Delivery sink whose contract sets the input current limit.
// Thread "PowerSrv", record "power"; changes are announced on its hub as one-byte PowerEvent.
//
// Thread context: every call takes a non-null instance (else it crashes) and may be called from
// any thread once the record exists, except from the service thread itself for the calls that
// wait (they post a message and wait for the service to handle it). power_off and
// power_on_usb_pd_update post without waiting. Null out-pointers crash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pubsub/tamo_pubsub.h"

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef enum : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum : uint8_t {
    PowerRebootHardware = 0,   // the charger power cycles the whole board
    PowerRebootNormal = 1,     // co-processor reset, then this processor
    PowerRebootNormalU5 = 2,   // this processor only
    PowerRebootNormal917 = 3,  // the co-processor only
    PowerRebootDfuU5 = 4,      // this processor's system bootloader
    PowerRebootDfu917 = 5,     // the co-processor's bootloader
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;                // percent 0..100
    int32_t current_battery;       // mA, positive: charging
    uint32_t current_usb;          // mA
    float voltage_battery;         // mV, filtered
    float voltage_usb;             // mV
    float temperature_charger;     // C
    float temperature_battery;     // thermistor reading in percent
    uint32_t charge_ilim_usb;      // input current limit, mA
    uint32_t charge_ilim_battery;  // charge current limit, mA
    struct {
        uint8_t status[5];
        uint8_t fault[2];
    } debug;
} PowerInfo;

inline constexpr size_t kPowerPdCapabilityCount = 7;

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;
} PowerPdCapabilityEntry;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;                // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id;                 // object position in use, 0 none
    uint32_t voltage_set;           // mV
    uint32_t current_max;           // mA
    uint32_t passive_mode_current;  // mA, from the Type-C advertisement
    PowerPdCapabilityEntry cap[kPowerPdCapabilityCount];
} PowerPdInfo;

// The service thread's entry (row "PowerSrv" of the services table). Never returns.
int32_t power_srv_app(void* context);

// False, and nothing else, while USB is connected; otherwise asks for ship mode and returns true
// (the board then loses its power).
bool power_off(Power* power);
// Performs `mode`; the modes that reset this processor do not return.
void power_reboot(Power* power, PowerRebootMode mode);
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
// At most 1500 mA (more crashes).
void power_set_charge_current(Power* power, uint32_t ma);
void power_get_pd_info(Power* power, PowerPdInfo* info);
// With a battery present and the PD sink started, asks the source for `mv` at the most current the
// matching object offers.
void power_set_pd_mode(Power* power, uint32_t mv);
TamoPubSub* power_get_pubsub(Power* power);
// The PD sink's notification of a new contract (or Type-C current). Any thread; never waits.
void power_on_usb_pd_update(Power* power, uint32_t mv, uint32_t ma);

// "Normal", "Low", "Critical", "Unknown".
const char* power_get_battery_state_name(PowerBatteryState state);
// The charge in percent from the battery voltage (mV), its current (mA, positive: charging) and
// whether it charges.
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
// The battery's temperature in C from its thermistor reading in percent.
float power_get_temperature_battery_celsius(float ts_percent);

// The command line "power".
typedef struct PipeSide PipeSide;
typedef struct TamoString TamoString;
void power_cli_command(PipeSide* pipe, TamoString* args, void* context);
