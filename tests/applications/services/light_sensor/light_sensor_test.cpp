// The light sensor service on a booted core, reading the BH1730 model on the simulated I2C1 in
// virtual time; and its window and level mapping on their own.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bh1730_model.h"
#include "board_controls.h"
#include "boot/tamo_boot.h"
#include "core_test_support.h"
#include "host_i2c.h"
#include "light_sensor/light_sensor.h"
#include "light_sensor_data.h"
#include "power/power.h"
#include "tamo.h"

namespace {

// The expected levels put 0 at or below 10 lux and 10 at 9999 lux and above; between, the
// logarithmic mapping gives about ten levels per three decades, rounded: 100 lux is one decade
// above 10, so 10/3 = 3.33 becomes 3, and 1000 lux gives 6.67, so 7.
TEST(LightSensorData, LevelsAcrossTheWindowEdges) {
    struct Case {
        float lux;
        uint8_t level;
    };
    const Case cases[] = {
        {0, 0},    {9.9f, 0}, {10, 0},    {31.6f, 2},  {100, 3},
        {1000, 7}, {3162, 8}, {9999, 10}, {10000, 10}, {50000, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(light_sensor_data_map_level(&kLightSensorDataConfigDefault, c.lux), c.level)
            << c.lux;
    // With the logarithmic mapping off, the same edges map linearly: 5005 lux is halfway between
    // the 10 and 10000 of the cases above and gives 5.
    LightSensorDataConfig linear = kLightSensorDataConfigDefault;
    linear.use_logarithmic_mapping = false;
    EXPECT_EQ(light_sensor_data_map_level(&linear, 5005), 5);
    EXPECT_EQ(light_sensor_data_map_level(&linear, 1000), 1);  // 0.99 rounds up
}

// The window starts full of 10 lux readings, so a first reading moves the mean by only a fifth of
// its difference; six readings in a window of five wrap measurement_index to 6 mod 5 = 1.
TEST(LightSensorData, WindowAveragesTheLastFiveReadings) {
    sim::run_booted([] {
        LightSensorData* data = light_sensor_data_alloc(&kLightSensorDataConfigDefault);
        EXPECT_EQ(data->lux_mean, 10.0f);
        EXPECT_EQ(data->light_level, 0);
        light_sensor_data_add_measurement(data, 510);
        EXPECT_EQ(data->lux_instant, 510.0f);
        EXPECT_EQ(data->lux_mean, 110.0f);  // (510 + 4 x 10) / 5
        for (float lux : {1000.0f, 1000.0f, 1000.0f, 1000.0f, 2000.0f})
            light_sensor_data_add_measurement(data, lux);
        EXPECT_EQ(data->lux_mean, 1200.0f);  // 510 has left the window
        EXPECT_EQ(data->measurement_index, 1u);
        return 0;
    });
}

// One published level change, stamped with the virtual tick at which it was delivered; the
// defaulted == lets a whole expected sequence be compared at once.
struct Published {
    uint32_t tick;
    uint8_t level;
    bool operator==(const Published&) const = default;
};

class LightSensorService : public ::testing::Test {
  protected:
    // Resetting both before and after keeps the settings one test makes on the simulated board
    // from reaching the next.
    void SetUp() override { hosti2c::reset_board(); }
    void TearDown() override { hosti2c::reset_board(); }

    // The service started as at boot, its events collected, its log captured.
    void run(const std::function<void()>& body) {
        sim::run_booted([&] {
            tamo_log_add_handler(log.as_handler());
            tamo_log_set_level(TamoLogLevelDebug);
            tamo_hal_i2c_init_early();
            // The service waits for the power service's record; it never calls into it.
            tamo_record_create(RECORD_POWER, this);
            const CorvanInternalApplication row{light_sensor_srv, "LightSensorSrv", "light_sensor",
                                                1024, 0};
            corvan_start_services(&row, 1);
            // Opening the events record waits until the service has created it, so the
            // subscription is in place before the first reading at 1000 ms.
            auto* hub = static_cast<TamoPubSub*>(tamo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
            auto* subscription = tamo_pubsub_subscribe(
                hub,
                [](const void* message, void* context) {
                    // Opened before the test's vector is touched from the publishing side, as
                    // every callback in these tests does.
                    hostkernel::HostCodeScope test_memory;
                    const auto* event = static_cast<const LightSensorEvent*>(message);
                    EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
                    static_cast<std::vector<Published>*>(context)->push_back(
                        {tamo_get_tick(), event->light_level});
                },
                &events);
            body();
            // Teardown runs in reverse of setup: the subscription goes before the hub's record is
            // closed and destroyed.
            tamo_pubsub_unsubscribe(hub, subscription);
            tamo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
            // The service holds the record for its lifetime, which ends with this run.
            tamo_record_close(RECORD_POWER);
            tamo_record_destroy(RECORD_POWER);
            tamo_log_set_level(TamoLogLevelInfo);
            tamo_log_remove_handler(log.as_handler());
            return 0;
        });
    }

    static hosti2c::Bh1730Model& sensor() { return hosti2c::light_sensor(); }

    coretest::LogCapture log;
    std::vector<Published> events;
};

TEST_F(LightSensorService, DarkRoomAnnouncedAtOnceThenEachChangeOnce) {
    // Set before the run so the first reading, at 1000 ms, is already dark; the expected log line
    // names 10 as the level before it, so this level-0 reading counts as a change and is
    // published.
    sensor().set_lux(10);
    float mean = 0, instant = 0;
    uint8_t level = 0;
    uint16_t visible = 0, infrared = 0;
    bool raw_ok = false;
    run([&] {
        tamo_delay_ms(1500);
        EXPECT_EQ(light_sensor_get_light_level(), 0);
        // Readings from 2000 to 6000 ms give levels 8, 9, 9, 10, 10; the repeated 9 at 4000 ms and
        // 10 at 6000 ms publish nothing.
        sensor().set_lux(10000, 0.2);  // what the board view's light control does, with infrared
        tamo_delay_ms(5000);
        mean = light_sensor_get_lux();
        instant = light_sensor_get_lux_instant();
        level = light_sensor_get_light_level();
        raw_ok = light_sensor_get_raw_data(LightSensorLightWavelength600nm, &visible) &&
                 light_sensor_get_raw_data(LightSensorLightWavelength840nm, &infrared);
        // Value 2, past the two wavelengths read above, is refused.
        EXPECT_FALSE(
            light_sensor_get_raw_data(static_cast<LightSensorLightWavelength>(2), &visible));
    });
    // Means of 1..5 readings of 10000 lux among 10s: 2008, 4006, 6004, 8002, 10000 lux.
    const std::vector<Published> expected{{1000, 0}, {2000, 8}, {3000, 9}, {5000, 10}};
    EXPECT_EQ(events, expected);
    EXPECT_NEAR(mean, 10000, 20);
    EXPECT_NEAR(instant, 10000, 20);
    EXPECT_EQ(level, 10);
    ASSERT_TRUE(raw_ok);
    // The model was given an infrared ratio of 0.2, so the 840 nm channel should be a fifth of the
    // 600 nm one, within one count of rounding.
    EXPECT_NEAR(infrared, visible * 0.2, 1);
    EXPECT_NE(log.text().find("Light level changed: 10 -> 0"), std::string::npos);
}

TEST_F(LightSensorService, DeadSensorLeavesTheServiceRunningWithoutEvents) {
    // The sensor refuses from the start, so its initialisation fails and is not retried: answering
    // again at 3500 ms brings no readings.
    hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, false);
    boardcontrols::set_ambient_lux(1000);
    run([&] {
        tamo_delay_ms(3500);
        hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, true);
        tamo_delay_ms(2000);  // not initialised: still not read
        EXPECT_EQ(light_sensor_get_light_level(), 0);
        // 10 lux is the value the window was filled with at allocation, so no reading was ever
        // added.
        EXPECT_EQ(light_sensor_get_lux(), 10.0f);
    });
    EXPECT_TRUE(events.empty());
    EXPECT_NE(log.text().find("Failed to initialize light sensor"), std::string::npos);
}

TEST_F(LightSensorService, FailedReadingsAreSkippedWithoutBlockingTheService) {
    boardcontrols::set_ambient_lux(1000);
    float mean_before = 0, mean_during = 0;
    run([&] {
        tamo_delay_ms(2500);  // two readings of 1000 among 10s
        mean_before = light_sensor_get_lux();
        // A 200 ms clock stretch makes the reading at 3000 ms fail; the one at 4000 ms fails
        // because the sensor stops answering; neither changes the window.
        hosti2c::set_stretch_us(hosti2c::Bh1730Model::kAddress, 200000);
        tamo_delay_ms(1000);  // a stretched read
        hosti2c::set_stretch_us(hosti2c::Bh1730Model::kAddress, 0);
        hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, false);
        tamo_delay_ms(1000);  // a refused read
        mean_during = light_sensor_get_lux();
        hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, true);
        tamo_delay_ms(1000);  // readings resume
    });
    // (1000 + 1000 + 3 x 10) / 5 = 406.
    EXPECT_NEAR(mean_before, 406, 2);
    EXPECT_EQ(mean_during, mean_before);
    // Two failures, each logged; the third reading at 5 s is the window's third 1000.
    size_t failures = 0;
    // Counts every occurrence: each search starts one past the last match.
    for (size_t at = 0;
         (at = log.text().find("Failed to read light sensor", at)) != std::string::npos; ++at)
        ++failures;
    EXPECT_EQ(failures, 2u);
    ASSERT_FALSE(events.empty());
    // An event at 5000 ms shows the stretched read did not shift the one-second schedule; the mean
    // there, (3 x 1000 + 2 x 10) / 5 = 604, changes the level once more.
    EXPECT_EQ(events.back().tick, 5000u);
}

}  // namespace
