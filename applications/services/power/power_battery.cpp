/*
 * Turns a battery voltage and current into a charge percentage by interpolating between voltage
 * tables for light and heavy load, using the charge tables while current flows into the battery.
 * It also steps the normal, low and critical state machine with separate thresholds for entering
 * and leaving each state, and converts the charger's thermistor reading into degrees Celsius.
 * Every function works only on its arguments and the constant tables.
 */
#include "power_battery.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace {

using Table = std::array<uint16_t, 21>;

// Battery voltage (mV) at 0 %, 5 %, ..., 100 %.
constexpr Table kVbatLoadLow{2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                             3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr Table kVbatLoadHigh{2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                              3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr Table kVbatChargeLow{3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                               3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr Table kVbatChargeHigh{3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// Between the light (300 mA) and heavy (2500 mA) load tables.
constexpr float kLowCurrentMa = 300.0f;
constexpr float kCurrentSpanMa = 2200.0f;

// Interpolates linearly within the 5 % steps: finds the first entry above v and places v between
// it and the entry before. For example, v = 3000 in kVbatLoadLow lies between 2973 (5 %) and 3117
// (10 %), giving 5 + 5*27/144 ≈ 5.9 %. A value at or below the first entry gives 0, and one at or
// above the last gives 100.
float percent(const Table& table, uint32_t v) {
    if (v <= table[0]) return 0.0f;
    for (size_t k = 0; k < table.size() - 1; ++k) {
        if (v < table[k + 1]) {
            // Equal neighbours (the charge table's flat top) never reach here: v is below both.
            return 5.0f * k + 5.0f * static_cast<float>(v - table[k]) /
                                  static_cast<float>(table[k + 1] - table[k]);
        }
    }
    return 100.0f;
}

// Thermistor: 10 kOhm at 25 C, B = 3380, in a 5.23 kOhm / 31.6 kOhm divider.
constexpr double kRDivider = 5230.0;
constexpr double kRParallel = 31600.0;
constexpr double kRNominal = 10000.0;
constexpr double kBeta = 3380.0;
constexpr double kT25 = 298.15;
constexpr double kKelvin = 273.15;

}  // namespace

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    // Uses the charge tables only when charging with positive battery current. Otherwise it uses
    // the load tables, and the current is taken as its absolute value.
    const bool charge_tables = is_charging && current_ma > 0;
    const float low = percent(charge_tables ? kVbatChargeLow : kVbatLoadLow, voltage_mv);
    const float high = percent(charge_tables ? kVbatChargeHigh : kVbatLoadHigh, voltage_mv);
    const float current = static_cast<float>(std::abs(current_ma));
    // Blends the light and heavy table results by current: 300 mA gives the light result and 2500
    // mA the heavy one. Other currents extrapolate, and the clamp keeps the result within 0-100.
    // For example, light 50 %, heavy 40 % at 1400 mA gives 50 - 10*1100/2200 = 45 %.
    float result = low + (high - low) * (current - kLowCurrentMa) / kCurrentSpanMa;
    if (result > 100.0f) result = 100.0f;
    if (result < 0.0f) result = 0.0f;
    return static_cast<uint8_t>(result);
}

PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t v, bool is_charging) {
    // Thresholds differ by direction. Normal drops to Low at 3299 mV and to Critical at 3099 mV,
    // but Low and Critical return to Normal only above 3500 mV, and Critical rises to Low from
    // 3301 mV. For example, 3400 mV keeps a Low battery Low.
    if (is_charging) return PowerBatteryStateNormal;
    switch (state) {
        case PowerBatteryStateNormal:
            if (v <= 3099) return PowerBatteryStateCritical;
            if (v <= 3299) return PowerBatteryStateLow;
            return state;
        case PowerBatteryStateLow:
            if (v > 3500) return PowerBatteryStateNormal;
            if (v <= 3099) return PowerBatteryStateCritical;
            return state;
        case PowerBatteryStateCritical:
            if (v > 3500) return PowerBatteryStateNormal;
            if (v >= 3301) return PowerBatteryStateLow;
            return state;
    }
    return state;
}

// Name of the state for logs; any other value gives "Unknown".
const char* power_get_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
    }
    return "Unknown";
}

// Solves the divider for the thermistor resistance from the TS reading, applies the Beta equation
// against the 25 C nominal, and converts kelvin to Celsius.
float power_get_temperature_battery_celsius(float ts_percent) {
    const double p = 1.0 - ts_percent / 100.0;
    const double r = 1.0 / (p / ((1.0 - p) * kRDivider) - 1.0 / kRParallel);
    return static_cast<float>(1.0 / (std::log(r / kRNominal) / kBeta + 1.0 / kT25) - kKelvin);
}
