// The power service thread: the charger set-up, the charger interrupt, the periodic reading, and
// the messages of the API and of the PD sink, all on one loop so that charger and PD traffic never
// overlap.
#include <algorithm>
#include <iterator>

#include "bq25798.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_power.h"
#include "power_battery.h"
#include "power_i.h"

namespace {

// Log tag for every message of this service.
constexpr const char* TAG = "Power";
// Depth of the API message queue. power_post blocks while it is full; power_on_usb_pd_update drops
// the message instead.
constexpr uint32_t kQueueLength = 4;
// Period of the event loop tick that runs update, so readings, events and battery state refresh
// once a second.
constexpr uint32_t kUpdateIntervalMs = 1000;
// Starting charge current limit. start_charger writes it, and PowerMessageTypeSetChargeCurrent
// replaces it.
constexpr uint32_t kChargeCurrentMa = 1500;
// Charge voltage limit, written once in start_charger.
constexpr uint32_t kChargeVoltageMv = 4200;
// Wait after asking the charger to reset the power path. If the thread is still running after it,
// reboot crashes.
constexpr uint32_t kHardwareResetWaitMs = 100;
// Voltage requested from the PD source when the first contract is 5 V and the source offers more
// than one capability.
constexpr uint32_t kPdSecondVoltageMv = 9000;
// Weight of the previous filtered battery voltage in update's exponential filter, so each new
// reading contributes 10 %. For example, filtered 3800 mV and a reading of 3900 mV give 0.9*3800 +
// 0.1*3900 = 3810 mV.
constexpr float kFilterKeep = 0.9f;
// While the filtered voltage is below this, the next plausible reading replaces it outright
// instead of being blended in. That is the case at 0 after the calloc in power_srv_app, so the
// filter does not creep up from zero.
constexpr float kFilterStartMv = 2500.0f;
// A cell's voltage outside this range is a bad reading, not a battery state.
constexpr uint16_t kPlausibleVbatMinMv = 2000;
// Both bounds are inclusive in update's plausibility check.
constexpr uint16_t kPlausibleVbatMaxMv = 4600;

// All charger traffic goes over this bus. Every caller acquires it and releases it around each
// group of charger calls.
TamoHalI2cBusHandle* bus() {
    return &tamo_hal_i2c_handle_1;
}

// Events go out on the service pubsub as one byte holding the PowerEventType value.
void publish(Power* power, PowerEventType event) {
    const uint8_t byte = event;
    tamo_pubsub_publish(power->event_pubsub, &byte);
}

// Names of the charger's interrupt flag bits, indexed by bit number, for debug logging.
// charger_interrupt skips the bits whose entry is null.
const char* const kFlagNames[32] = {
    "Vbus present",
    "AC1 present",
    "AC2 present",
    "Power good",
    "Poor source",
    "Watchdog",
    "Vindpm Votg",
    "Iindpm Iotg",
    "BC1.2 done",
    "Vbat present",
    "Thermal regulation",
    nullptr,
    "Vbus status",
    nullptr,
    "ICO status",
    "Charge status",
    "Top off timer",
    "Pre charge timer",
    "Trickle charge timer",
    "Fast charge timer",
    "Vsys min regulation",
    "ADC done",
    "DP DM done",
    nullptr,
    "Thermal shutdown",
    "Thermal warm",
    "Thermal cool",
    "Thermal cold",
    "Vbat OTG low",
    nullptr,
    nullptr,
    nullptr,
};

// Runs in interrupt context on the falling edge of the charger line. It only releases the
// semaphore, so the event loop then calls charger_interrupt on the service thread, where I2C is
// used.
void charger_isr(void* context) {
    tamo_semaphore_release(static_cast<TamoSemaphore*>(context));
}

// Handles a charger interrupt on the service thread. It takes the semaphore back, reads the flags
// and status in one bus hold, and logs each named flag that is set. On a Vbus flag it re-applies
// the input current limit and publishes any change in the USB connection.
void charger_interrupt(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    // Zero wait: the loop calls this only when the semaphore has been released, so the acquire
    // must succeed at once.
    tamo_check(tamo_semaphore_acquire(static_cast<TamoSemaphore*>(object), 0) == TamoStatusOk);
    tamo_hal_i2c_acquire(bus());
    uint32_t flags = 0;
    Bq25798ChargerStatus status{};
    if (!bq25798_get_charger_irq_flags(bus(), &flags) ||
        !bq25798_get_charger_status(bus(), &status)) {
        // The bus is released before the early return, so later charger calls are not blocked.
        tamo_hal_i2c_release(bus());
        TAMO_LOG_E(TAG, "Charger interrupt: read failed");
        return;
    }
    TAMO_LOG_D(TAG, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((flags & (1u << bit)) && kFlagNames[bit]) TAMO_LOG_D(TAG, "\t%s", kFlagNames[bit]);
    }
    if (flags & kBq25798FlagVbusPresent) {
        const bool connected = bq25798_status_vbus_present(&status);
        // The stored limit is written again whenever a Vbus flag finds USB present: the last PD
        // contract's current, or 500 mA before any contract.
        if (connected) bq25798_set_input_current_limit(bus(), power->input_current_limit);
        // Publishes only on a change. update makes the same comparison, so whichever sees the
        // change first publishes it, once.
        if (connected != power->state.usb_connected) {
            power->state.usb_connected = connected;
            publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // Turns the charger ADC on after every interrupt, while the bus is still held.
    bq25798_adc_enable(bus(), true);
    tamo_hal_i2c_release(bus());
}

// Only these charge phases count as charging. Termination and any other phase do not, so a
// finished charge reads as not charging.
bool charging(Bq25798ChargerStatusChargeStat stat) {
    switch (stat) {
        case Bq25798ChargerStatusChargeStatTrickle:
        case Bq25798ChargerStatusChargeStatPre:
        case Bq25798ChargerStatusChargeStatFast:
        case Bq25798ChargerStatusChargeStatTaper:
        case Bq25798ChargerStatusChargeStatTopOff:
            return true;
        default:
            return false;
    }
}

// Unlike charging, this also accepts termination. From any of these phases update starts USB PD.
bool fast_or_later(Bq25798ChargerStatusChargeStat stat) {
    return stat == Bq25798ChargerStatusChargeStatFast ||
           stat == Bq25798ChargerStatusChargeStatTaper ||
           stat == Bq25798ChargerStatusChargeStatTopOff ||
           stat == Bq25798ChargerStatusChargeStatTermination;
}

// Moves the battery state machine on using the filtered voltage. On a change it publishes the old
// state's stop event first, then the new state's start event.
void update_battery_state(Power* power, uint32_t voltage_mv, bool is_charging) {
    const PowerBatteryState next =
        power_battery_next_state(power->battery_state, voltage_mv, is_charging);
    if (next == power->battery_state) return;
    // Both tables are indexed by PowerBatteryState, so their order must follow Normal, Low,
    // Critical.
    constexpr PowerEventType kStop[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                        PowerEventBatteryCriticalStop};
    constexpr PowerEventType kStart[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
                                         PowerEventBatteryCriticalStart};
    TAMO_LOG_D(TAG, "Battery state transition: %s -> %s",
               power_get_battery_state_name(power->battery_state),
               power_get_battery_state_name(next));
    publish(power, kStop[power->battery_state]);
    power->battery_state = next;
    publish(power, kStart[next]);
}

// Reads status, faults and ADC values in one bus hold. The && chain stops at the first failed
// read, so the outputs must not be used when this returns false.
bool read_charger(Bq25798ChargerStatus* status, Bq25798ChargerFault* fault, Bq25798AdcValues* adc) {
    tamo_hal_i2c_acquire(bus());
    const bool ok = bq25798_get_charger_status(bus(), status) &&
                    bq25798_get_charger_fault(bus(), fault) && bq25798_get_adc_values(bus(), adc);
    tamo_hal_i2c_release(bus());
    return ok;
}

// Tick handler. It reads the charger, tracks battery presence and USB connection, filters the
// battery voltage and refreshes info for PowerMessageTypeGetInfo. It publishes an event for each
// change, starts PD once charging reaches fast charge, and steps the battery state.
void update(void* context) {
    auto* power = static_cast<Power*>(context);
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    // A charger that stops answering keeps the last reading; the battery state is not guessed.
    if (!read_charger(&status, &fault, &adc)) {
        // Logged only on the change from answering to silent, so an outage logs once.
        if (power->state.charger_answering) TAMO_LOG_E(TAG, "Charger read failed");
        power->state.charger_answering = false;
        return;
    }
    if (!power->state.charger_answering) TAMO_LOG_I(TAG, "Charger answers");
    power->state.charger_answering = true;
    PowerInfo& info = power->info;
    // Raw register copies, kept for the CLI's debug output.
    std::copy(std::begin(status.raw), std::end(status.raw), info.debug.status);
    std::copy(std::begin(fault.raw), std::end(fault.raw), info.debug.fault);

    const bool battery = bq25798_status_vbat_present(&status);
    // Presence events are published only on edges. start_charger sets the starting value.
    if (battery && !power->state.battery_ready) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        TAMO_LOG_I(TAG, "Battery is ready");
    } else if (!battery && power->state.battery_ready) {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        TAMO_LOG_I(TAG, "Battery is not present");
    }

    const bool usb = bq25798_status_vbus_present(&status);
    if (usb != power->state.usb_connected) {
        power->state.usb_connected = usb;
        publish(power, PowerEventUsbConnectionStateUpdate);
    }

    const bool plausible = adc.vbat_mv >= kPlausibleVbatMinMv && adc.vbat_mv <= kPlausibleVbatMaxMv;
    // Warns once for each distinct bad value while a battery is present, so a stuck reading does
    // not flood the log. Any plausible reading resets last_bad_vbat_mv to -1.
    if (!plausible && battery && adc.vbat_mv != power->last_bad_vbat_mv) {
        TAMO_LOG_W(TAG, "Battery voltage out of range: %u mV", adc.vbat_mv);
    }
    power->last_bad_vbat_mv = plausible ? -1 : adc.vbat_mv;
    // An implausible reading leaves the filtered voltage unchanged.
    if (plausible) {
        const float reading = adc.vbat_mv;
        info.voltage_battery =
            info.voltage_battery < kFilterStartMv
                ? reading
                : kFilterKeep * info.voltage_battery + (1.0f - kFilterKeep) * reading;
    }

    const Bq25798ChargerStatusChargeStat stat = bq25798_status_charge_stat(&status);
    const bool is_charging = charging(stat);
    if (is_charging != info.is_charging) {
        info.is_charging = is_charging;
        publish(power, PowerEventChargingStateUpdate);
    }

    // The event compares the charge computed from this raw reading with the stored charge. The
    // stored charge itself is updated below from the filtered voltage.
    if (plausible &&
        power_get_battery_charge(adc.vbat_mv, adc.ibat_ma, is_charging) != info.charge) {
        publish(power, PowerEventChargeAmountUpdate);
    }
    // Counts as full only in the termination phase.
    info.is_full_charged = stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.ibat_ma;
    info.current_usb = adc.ibus_ma;
    info.voltage_usb = adc.vbus_mv;
    info.temperature_charger = adc.tdie_c;
    info.temperature_battery = adc.ts_percent;
    // Truncated to whole millivolts for the charge tables and the state machine.
    const auto filtered_mv = static_cast<uint32_t>(info.voltage_battery);
    if (plausible) info.charge = power_get_battery_charge(filtered_mv, adc.ibat_ma, is_charging);
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;

    // PD starts at most once after each start_charger, which clears pd_initialized; nothing here
    // sets it back to false.
    if (fast_or_later(stat) && !power->state.pd_initialized) {
        TAMO_LOG_I(TAG, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }
    // The battery state moves only on plausible readings with a battery present. Otherwise the
    // last state stands.
    if (plausible && battery) update_battery_state(power, filtered_mv, is_charging);
}

// Clamps the value to the charger's maximum and stores it even if the write failed. info then
// shows this limit, and charger_interrupt writes it again on a later Vbus flag.
void set_input_current_limit(Power* power, uint32_t ma) {
    if (ma > kBq25798InputCurrentLimitMaxMa) ma = kBq25798InputCurrentLimitMaxMa;
    tamo_hal_i2c_acquire(bus());
    if (!bq25798_set_input_current_limit(bus(), ma))
        TAMO_LOG_E(TAG, "Failed to set the input current limit");
    tamo_hal_i2c_release(bus());
    power->input_current_limit = ma;
}

// Converts millivolts to volts, or milliamps to amps, for logging.
double volts(uint32_t mv) {
    return mv / 1000.0;
}

// Handles each new PD contract on the service thread. It logs the contract and the source's
// capabilities and copies them into pd_info for PowerMessageTypePdGetInfo. It may ask for 9 V,
// then sets the input current limit to the contract's current.
void handle_pd_update(Power* power, uint32_t mv, uint32_t ma) {
    TAMO_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", volts(mv), volts(ma));
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    TAMO_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", caps.cap_number,
               volts(caps.passive_mode_current));
    PowerPdInfo& pd = power->pd_info;
    pd.voltage_set = mv;
    pd.current_max = ma;
    pd.cc_line = caps.cc_line;
    pd.cap_id = caps.cap_id_current;
    pd.passive_mode_current = caps.passive_mode_current;
    pd.cap_number = caps.cap_number;
    for (size_t i = 0; i < kPowerPdCapabilityCount; ++i) {
        const PdCapability& cap = caps.cap[i];
        // Entries from cap_number onward are zeroed, so no capabilities from an earlier source
        // remain.
        pd.cap[i] = i < caps.cap_number
                        ? PowerPdCapabilityEntry{cap.voltage_min, cap.voltage_max, cap.current_max,
                                                 cap.pdo_id, cap.is_fixed}
                        : PowerPdCapabilityEntry{};
        if (i >= caps.cap_number) continue;
        if (cap.is_fixed) {
            TAMO_LOG_I(TAG, "[%u] fixed %.3fV %.3fA", cap.pdo_id, volts(cap.voltage_max),
                       volts(cap.current_max));
        } else {
            TAMO_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id, volts(cap.voltage_min),
                       volts(cap.voltage_max), volts(cap.current_max));
        }
    }
    // A first 5 V contract from a source with several capabilities leads to a 9 V request. If the
    // source grants it, the next call sees 9000 mV and does not ask again.
    if (mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized)
        power_usb_pd_request_power(power->usb_pd, kPdSecondVoltageMv, 0);
    // For example, a 9 V 2 A contract sets a 2000 mA input limit, clamped to
    // kBq25798InputCurrentLimitMaxMa.
    set_input_current_limit(power, ma);
}

// Holds the bus for this one charger command only; a failure is only logged.
void power_switch(Bq25798PowerSwitch mode) {
    tamo_hal_i2c_acquire(bus());
    const bool ok = bq25798_power_switch(bus(), mode);
    tamo_hal_i2c_release(bus());
    if (!ok) TAMO_LOG_E(TAG, "Charger power switch failed");
}

// Carries out a reboot request on the service thread. Hardware mode asks the charger to reset the
// power path and crashes if the thread is still running after the wait. The other modes call the
// HAL reset, 917 reset or bootloader functions, and an unknown mode crashes.
void reboot(PowerRebootMode mode) {
    switch (mode) {
        case PowerRebootHardware:
            power_switch(Bq25798PowerReset);
            tamo_delay_ms(kHardwareResetWaitMs);
            tamo_crash("Should never happen");
        case PowerRebootNormal:
            tamo_hal_power_reset_917(false);
            tamo_hal_power_reset();
        case PowerRebootNormalU5:
            tamo_hal_power_reset();
        case PowerRebootNormal917:
            tamo_hal_power_reset_917(false);
            return;
        case PowerRebootDfuU5:
            tamo_hal_power_jump_to_bootloader();
        case PowerRebootDfu917:
            tamo_hal_power_reset_917(true);
            return;
    }
    tamo_crash("Unknown reboot mode");
}

// Handles one API message per call. The get has zero wait because the loop calls this only when a
// message is queued. Answers are written through the caller's pointers, and the lock is released
// last so the caller waiting in power_post sees them.
void handle_message(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) ==
               TamoStatusOk);
    switch (message.type) {
        case PowerMessageTypeOff:
            power_switch(Bq25798PowerOff);
            break;
        case PowerMessageTypeReboot:
            reboot(message.reboot_mode);
            break;
        case PowerMessageTypeGetInfo:
            *message.power_info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected:
            *message.param_bool = power->state.usb_connected;
            break;
        case PowerMessageTypeIsBatteryReady:
            *message.param_bool = power->state.battery_ready;
            break;
        case PowerMessageTypeChargeEnable: {
            // Stored before the write, so info reports the requested setting even if the charger
            // refused it.
            power->charger_enabled = *message.param_bool;
            tamo_hal_i2c_acquire(bus());
            const bool ok = bq25798_charge_enable(bus(), power->charger_enabled);
            tamo_hal_i2c_release(bus());
            if (!ok) TAMO_LOG_E(TAG, "Failed to switch charging");
            break;
        }
        case PowerMessageTypeSetChargeCurrent: {
            power->charger_current_limit = *message.param_int;
            tamo_hal_i2c_acquire(bus());
            const bool ok = bq25798_set_charge_current_limit(bus(), power->charger_current_limit);
            tamo_hal_i2c_release(bus());
            if (!ok) TAMO_LOG_E(TAG, "Failed to set the charge current");
            break;
        }
        case PowerMessageTypePdGetInfo:
            *message.pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            // A PD request is ignored until a battery is present and update has started PD. The
            // caller is still released by the lock below.
            if (power->state.battery_ready && power->state.pd_initialized)
                power_usb_pd_request_power(power->usb_pd, *message.param_int, 0);
            break;
        case PowerMessageTypeUsbPdUpdate:
            handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
            break;
        default:
            tamo_crash("Unknown power message");
    }
    // Messages without a lock, power-off and PD updates, have no caller waiting.
    if (message.lock) tamo_api_lock_release(message.lock);
}

// Runs once before the loop, all in one bus hold. It probes and configures the charger and takes
// the starting USB and battery state from one status read, publishing a battery event either way.
// It then clears pd_initialized and writes the charge limits.
void start_charger(Power* power) {
    TAMO_LOG_I(TAG, "Initializing charger");
    tamo_hal_i2c_acquire(bus());
    // charger_alive records only whether init succeeded. The status read and the limit writes
    // below are tried even when it did not.
    power->state.charger_alive = bq25798_init(bus());
    if (power->state.charger_alive) {
        TAMO_LOG_I(TAG, "Charger is ready");
        if (!bq25798_reset(bus()) || !bq25798_set_cfg(bus()))
            TAMO_LOG_E(TAG, "Charger configuration failed");
    } else {
        TAMO_LOG_E(TAG, "Charger is absent");
    }
    Bq25798ChargerStatus status{};
    const bool read = bq25798_get_charger_status(bus(), &status);
    power->state.charger_answering = read;
    // A failed status read counts as USB absent and battery not present.
    power->state.usb_connected = read && bq25798_status_vbus_present(&status);
    if (read && bq25798_status_vbat_present(&status)) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        TAMO_LOG_I(TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        TAMO_LOG_I(TAG, "Battery is not present");
    }
    power->state.pd_initialized = false;
    if (!bq25798_set_charge_current_limit(bus(), power->charger_current_limit) ||
        !bq25798_set_charge_voltage_limit(bus(), kChargeVoltageMv)) {
        TAMO_LOG_E(TAG, "Failed to set the charge limits");
    }
    tamo_hal_i2c_release(bus());
}

}  // namespace

// Puts the message on the service queue, blocking until there is room. With a lock it then waits
// until handle_message has finished and frees the lock, so pointers into the caller's stack stay
// valid meanwhile.
void power_post(Power* power, PowerMessage* message) {
    tamo_check(tamo_message_queue_put(power->message_queue, message, TamoWaitForever) ==
               TamoStatusOk);
    if (message->lock) tamo_api_lock_wait_and_free(message->lock);
}

// Service entry point. It allocates zeroed state and sets the defaults, then attaches the API
// queue, the PD sink queue, the 1 s tick and the charger interrupt semaphore to one event loop. It
// then sets up the charger, creates the record and runs the loop forever.
int32_t power_srv_app(void*) {
    auto* power = static_cast<Power*>(memmgr_calloc(1, sizeof(Power)));
    // Input current limit in mA until a PD contract sets another.
    power->input_current_limit = 500;
    power->charger_current_limit = kChargeCurrentMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    // -1 means no bad reading has been seen yet, so the first implausible one is logged.
    power->last_bad_vbat_mv = -1;
    power->event_loop = tamo_event_loop_alloc();
    power->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(PowerMessage));
    tamo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue,
                                            TamoEventLoopEventIn, handle_message, power);
    TamoMessageQueue* pd_queue = nullptr;
    // The PD sink is given the service and hands back its own queue, whose messages
    // power_usb_pd_msg_handler handles on this thread.
    power->usb_pd = power_usb_pd_alloc(power, &pd_queue);
    tamo_event_loop_subscribe_message_queue(power->event_loop, pd_queue, TamoEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    tamo_event_loop_tick_set(power->event_loop, kUpdateIntervalMs, update, power);
    // Created before start_charger publishes its first battery event and before the loop can run
    // any handler that publishes.
    power->event_pubsub = tamo_pubsub_alloc();

    TAMO_LOG_I(TAG, "Configuring interrupt source");
    // This semaphore carries each interrupt from charger_isr to charger_interrupt.
    power->gpio_semaphore = tamo_semaphore_alloc(1, 0);
    tamo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        TamoEventLoopEventIn, charger_interrupt, power);
    // The charger line interrupts on falling edges, with no internal pull.
    tamo_hal_gpio_init(&gpio_charger_int, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    tamo_hal_gpio_add_int_callback(&gpio_charger_int, charger_isr, power->gpio_semaphore);

    // The charger is set up before the record is created, so users who open RECORD_POWER find the
    // starting state already filled in.
    start_charger(power);
    tamo_record_create(RECORD_POWER, power);
    TAMO_LOG_I(TAG, "Running event loop");
    // Each run handles events, and the loop is entered again forever.
    for (;;)
        tamo_event_loop_run(power->event_loop);
}
