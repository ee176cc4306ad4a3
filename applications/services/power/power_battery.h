// The battery's charge from its voltage and current, its state machine (normal, low, critical)
// and its thermistor. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "power/power.h"

// The next state from the (filtered) battery voltage; charging always gives Normal.
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv,
                                           bool is_charging);
