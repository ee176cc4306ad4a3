/*
 * Simulates the charger on the I2C bus: its register file, a battery that charges or discharges as
 * simulated time passes, the board's supply state, interrupt pulses and power events. The public
 * calls and bus callbacks all take `mutex_`; most first run `catch_up_locked`, which replays the
 * time since `last_us_` through `flow_locked` in steps of at most one second. A read transaction
 * refreshes the status and ADC registers at its start, and register writes go through
 * `write_locked`. Changes that need a pulse or a power event only set `pulse_pending_` or
 * `event_pending_`. Then `finish` drops the mutex before it drives GPIO C0 and calls the power
 * handler, so neither runs under the lock.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "bq25798_model.h"
#include "host_gpio.h"
#include "host_kernel.h"

namespace hosti2c {
namespace {

// 16-bit registers hold their high byte at the named address and the low byte at the next one (see
// `reg16_locked`).
constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegFaultFlag1 = 0x27;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegFirstAdc = 0x31;
constexpr uint8_t kRegLastAdc = 0x42;
constexpr uint8_t kRegPartInformation = 0x48;

// Writing this bit to the termination control register restores every register to its power-on
// value and stores nothing else.
constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kWdRst = 0x08;
constexpr uint8_t kEnChg = 0x20;
constexpr uint8_t kAdcEnable = 0x80;

// Power-on values of the registers the board uses (one cell, PROG pin open).
struct Default {
    uint8_t address;
    uint8_t value;
};
// Applied after every register is zeroed, so an address not listed here reads 0 after a reset.
constexpr Default kDefaults[] = {
    {0x00, 0x0C}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64},
    {0x05, 0x24}, {0x06, 0x01}, {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05},
    {0x0A, 0x23}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40}, {0x14, 0x16},
    {0x17, 0x7A}, {0x18, 0x54}, {0x2E, 0x30}, {0x48, 0x19},
};

constexpr double kEfficiency = 0.9;
constexpr double kMinSystemMv = 3500;
constexpr double kPrechargeBelowMv = 3000;
constexpr double kPrechargeMa = 120;
constexpr double kTerminationMa = 200;
constexpr double kRechargeDropMv = 200;
constexpr double kStepSeconds = 1.0;
// Delay of a power switch requested with SDRV_DLY clear.
constexpr uint64_t kSwitchDelayUs = 10'000'000;
// The thermistor divider's reading at 25 C, and the die at 30 C.
constexpr uint16_t kTsRaw25C = 606;
constexpr uint16_t kTdieRaw30C = 60;

// Created on first use and kept for the process.
const GpioPin& interrupt_pin() {
    static const GpioPin pin = hostgpio::pin('C', 0);
    return pin;
}

// Rounds and saturates, so -5 gives 0 and 70000 gives 65535.
uint16_t raw_of(double value) {
    return static_cast<uint16_t>(std::clamp(std::lround(value), 0l, 65535l));
}

}  // namespace

// An input counts as present only from 3600 mV. Crossing that threshold in either direction sets
// bit 0x01 of the first flag register. A present input also brings the supply back from ship mode,
// shutdown or brown-out.
void Bq25798Model::set_input(uint32_t mv, uint32_t limit_ma) {
    std::unique_lock lock(mutex_);
    catch_up_locked();
    const bool was_present = input_present_locked();
    input_mv_ = mv;
    input_limit_ma_ = limit_ma;
    if (was_present != input_present_locked()) set_flag_locked(kRegChargerFlag0, 0x01);
    if (input_present_locked() && supply_ != Supply::On) change_supply_locked(Supply::On);
    finish(lock);
}

uint32_t Bq25798Model::input_mv() {
    std::lock_guard lock(mutex_);
    return input_mv_;
}

void Bq25798Model::set_battery_present(bool present) {
    std::unique_lock lock(mutex_);
    catch_up_locked();
    // Bit 0x02 of the second flag register flags a change of battery presence.
    if (present != battery_present_) set_flag_locked(kRegChargerFlag0 + 1, 0x02);
    battery_present_ = present;
    finish(lock);
}

void Bq25798Model::set_battery_charge(double fraction) {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    battery_.set_charge(fraction);
    // A new charge level clears termination, so charging can start again even when the level is
    // still high.
    terminated_ = false;
}

double Bq25798Model::battery_charge() {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    return battery_.charge();
}

void Bq25798Model::set_battery_capacity_mah(double mah) {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    battery_.set_capacity_mah(mah);
}

void Bq25798Model::set_system_current_ma(uint32_t ma) {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    system_ma_ = ma;
}

void Bq25798Model::force_adc(uint8_t reg, uint16_t raw) {
    std::lock_guard lock(mutex_);
    // Only even offsets from 0x31 to 0x41 are accepted, giving indices 0 to 8 in the order of
    // `convert_adc_locked`. For example, 0x35 gives index 2, the input voltage.
    const unsigned index = (reg - kRegFirstAdc) / 2u;
    if (reg < kRegFirstAdc || reg > kRegLastAdc - 1 || (reg - kRegFirstAdc) % 2) return;
    forced_adc_[index] = raw;
    forced_mask_ |= 1u << index;
}

void Bq25798Model::clear_forced_adc() {
    std::lock_guard lock(mutex_);
    forced_mask_ = 0;
}

// The faults reach FAULT_STATUS only at the next `update_status_locked`, which runs at the start
// of a read transaction.
void Bq25798Model::set_faults(uint8_t fault0, uint8_t fault1) {
    std::lock_guard lock(mutex_);
    faults_[0] = fault0;
    faults_[1] = fault1;
}

void Bq25798Model::press_power_button() {
    std::unique_lock lock(mutex_);
    catch_up_locked();
    if (supply_ == Supply::Ship) change_supply_locked(Supply::On);
    finish(lock);
}

bool Bq25798Model::powered() {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    return supply_ == Supply::On;
}

void Bq25798Model::set_power_handler(PowerHandler handler, void* context) {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    handler_context_ = context;
}

// Raw register value, with no catch-up and without clearing flags.
uint8_t Bq25798Model::reg(uint8_t address) {
    std::lock_guard lock(mutex_);
    return address < sizeof(regs_) ? regs_[address] : 0;
}

// A 9-bit field in 10 mA steps. With the defaults, 0x06 and 0x07 give 0x012C, which is 300 and so
// 3000 mA. The charge current gives 0x64, which is 1000 mA, and the voltage gives 0x1A4, which is
// 4200 mV.
uint32_t Bq25798Model::input_current_limit_ma() {
    std::lock_guard lock(mutex_);
    return (reg16_locked(kRegInputCurrentLimit) & 0x1FF) * 10u;
}

uint32_t Bq25798Model::charge_current_limit_ma() {
    std::lock_guard lock(mutex_);
    return (reg16_locked(kRegChargeCurrentLimit) & 0x1FF) * 10u;
}

uint32_t Bq25798Model::charge_voltage_limit_mv() {
    std::lock_guard lock(mutex_);
    return (reg16_locked(kRegChargeVoltageLimit) & 0x7FF) * 10u;
}

bool Bq25798Model::charge_enabled() {
    std::lock_guard lock(mutex_);
    return regs_[kRegChargerControl0] & kEnChg;
}

double Bq25798Model::battery_current_ma() {
    std::lock_guard lock(mutex_);
    catch_up_locked();
    return flow_locked().battery_ma;
}

void Bq25798Model::reset() {
    std::lock_guard lock(mutex_);
    reset_registers_locked();
    battery_ = BatteryModel{};
    battery_present_ = true;
    input_mv_ = 0;
    input_limit_ma_ = 0;
    system_ma_ = kDefaultSystemCurrentMa;
    terminated_ = false;
    // Starts simulated time from now, so time that passed before the reset never reaches the
    // battery.
    last_us_ = hostkernel::now_us();
    supply_ = Supply::On;
    forced_mask_ = 0;
    delayed_mode_ = 0;
    faults_[0] = faults_[1] = 0;
    pulse_pending_ = event_pending_ = false;
    pointer_ = 0;
    expect_register_ = false;
}

void Bq25798Model::on_start(bool read) {
    std::unique_lock lock(mutex_);
    catch_up_locked();
    // A write transaction begins with the register address. A read transaction snapshots status,
    // and the ADC if ADC_EN is set, as of its start.
    expect_register_ = !read;
    if (read) {
        update_status_locked();
        if (regs_[kRegAdcControl] & kAdcEnable) convert_adc_locked();
    }
    finish(lock);
}

bool Bq25798Model::on_write(uint8_t byte) {
    std::unique_lock lock(mutex_);
    if (expect_register_) {
        pointer_ = byte;
        expect_register_ = false;
    } else {
        write_locked(pointer_++, byte);
    }
    // A write may queue an interrupt pulse or a reset event, so `finish` delivers them.
    finish(lock);
    return true;
}

uint8_t Bq25798Model::on_read() {
    std::lock_guard lock(mutex_);
    // The pointer auto-increments, so a burst read walks through consecutive registers.
    return read_locked(pointer_++);
}

void Bq25798Model::on_stop() {}

void Bq25798Model::reset_registers_locked() {
    std::fill(std::begin(regs_), std::end(regs_), 0);
    for (const Default& d : kDefaults)
        regs_[d.address] = d.value;
}

bool Bq25798Model::input_present_locked() const {
    return input_mv_ >= 3600;
}

uint16_t Bq25798Model::reg16_locked(uint8_t address) const {
    return static_cast<uint16_t>((regs_[address] << 8) | regs_[address + 1]);
}

// Derives currents from the supply state, the registers and the battery; it also sets and clears
// `terminated_`. Without an input the battery carries the whole system load. With an input, the
// charge state is 2 (precharge) below 3000 mV, 3 while the full current still fits under VREG, and
// 4 while the current tapers as (VREG - OCV) / R. It becomes 7 once the taper falls under 200 mA,
// and charging resumes only when OCV drops 200 mV below VREG.
Bq25798Model::Flow Bq25798Model::flow_locked() {
    Flow flow;
    const bool on = supply_ == Supply::On;
    const double system_ma = on ? system_ma_ : 0.0;
    const double vbat = battery_.terminal_mv(-system_ma);
    const double vsys = std::max(vbat, kMinSystemMv);
    if (!input_present_locked()) {
        flow.battery_ma = battery_present_ ? -system_ma : 0.0;
        return flow;
    }
    const double ocv = battery_.open_circuit_mv();
    const double vreg = (reg16_locked(kRegChargeVoltageLimit) & 0x7FF) * 10.0;
    const double ichg = (reg16_locked(kRegChargeCurrentLimit) & 0x1FF) * 10.0;
    double target = 0;
    if (!battery_present_ || !(regs_[kRegChargerControl0] & kEnChg)) {
        flow.charge_stat = 0;
    } else {
        if (terminated_ && ocv < vreg - kRechargeDropMv) terminated_ = false;
        if (!terminated_ && ocv < kPrechargeBelowMv) {
            flow.charge_stat = 2;
            target = std::min(kPrechargeMa, ichg);
        } else if (!terminated_ && ocv + ichg * BatteryModel::kInternalResistanceOhm < vreg) {
            flow.charge_stat = 3;
            target = ichg;
        } else if (!terminated_) {
            target = (vreg - ocv) / BatteryModel::kInternalResistanceOhm;
            if (target < kTerminationMa) terminated_ = true;
            flow.charge_stat = 4;
        }
        if (terminated_) {
            flow.charge_stat = 7;
            target = 0;
        }
    }
    const double limit_ma =
        std::min<double>((reg16_locked(kRegInputCurrentLimit) & 0x1FF) * 10.0, input_limit_ma_);
    // Available input power. At 5000 mV with a 3000 mA limit it is 5000 x 3000 / 1000 x 0.9 =
    // 13500 mW, and whatever the system leaves over bounds the charge current.
    const double input_mw = input_mv_ * limit_ma / 1000.0 * kEfficiency;
    const double system_mw = vsys * system_ma / 1000.0;
    const double charge_mv = battery_.terminal_mv(std::max(target, 0.0));
    const double spare_ma = (input_mw - system_mw) * 1000.0 / charge_mv;
    flow.input_limited = spare_ma < target;
    flow.battery_ma = battery_present_ ? std::min(target, spare_ma) : 0.0;
    const double drawn_mw = system_mw + std::max(flow.battery_ma, 0.0) * charge_mv / 1000.0;
    // The input current the drawn power needs at 90 % efficiency, capped at the limit.
    flow.input_ma = std::min(drawn_mw / kEfficiency * 1000.0 / input_mv_, limit_ma);
    return flow;
}

void Bq25798Model::catch_up_locked() {
    const uint64_t now = hostkernel::now_us();
    while (last_us_ < now) {
        // A gap of 2.5 s runs as steps of 1 s, 1 s and 0.5 s. Each step uses the flow at its own
        // start, so the charge state can change between steps.
        const uint64_t step_us = std::min<uint64_t>(now - last_us_, kStepSeconds * 1e6);
        battery_.flow(flow_locked().battery_ma, static_cast<double>(step_us) / 1e6);
        last_us_ += step_us;
        // With no input and no usable battery, the rail browns out.
        if (supply_ == Supply::On && !input_present_locked() &&
            (!battery_present_ || battery_.charge() <= 0.0)) {
            change_supply_locked(Supply::BrownOut);
        }
    }
    // A delayed power switch takes effect once its moment has come.
    if (delayed_mode_ != 0 && now >= delayed_due_us_) {
        const uint8_t mode = std::exchange(delayed_mode_, 0);
        apply_power_switch_locked(mode);
    }
}

void Bq25798Model::update_status_locked() {
    const Flow flow = flow_locked();
    const bool input = input_present_locked();
    // The charge state before the update, so a change can be flagged.
    const uint8_t before = regs_[kRegChargerStatus0 + 1] >> 5;
    regs_[kRegChargerStatus0] =
        static_cast<uint8_t>((input ? 0x0B : 0x00) | (flow.input_limited && input ? 0x80 : 0x00));
    regs_[kRegChargerStatus0 + 1] = static_cast<uint8_t>(flow.charge_stat << 5);
    regs_[kRegChargerStatus0 + 2] = battery_present_ ? 0x01 : 0x00;
    regs_[kRegChargerStatus0 + 3] = 0;
    regs_[kRegChargerStatus0 + 4] = 0;
    regs_[kRegFaultStatus0] = faults_[0];
    regs_[kRegFaultStatus0 + 1] = faults_[1];
    // Bit 0x80 of the second flag register flags a change of charge state.
    if (before != flow.charge_stat) set_flag_locked(kRegChargerFlag0 + 1, 0x80);
}

void Bq25798Model::convert_adc_locked() {
    const Flow flow = flow_locked();
    const double vbat = battery_present_ ? battery_.terminal_mv(flow.battery_ma) : 0.0;
    const bool input = input_present_locked();
    const uint16_t results[] = {
        raw_of(flow.input_ma),
        static_cast<uint16_t>(static_cast<int16_t>(std::lround(flow.battery_ma))),
        raw_of(input ? input_mv_ : 0),
        raw_of(input ? input_mv_ : 0),
        0,
        raw_of(vbat),
        raw_of(std::max(vbat, input ? kMinSystemMv : vbat)),
        kTsRaw25C,
        kTdieRaw30C,
    };
    for (unsigned i = 0; i < std::size(results); ++i) {
        // A value set by `force_adc` replaces the computed one until `clear_forced_adc`.
        const uint16_t value = (forced_mask_ & (1u << i)) ? forced_adc_[i] : results[i];
        regs_[kRegFirstAdc + 2 * i] = static_cast<uint8_t>(value >> 8);
        regs_[kRegFirstAdc + 2 * i + 1] = static_cast<uint8_t>(value);
    }
}

uint8_t Bq25798Model::read_locked(uint8_t address) {
    if (address >= sizeof(regs_)) return 0;
    const uint8_t value = regs_[address];
    // Flag registers 0x22 to 0x27 clear when read.
    if (address >= kRegChargerFlag0 && address <= kRegFaultFlag1) regs_[address] = 0;
    return value;
}

void Bq25798Model::write_locked(uint8_t address, uint8_t value) {
    // Status, flag and every register from 0x31 up, including the part information at 0x48, ignore
    // writes.
    const bool read_only =
        (address >= kRegChargerStatus0 && address < kRegChargerMask0) || address >= kRegFirstAdc;
    if (read_only) return;
    if (address == kRegTerminationControl && (value & kRegRst)) {
        reset_registers_locked();
        return;
    }
    // The watchdog reset bit acts on write and always reads back 0.
    if (address == kRegChargerControl1) value &= static_cast<uint8_t>(~kWdRst);
    regs_[address] = value;
    if (address != kRegChargerControl2) return;
    const uint8_t mode = (value >> 1) & 0x03;
    // Any write to this register cancels a pending delayed switch, including one with mode 0.
    delayed_mode_ = 0;
    if (mode == 0) return;
    // SDRV_DLY clear: the switch waits 10 s.
    if (!(value & 0x01)) {
        delayed_mode_ = mode;
        delayed_due_us_ = hostkernel::now_us() + kSwitchDelayUs;
        return;
    }
    apply_power_switch_locked(mode);
}

void Bq25798Model::apply_power_switch_locked(uint8_t mode) {
    // Ship mode and shutdown need the input gone; a system reset cycles the rail and ends.
    regs_[kRegChargerControl2] = static_cast<uint8_t>(regs_[kRegChargerControl2] & ~0x06);
    if (mode == 3) {
        event_pending_ = true;
        pending_event_ = PowerEvent::Reset;
    } else if (!input_present_locked()) {
        change_supply_locked(mode == 2 ? Supply::Ship : Supply::Shutdown);
    }
}

void Bq25798Model::set_flag_locked(uint8_t flag_register, uint8_t bit) {
    regs_[flag_register] |= bit;
    // Each mask register sits at the same offset from 0x28 as its flag register sits from 0x22. A
    // set mask bit suppresses the pulse but not the flag.
    const uint8_t mask = regs_[kRegChargerMask0 + (flag_register - kRegChargerFlag0)];
    if (!(mask & bit)) pulse_pending_ = true;
}

void Bq25798Model::change_supply_locked(Supply supply) {
    const bool was_on = supply_ == Supply::On;
    const bool was_brown_out = supply_ == Supply::BrownOut;
    supply_ = supply;
    // Only transitions between on and not-on raise events, so going from ship mode to shutdown
    // reports nothing.
    if (was_on == (supply == Supply::On)) return;
    event_pending_ = true;
    pending_event_ = supply == Supply::On ? PowerEvent::On : PowerEvent::Off;
    if (was_brown_out) {
        // The charger itself lost its supply and starts afresh.
        reset_registers_locked();
        terminated_ = false;
    }
}

void Bq25798Model::finish(std::unique_lock<std::mutex>& lock) {
    // State is copied under the lock, and the pulse and handler then run unlocked. The pulse is a
    // high then low edge on C0.
    const bool pulse = std::exchange(pulse_pending_, false);
    const bool event = std::exchange(event_pending_, false);
    const PowerEvent power_event = pending_event_;
    const PowerHandler handler = handler_;
    void* context = handler_context_;
    lock.unlock();
    if (pulse) {
        hostgpio::drive_external(interrupt_pin(), true);
        hostgpio::drive_external(interrupt_pin(), false);
    }
    if (event && handler) handler(power_event, context);
}

}  // namespace hosti2c
