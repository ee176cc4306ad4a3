// The front display service on a booted core with storage and the power service, through the LED
// driver into the board models: what the panel shows after draws, brightness changes, light levels
// and supply changes, in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bq25798_model.h"
#include "front_display_i.h"
#include "hal/tamo_hal_front_display.h"
#include "hal/tamo_hal_power.h"
#include "host_front_display.h"
#include "host_gpdma.h"
#include "host_i2c.h"
#include "light_sensor/light_sensor.h"
#include "panel_expect.h"
#include "power/power.h"
#include "storage_fixture.h"

namespace {

constexpr uint32_t kFrameSettleMs = 5;  // one transfer (3.3 ms at most) and the panel's look
// A change while a frame is on its way goes with the next transfer.
constexpr uint32_t kChangeSettleMs = 2 * kFrameSettleMs;

class FrontDisplayTest : public StorageFixture {
  protected:
    void SetUp() override {
        StorageFixture::SetUp();
        hostgpdma::reset();
        hostfront::reset_board();
        hosti2c::reset_board();  // the charger with its battery
    }
    void TearDown() override {
        hosti2c::reset_board();
        StorageFixture::TearDown();
    }

    // The service started as at boot, with a light-sensor hub of the test's own.
    void run_display(const std::function<void(FrontDisplaySrv*, TamoPubSub*)>& body) {
        run([&](Storage*) {
            TamoPubSub* light = tamo_pubsub_alloc();
            tamo_record_create(RECORD_LIGHT_SENSOR_EVENTS, light);
            tamo_hal_i2c_init_early();
            const CorvanInternalApplication rows[] = {
                {power_srv_app, "PowerSrv", "power_srv", 2048, 0},
                {front_display_srv, "FrontDisplaySrv", "front_display", 4096, 0}};
            corvan_start_services(rows, 2);
            auto* display = static_cast<FrontDisplaySrv*>(tamo_record_open(RECORD_FRONT_DISPLAY));
            body(display, light);
            tamo_record_close(RECORD_FRONT_DISPLAY);
            tamo_record_destroy(RECORD_FRONT_DISPLAY);
            // The services hold their records for their lifetime, which ends with this run.
            tamo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_close(RECORD_POWER);
            tamo_record_destroy(RECORD_POWER);
            tamo_hal_gpio_remove_int_callback(&gpio_charger_int);
        });
    }

    static void expect_shows(const std::vector<uint8_t>& frame, uint8_t brightness) {
        const panels::FrontImage want = paneltest::expected_image(frame, brightness);
        const panels::FrontImage got = panels::front_image();
        EXPECT_EQ(got.rgb, want.rgb) << paneltest::first_difference(got, want);
    }

    static void publish_level(TamoPubSub* light, uint8_t level) {
        const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, level};
        tamo_pubsub_publish(light, &event);
        tamo_delay_ms(kChangeSettleMs);
    }
};

std::vector<uint8_t> solid(uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> frame(kFrontDisplayFrameBytes);
    for (size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
    }
    return frame;
}

TEST_F(FrontDisplayTest, DrawShowsTheFrameAtTheAutomaticBrightness) {
    run_display([](FrontDisplaySrv* display, TamoPubSub*) {
        EXPECT_EQ(front_display_get_brightness_setting(display), kFrontDisplayBrightnessAuto);
        const std::vector<uint8_t> frame = paneltest::position_frame();
        front_display_draw(display, frame.data());
        tamo_delay_ms(kFrameSettleMs);
        expect_shows(frame, 25);  // light level 0 until the sensor reports
    });
}

TEST_F(FrontDisplayTest, BrightnessFollowsTheSettingAndTheLightLevel) {
    run_display([](FrontDisplaySrv* display, TamoPubSub* light) {
        const std::vector<uint8_t> frame = paneltest::position_frame();
        front_display_draw(display, frame.data());
        struct Step {
            int setting;  // -1: a light level instead
            uint8_t level;
            uint8_t shown_brightness;
        };
        // Fixed values ignore the light; 101..254 act as 100; automatic applies the level at once.
        const Step steps[] = {{-1, 10, 100}, {-1, 4, 37}, {60, 0, 60},  {-1, 9, 60},
                              {180, 0, 100}, {0, 0, 0},   {255, 0, 85}, {-1, 2, 28}};
        for (const Step& step : steps) {
            if (step.setting < 0) {
                publish_level(light, step.level);
            } else {
                front_display_set_brightness(display, static_cast<uint8_t>(step.setting));
                tamo_delay_ms(kChangeSettleMs);
            }
            SCOPED_TRACE(testing::Message()
                         << "setting " << step.setting << " level " << int{step.level});
            expect_shows(frame, step.shown_brightness);
        }
        EXPECT_EQ(front_display_get_brightness_setting(display), kFrontDisplayBrightnessAuto);
    });
}

TEST_F(FrontDisplayTest, BrightnessIsKeptInTheServicesConfig) {
    run([](Storage* storage) {
        run_as("front_display", [&] {
            ASSERT_TRUE(write_text(storage, "/data/config.json", "{\"brightness\": 40}"));
        });
    });
    run_display([](FrontDisplaySrv* display, TamoPubSub*) {
        EXPECT_EQ(front_display_get_brightness_setting(display), 40);
        const std::vector<uint8_t> white = solid(255, 255, 255);
        front_display_draw(display, white.data());
        tamo_delay_ms(kFrameSettleMs);
        expect_shows(white, 40);
        front_display_set_brightness(display, 70);
        tamo_delay_ms(kFrameSettleMs);
    });
    run([](Storage* storage) {
        const std::string saved = read_text(storage, "/ext/apps_data/front_display/config.json");
        EXPECT_NE(saved.find("\"brightness\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("70"), std::string::npos) << saved;
    });
}

TEST_F(FrontDisplayTest, DrawsDuringATransferKeepOnlyTheNewest) {
    run_display([](FrontDisplaySrv* display, TamoPubSub*) {
        const std::vector<uint8_t> frames[] = {solid(10, 0, 0), solid(0, 200, 0), solid(0, 0, 250)};
        const uint64_t before = hostfront::chain_bytes();
        for (const auto& frame : frames)
            front_display_draw(display, frame.data());  // all before the first completes
        tamo_delay_ms(2 * kFrameSettleMs);
        EXPECT_EQ(hostfront::chain_bytes() - before, 2 * kLedStreamBytes);
        expect_shows(frames[2], 25);
    });
}

TEST_F(FrontDisplayTest, WithoutABatteryTheDisplayWaitsForTheSupplyToComeOn) {
    hosti2c::charger().set_battery_present(false);
    run_display([](FrontDisplaySrv* display, TamoPubSub*) {
        const std::vector<uint8_t> frame = solid(0, 255, 0);
        front_display_draw(display, frame.data());
        tamo_delay_ms(kFrameSettleMs);
        EXPECT_FALSE(display->enabled);
        EXPECT_EQ(hostfront::chain_bytes(), 0u);
        tamo_hal_display_power_disable();  // the power service's supply cycle
        tamo_hal_display_power_enable();
        tamo_delay_ms(200);
        EXPECT_TRUE(display->enabled);
        expect_shows(frame, 25);
    });
}

TEST_F(FrontDisplayTest, SupplyOffAndOnRestartTheChipsWithTheLastFrame) {
    run_display([](FrontDisplaySrv* display, TamoPubSub*) {
        const std::vector<uint8_t> first = solid(0, 0, 255);
        const std::vector<uint8_t> second = solid(255, 0, 0);
        front_display_draw(display, first.data());
        tamo_delay_ms(1);                  // the transfer runs
        tamo_hal_display_power_disable();  // the power service cuts the supply
        tamo_delay_ms(kFrameSettleMs);
        EXPECT_EQ(panels::front_image().rgb, panels::FrontImage{}.rgb);
        EXPECT_FALSE(display->enabled);
        EXPECT_FALSE(display->send_in_progress);
        front_display_draw(display, second.data());  // kept while off
        tamo_hal_display_power_enable();
        tamo_delay_ms(200);  // supply cycle, chip set-up, eleven black frames
        EXPECT_TRUE(display->enabled);
        EXPECT_EQ(hostfront::chip_register(0, 1), 0x1730);
        expect_shows(second, 25);

        // An On while running changes nothing.
        const uint64_t bytes = hostfront::chain_bytes();
        FrontDisplayMessage on{};
        on.type = FrontDisplayMessageTypeOn;
        front_display_send(display, &on);
        tamo_delay_ms(200);
        EXPECT_EQ(hostfront::chain_bytes(), bytes);
    });
}

}  // namespace
