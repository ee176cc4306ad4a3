// Register model of the BQ25798 battery charger (7-bit address 0x6B) with a battery behind it, as
// its datasheet describes it: auto-incrementing register access, register reset, the charge
// voltage, charge current and input current limits, charging on and off, the status, fault and
// clear-on-read flag registers, the interrupt line (PC0, a low pulse for each unmasked flag), the
// ADC and the power switch (ship mode, shutdown, system power reset).
//
// The cell (battery_model.h) discharges at the device's current and charges with what the input
// gives: the input current limit and the source's own limit bound the input power, the system
// takes its share first, and the charge current follows the charge cycle: pre-charge below 3.0 V,
// fast charge at the charge current limit, taper at the charge voltage limit, termination below
// 200 mA (recharge once the cell has fallen 200 mV below the limit). Time is the kernel's clock;
// the model catches up at every access and control.
//
// Power: ship mode or shutdown without input cuts the board's power, a system power reset power
// cycles it, and an empty cell without input browns it out. The power button (ship mode only) or
// a new input brings it back. Each change goes to the power handler, which decides what happens to
// the simulated firmware.
//
// Thread context: any host thread. The power handler runs on the thread that caused the change
// (the firmware's, for a register write), with the bus model's lock held: it must not touch the
// bus.
#pragma once

#include <cstdint>
#include <mutex>

#include "battery_model.h"
#include "host_i2c.h"

namespace hosti2c {

enum class PowerEvent : uint8_t {
    Off,    // the board lost its supply (ship mode, shutdown, empty battery)
    On,     // the supply is back (power button, new input)
    Reset,  // the system rail was power cycled
};
using PowerHandler = void (*)(PowerEvent event, void* context);

class Bq25798Model final : public Device {
  public:
    static constexpr uint8_t kAddress = 0x6B;
    static constexpr uint32_t kDefaultSystemCurrentMa = 300;

    // Powered up as reset() leaves it.
    Bq25798Model() { reset(); }

    // The input: `mv` on VBUS (0: unplugged) from a source that gives at most `limit_ma`.
    void set_input(uint32_t mv, uint32_t limit_ma);
    uint32_t input_mv();
    void set_battery_present(bool present);
    // State of charge 0..1 and the cell's capacity.
    void set_battery_charge(double fraction);
    double battery_charge();
    void set_battery_capacity_mah(double mah);
    // What the device draws from its system rail while powered.
    void set_system_current_ma(uint32_t ma);
    // The next ADC conversions of the 16-bit result register at `reg` (0x31..0x41) give `raw`
    // until clear_forced_adc.
    void force_adc(uint8_t reg, uint16_t raw);
    void clear_forced_adc();
    // Fault status registers 0x20 and 0x21.
    void set_faults(uint8_t fault0, uint8_t fault1);

    // The power button (QON): leaves ship mode.
    void press_power_button();
    bool powered();
    void set_power_handler(PowerHandler handler, void* context);

    // Register contents as the device holds them, and the limits in mA / mV (for tests).
    uint8_t reg(uint8_t address);
    uint32_t input_current_limit_ma();
    uint32_t charge_current_limit_ma();
    uint32_t charge_voltage_limit_mv();
    bool charge_enabled();
    // The battery current now, in mA (positive: charging).
    double battery_current_ma();

    // Power-on reset of the charger: default registers, a cell at 80 % of the default capacity,
    // no input, battery present, powered. The power handler stays.
    void reset();

    void on_start(bool read) override;
    bool on_write(uint8_t byte) override;
    uint8_t on_read() override;
    void on_stop() override;

  private:
    struct Flow {
        double battery_ma = 0;  // positive: charging
        double input_ma = 0;
        uint8_t charge_stat = 0;
        bool input_limited = false;
    };
    enum class Supply : uint8_t { On, Ship, Shutdown, BrownOut };

    void reset_registers_locked();
    void catch_up_locked();
    Flow flow_locked();
    bool input_present_locked() const;
    uint16_t reg16_locked(uint8_t address) const;
    uint8_t read_locked(uint8_t address);
    void write_locked(uint8_t address, uint8_t value);
    void update_status_locked();
    void convert_adc_locked();
    void set_flag_locked(uint8_t flag_register, uint8_t bit);
    void apply_power_switch_locked(uint8_t mode);
    void change_supply_locked(Supply supply);
    void finish(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    uint8_t regs_[0x49] = {};
    uint8_t pointer_ = 0;
    bool expect_register_ = false;
    BatteryModel battery_;
    bool battery_present_ = true;
    uint32_t input_mv_ = 0;
    uint32_t input_limit_ma_ = 0;
    uint32_t system_ma_ = kDefaultSystemCurrentMa;
    bool terminated_ = false;
    uint64_t last_us_ = 0;
    Supply supply_ = Supply::On;
    uint8_t delayed_mode_ = 0;  // a power switch waiting for its 10 s delay
    uint64_t delayed_due_us_ = 0;
    uint16_t forced_adc_[9] = {};  // the results 0x31, 0x33, ... 0x41

    uint32_t forced_mask_ = 0;
    uint8_t faults_[2] = {};
    // Work left for after the lock: interrupt pulses and power changes.
    bool pulse_pending_ = false;
    bool event_pending_ = false;
    PowerEvent pending_event_ = PowerEvent::Off;
    PowerHandler handler_ = nullptr;
    void* handler_context_ = nullptr;
};

}  // namespace hosti2c
