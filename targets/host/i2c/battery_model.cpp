#include <algorithm>
#include <array>
#include <cmath>

#include "battery_model.h"

namespace hosti2c {
namespace {

// Open-circuit voltage for 0 %, 5 %, ..., 100 %: a typical cell's curve, whose voltage under a
// 300 mA load (45 mV below) is what the firmware's light-load discharge table expects.
constexpr std::array<double, 21> kOpenCircuitMv{
    2645, 3018, 3162, 3258, 3354, 3439, 3507, 3573, 3620, 3689, 3752,
    3802, 3844, 3880, 3917, 3974, 4034, 4081, 4106, 4131, 4200,
};

}  // namespace

void BatteryModel::set_capacity_mah(double mah) {
    capacity_mah_ = std::max(mah, 1.0);
}

void BatteryModel::set_charge(double fraction) {
    charge_ = std::clamp(fraction, 0.0, 1.0);
}

double BatteryModel::open_circuit_mv() const {
    const double position = charge_ * 20.0;
    const auto index = std::min(static_cast<size_t>(position), size_t{19});
    const double part = position - static_cast<double>(index);
    return kOpenCircuitMv[index] + (kOpenCircuitMv[index + 1] - kOpenCircuitMv[index]) * part;
}

double BatteryModel::terminal_mv(double current_ma) const {
    return open_circuit_mv() + current_ma * kInternalResistanceOhm;
}

void BatteryModel::flow(double current_ma, double seconds) {
    set_charge(charge_ + current_ma * seconds / 3600.0 / capacity_mah_);
}

}  // namespace hosti2c
