// The service's calls: each posts a message to the service thread, most of them waiting for it.
#include "power_i.h"

namespace {

// Builds a message with a fresh API lock, so power_post waits until the service thread has handled
// it and then frees the lock.
PowerMessage waiting(PowerMessageType type) {
    PowerMessage message{};
    message.type = type;
    message.lock = tamo_api_lock_alloc();
    return message;
}

}  // namespace

// Returns false while USB is connected. Otherwise it posts the off message without a lock and
// returns true once the message is queued.
bool power_off(Power* power) {
    tamo_check(power);
    if (power->state.usb_connected) return false;
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    power_post(power, &message);
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    // A mode above PowerRebootDfu917 fails the check.
    tamo_check(power && mode <= PowerRebootDfu917);
    PowerMessage message = waiting(PowerMessageTypeReboot);
    message.reboot_mode = mode;
    power_post(power, &message);
}

void power_get_info(Power* power, PowerInfo* info) {
    tamo_check(power && info);
    PowerMessage message = waiting(PowerMessageTypeGetInfo);
    message.power_info = info;
    power_post(power, &message);
}

bool power_is_usb_connected(Power* power) {
    tamo_check(power);
    bool connected = false;
    PowerMessage message = waiting(PowerMessageTypeIsUsbConnected);
    message.param_bool = &connected;
    power_post(power, &message);
    return connected;
}

bool power_is_battery_ready(Power* power) {
    tamo_check(power);
    bool ready = false;
    PowerMessage message = waiting(PowerMessageTypeIsBatteryReady);
    message.param_bool = &ready;
    power_post(power, &message);
    return ready;
}

void power_charge_enable(Power* power, bool enable) {
    tamo_check(power);
    PowerMessage message = waiting(PowerMessageTypeChargeEnable);
    // Passing a pointer to the parameter works because power_post waits until the service has read
    // it.
    message.param_bool = &enable;
    power_post(power, &message);
}

void power_set_charge_current(Power* power, uint32_t ma) {
    // The CLI's ch_current checks the same 1500 mA upper bound.
    tamo_check(power && ma <= 1500);
    PowerMessage message = waiting(PowerMessageTypeSetChargeCurrent);
    message.param_int = &ma;
    power_post(power, &message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    tamo_check(power && info);
    PowerMessage message = waiting(PowerMessageTypePdGetInfo);
    message.pd_info = info;
    power_post(power, &message);
}

void power_set_pd_mode(Power* power, uint32_t mv) {
    tamo_check(power);
    PowerMessage message = waiting(PowerMessageTypePdRequest);
    // The service ignores this request until a battery is present and PD has started.
    message.param_int = &mv;
    power_post(power, &message);
}

TamoPubSub* power_get_pubsub(Power* power) {
    tamo_check(power);
    return power->event_pubsub;
}

// Forwards a new PD contract to the service queue as a message without a lock.
void power_on_usb_pd_update(Power* power, uint32_t mv, uint32_t ma) {
    tamo_check(power);
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = mv;
    message.pd_mode.current = ma;
    // The sink calls this on the service thread itself, which cannot wait for room.
    if (tamo_message_queue_put(power->message_queue, &message, 0) != TamoStatusOk)
        TAMO_LOG_E("Power", "USB PD update lost: %lu mV %lu mA", static_cast<unsigned long>(mv),
                   static_cast<unsigned long>(ma));
}
