// The BQ25798 driver against the charger's register model and its battery on the simulated I2C1,
// in virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "bq25798.h"
#include "bq25798_model.h"
#include "host_i2c.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// Tests start and end with a reset board. TearDown clears the power handler first because the
// ship-mode test registers one whose context is a vector local to that test.
class Bq25798 : public ::testing::Test {
  protected:
    void SetUp() override { hosti2c::reset_board(); }
    void TearDown() override {
        charger().set_power_handler(nullptr, nullptr);
        hosti2c::reset_board();
    }

    // `body` runs with the bus acquired.
    static void run(const std::function<void(TamoHalI2cBusHandle*)>& body) {
        // Release and deinit undo the acquire and init in reverse order, so each run hands the bus
        // back before the next.
        sim::run([&] {
            tamo_hal_i2c_init_early();
            tamo_hal_i2c_acquire(&tamo_hal_i2c_handle_1);
            body(&tamo_hal_i2c_handle_1);
            tamo_hal_i2c_release(&tamo_hal_i2c_handle_1);
            tamo_hal_i2c_deinit_early();
            return 0;
        });
    }

    // The model outlives each run, so state set before a run, such as the battery's charge or the
    // input, holds inside it and can be checked after it.
    static hosti2c::Bq25798Model& charger() { return hosti2c::charger(); }
};

TEST_F(Bq25798, InitResetAndBoardConfiguration) {
    bool present = false, reset = false, configured = false;
    run([&](TamoHalI2cBusHandle* bus) {
        present = bq25798_init(bus);
        // A non-default limit set first shows that the reset really restores the register.
        ASSERT_TRUE(bq25798_set_input_current_limit(bus, 2000));
        reset = bq25798_reset(bus);
        EXPECT_EQ(charger().input_current_limit_ma(), 3000u);  // back to the power-on value
        configured = bq25798_set_cfg(bus);
    });
    EXPECT_TRUE(present);
    EXPECT_TRUE(reset);
    ASSERT_TRUE(configured);
    EXPECT_EQ(charger().reg(0x10) & 0x0F, 0x00);  // watchdog off, WD_RST self-cleared
    // The mask registers 0x28 to 0x2B end up all ones, except bit 0 of 0x28.
    EXPECT_EQ(charger().reg(0x28), 0xFE);
    for (uint8_t mask = 0x29; mask <= 0x2B; ++mask)
        EXPECT_EQ(charger().reg(mask), 0xFF);
    EXPECT_EQ(charger().reg(0x2E), 0x80);
    EXPECT_EQ(charger().reg(0x11), 0x00);
    EXPECT_EQ(charger().reg(0x12) & 0x10, 0x10);
    EXPECT_EQ(charger().reg(0x14), 0xB4);  // 0x16 with EN_EXTILIM off, EN_IBAT and SFET on
    EXPECT_EQ(charger().reg(0x17), 0x72);
    EXPECT_EQ(charger().reg(0x18), 0x34);
    // set_cfg lowers the input current limit to 500 mA, below both the 2000 mA set earlier and the
    // 3000 mA left by the reset.
    EXPECT_EQ(charger().input_current_limit_ma(), 500u);
}

TEST_F(Bq25798, AbsentChargerAndFailedReadsReportFalse) {
    hosti2c::set_answering(hosti2c::Bq25798Model::kAddress, false);
    bool present = true, status_read = true, adc_read = true;
    run([&](TamoHalI2cBusHandle* bus) {
        present = bq25798_init(bus);
        // The output structs are never read; only the false returns while the address is silent
        // are checked.
        Bq25798ChargerStatus status;
        status_read = bq25798_get_charger_status(bus, &status);
        Bq25798AdcValues adc;
        adc_read = bq25798_get_adc_values(bus, &adc);
    });
    EXPECT_FALSE(present);
    EXPECT_FALSE(status_read);
    EXPECT_FALSE(adc_read);
}

TEST_F(Bq25798, LimitsAndChargeEnableLandInTheirRegisters) {
    run([&](TamoHalI2cBusHandle* bus) {
        // 3300 mA is stored as 330 counts, 10 mA per count, across registers 0x06 and 0x07.
        ASSERT_TRUE(bq25798_set_input_current_limit(bus, 3300));
        ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
        ASSERT_TRUE(bq25798_set_charge_voltage_limit(bus, 4200));
        ASSERT_TRUE(bq25798_charge_enable(bus, false));
    });
    EXPECT_EQ(charger().input_current_limit_ma(), 3300u);
    EXPECT_EQ(charger().reg(0x06), 0x01);  // high byte first: 330 = 0x014A
    EXPECT_EQ(charger().reg(0x07), 0x4A);
    EXPECT_EQ(charger().charge_current_limit_ma(), 1500u);
    EXPECT_EQ(charger().charge_voltage_limit_mv(), 4200u);
    EXPECT_FALSE(charger().charge_enabled());
    EXPECT_EQ(charger().reg(0x0F), 0x82);  // the other bits kept
}

TEST_F(Bq25798, StatusAndAdcFollowTheBatteryAndTheInput) {
    // Half charge and no input at first, so the first status and ADC reads describe a discharging
    // battery.
    charger().set_battery_charge(0.5);
    Bq25798ChargerStatus on_battery{}, on_usb{};
    Bq25798AdcValues discharging{}, charging{}, forced{};
    uint32_t flags = 0, flags_again = 0;
    run([&](TamoHalI2cBusHandle* bus) {
        ASSERT_TRUE(bq25798_set_cfg(bus));
        ASSERT_TRUE(bq25798_get_charger_status(bus, &on_battery));
        ASSERT_TRUE(bq25798_get_adc_values(bus, &discharging));
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));  // nothing yet
        charger().set_input(5000, 3000);
        ASSERT_TRUE(bq25798_set_input_current_limit(bus, 3000));
        ASSERT_TRUE(bq25798_set_charge_current_limit(bus, 1500));
        // The flags are read twice in a row. The first read shows the input's arrival; the second
        // shows what remains once the flags have been read.
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
        ASSERT_TRUE(bq25798_get_charger_irq_flags(bus, &flags_again));
        ASSERT_TRUE(bq25798_get_charger_status(bus, &on_usb));
        ASSERT_TRUE(bq25798_get_adc_values(bus, &charging));
        // Forcing 0xFFFF into the model's register 0x3B shows up unchanged as vbat_mv, so that
        // register feeds vbat_mv with no clamping.
        charger().force_adc(0x3B, 0xFFFF);
        ASSERT_TRUE(bq25798_get_adc_values(bus, &forced));
    });
    EXPECT_FALSE(bq25798_status_vbus_present(&on_battery));
    EXPECT_TRUE(bq25798_status_vbat_present(&on_battery));
    EXPECT_EQ(bq25798_status_charge_stat(&on_battery), Bq25798ChargerStatusChargeStatNot);
    // 50 % under the default 300 mA load: the light-load table's 3707 mV.
    EXPECT_NEAR(discharging.vbat_mv, 3707, 2);
    // A negative battery current is the 300 mA load drawn from the battery.
    EXPECT_EQ(discharging.ibat_ma, -300);
    EXPECT_EQ(discharging.vbus_mv, 0);
    EXPECT_NEAR(discharging.ts_percent, 59.2f, 0.1f);
    EXPECT_EQ(discharging.tdie_c, 30.0f);

    EXPECT_EQ(flags & kBq25798FlagVbusPresent, kBq25798FlagVbusPresent);
    EXPECT_EQ(flags_again, 0u);  // flags clear on read
    EXPECT_TRUE(bq25798_status_vbus_present(&on_usb));
    EXPECT_EQ(bq25798_status_charge_stat(&on_usb), Bq25798ChargerStatusChargeStatFast);
    // With 5 V and 3 A available, the battery current reaches the 1500 mA charge limit. The input
    // current is only bounded to a 1300 to 1700 mA window.
    EXPECT_EQ(charging.ibat_ma, 1500);
    EXPECT_EQ(charging.vbus_mv, 5000);
    EXPECT_GT(charging.ibus_ma, 1300);
    EXPECT_LT(charging.ibus_ma, 1700);
    EXPECT_EQ(forced.vbat_mv, 0xFFFF);
}

TEST_F(Bq25798, ChargeCycleEndsInTerminationWithinTheInputLimit) {
    // A 100 mAh battery at 2 % sits behind a 500 mA source, so the 3000 mA limit set below is
    // never the bound. The ADC's input current must stay at or under the source's 500 mA each
    // minute.
    charger().set_battery_capacity_mah(100);
    charger().set_battery_charge(0.02);
    charger().set_input(5000, 500);  // a weak source: the input limits the charge current
    std::vector<Bq25798ChargerStatusChargeStat> stages;
    run([&](TamoHalI2cBusHandle* bus) {
        ASSERT_TRUE(bq25798_set_cfg(bus));
        ASSERT_TRUE(bq25798_set_input_current_limit(bus, 3000));
        for (int minute = 0; minute < 120; ++minute) {
            Bq25798ChargerStatus status;
            ASSERT_TRUE(bq25798_get_charger_status(bus, &status));
            const auto stage = bq25798_status_charge_stat(&status);
            // Only changes of stage are recorded, so `stages` lists each phase once, in the order
            // the two hours of one-minute polls saw them.
            if (stages.empty() || stages.back() != stage) stages.push_back(stage);
            Bq25798AdcValues adc;
            ASSERT_TRUE(bq25798_get_adc_values(bus, &adc));
            EXPECT_LE(adc.ibus_ma, 500);
            tamo_delay_ms(60000);
        }
    });
    const std::vector<Bq25798ChargerStatusChargeStat> expected{
        Bq25798ChargerStatusChargeStatPre, Bq25798ChargerStatusChargeStatFast,
        Bq25798ChargerStatusChargeStatTaper, Bq25798ChargerStatusChargeStatTermination};
    EXPECT_EQ(stages, expected);
    EXPECT_GT(charger().battery_charge(), 0.95);
}

TEST_F(Bq25798, ShipModeCutsPowerOnlyWithoutInputAndTheButtonWakes) {
    std::vector<hosti2c::PowerEvent> events;
    // The handler appends each power event to the vector passed as its context.
    charger().set_power_handler(
        [](hosti2c::PowerEvent event, void* context) {
            static_cast<std::vector<hosti2c::PowerEvent>*>(context)->push_back(event);
        },
        &events);
    charger().set_input(5000, 3000);
    bool still_powered_on_usb = false;
    run([&](TamoHalI2cBusHandle* bus) {
        // Ship mode is asked for twice. With the USB input present, power stays on and no event is
        // recorded; only after the input is removed does the second request cut power.
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
        still_powered_on_usb = charger().powered();
        charger().set_input(0, 0);
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerOff));
    });
    EXPECT_TRUE(still_powered_on_usb);
    EXPECT_FALSE(charger().powered());
    // The button is pressed on the model directly, outside any run, and must power the board back
    // on before the reset request.
    charger().press_power_button();
    EXPECT_TRUE(charger().powered());
    run([&](TamoHalI2cBusHandle* bus) {
        ASSERT_TRUE(bq25798_power_switch(bus, Bq25798PowerReset));
    });
    const std::vector<hosti2c::PowerEvent> expected{
        hosti2c::PowerEvent::Off, hosti2c::PowerEvent::On, hosti2c::PowerEvent::Reset};
    EXPECT_EQ(events, expected);
}

}  // namespace
