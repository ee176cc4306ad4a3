// The battery's charge estimate, state machine and thermistor on their own.
#include <gtest/gtest.h>

#include "power_battery.h"

namespace {

TEST(PowerBattery, ChargeEstimateBetweenTheLoadAndChargeTables) {
    struct Case {
        uint32_t mv;
        int32_t ma;
        bool charging;
        uint8_t percent;
    };
    const Case cases[] = {
        {3707, -300, false, 50},   // the light-load table exactly
        {3707, -2500, false, 65},  // the heavy-load table fully
        {3707, 0, false, 47},      // extrapolated below the light-load table
        {2600, -300, false, 0},   {2500, -300, false, 0}, {4200, -300, false, 100},
        {3777, 300, true, 50},    // charging at a small current: the light charge table
        {3777, -300, true, 57},   // a discharging current picks the load tables
        {3777, 300, false, 57},   // not charging: the load tables
        {4300, 2500, true, 100},  // capped
    };
    for (const Case& c : cases)
        EXPECT_EQ(power_get_battery_charge(c.mv, c.ma, c.charging), c.percent)
            << c.mv << " mV " << c.ma << " mA";
}

TEST(PowerBattery, StateThresholds) {
    struct Case {
        PowerBatteryState from;
        uint32_t mv;
        bool charging;
        PowerBatteryState to;
    };
    constexpr auto N = PowerBatteryStateNormal, L = PowerBatteryStateLow,
                   C = PowerBatteryStateCritical;
    const Case cases[] = {
        {N, 3305, false, N}, {N, 3300, false, N}, {N, 3299, false, L}, {N, 3100, false, L},
        {N, 3099, false, C}, {L, 3500, false, L}, {L, 3501, false, N}, {L, 3099, false, C},
        {L, 3100, false, L}, {C, 3300, false, C}, {C, 3301, false, L}, {C, 3500, false, L},
        {C, 3501, false, N}, {C, 2900, true, N},  {L, 3200, true, N},
    };
    for (const Case& c : cases)
        EXPECT_EQ(power_battery_next_state(c.from, c.mv, c.charging), c.to)
            << power_get_battery_state_name(c.from) << " at " << c.mv;
    EXPECT_STREQ(power_get_battery_state_name(static_cast<PowerBatteryState>(3)), "Unknown");
}

TEST(PowerBattery, ThermistorReadsRoomTemperature) {
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.23f), 25.0f, 0.1f);
    EXPECT_LT(power_get_temperature_battery_celsius(70.0f), 25.0f);  // colder: higher reading
}

}  // namespace
