// The status lights service with the storage, intercom and light sensor services on a booted
// core: the commands the co-processor model receives on channel 3, the brightness file, and the
// automatic brightness following the lux on the light sensor model, in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "board_controls.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "host_i2c.h"
#include "intercom_fixture.h"
#include "light_sensor/light_sensor.h"
#include "power/power.h"
#include "status_lights/status_lights.h"
#include "storage_fixture.h"

namespace {

struct Command {
    bool is_brightness;
    uint8_t preset, blue, green, red;
    float brightness;
    // A brightness command carries only its value; a preset its number and colour.
    bool operator==(const Command& other) const {
        if (is_brightness != other.is_brightness) return false;
        if (is_brightness) return brightness == other.brightness;
        return preset == other.preset && blue == other.blue && green == other.green &&
               red == other.red;
    }
};

std::ostream& operator<<(std::ostream& out, const Command& c) {
    if (c.is_brightness) return out << "brightness " << c.brightness;
    return out << "preset " << int(c.preset) << " " << int(c.blue) << "," << int(c.green) << ","
               << int(c.red);
}

Command brightness(float value) {
    return {true, 0, 0, 0, 0, value};
}
Command preset(uint8_t number, uint8_t blue, uint8_t green, uint8_t red) {
    return {false, number, blue, green, red, 0};
}

class StatusLightsService : public IntercomFixture {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/status_lights_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        hostfatfs::set_card_sectors(hostfatfs::kDefaultCardSectors);
        hosti2c::reset_board();
        IntercomFixture::SetUp();
    }
    void TearDown() override {
        IntercomFixture::TearDown();
        hosti2c::reset_board();
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    // Storage, light sensor and status lights started after the intercom, as at boot.
    void run_lights(const std::function<void(StatusLights*)>& body) {
        const size_t earlier = model.status_light_commands().size();
        run([&](Intercom*) {
            tamo_hal_i2c_init_early();
            // The light sensor waits for the power service's record; it never calls into it.
            tamo_record_create(RECORD_POWER, this);
            const CorvanInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, 0},
                {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, 0},
                {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, 0},
            };
            corvan_start_services(rows, std::size(rows));
            auto* lights = static_cast<StatusLights*>(tamo_record_open(RECORD_STATUS_LIGHTS));
            body(lights);
            tamo_delay_ms(20);  // the last command crosses the link
            {
                hostkernel::HostCodeScope test_memory;
                const auto received = model.status_light_commands();
                for (size_t i = earlier; i < received.size(); ++i) {
                    const coproc::StatusLightCommand& c = received[i];
                    commands.push_back(
                        {c.is_brightness, c.preset, c.blue, c.green, c.red, c.brightness});
                }
            }
            // Each service holds what it opened for its lifetime, which ends with this run.
            tamo_record_close(RECORD_STATUS_LIGHTS);
            tamo_record_destroy(RECORD_STATUS_LIGHTS);
            tamo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_close(RECORD_INTERCOM);
            tamo_record_destroy(RECORD_STORAGE);
            tamo_record_close(RECORD_POWER);
            tamo_record_destroy(RECORD_POWER);
        });
    }

    std::string config_text() const {
        std::ifstream file(hostfatfs::volume_folder(1) + "/apps_data/status_lights/config.json");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string state_;
    std::vector<Command> commands;
};

TEST_F(StatusLightsService, PresetsAndBrightnessByteForByte) {
    uint8_t read_back = 0;
    run_lights([&](StatusLights* lights) {
        const Color colors[] = {{0, 0, 0},
                                {0x10, 0x20, 0x30},
                                {0xFF, 0x00, 0x80},
                                {0x01, 0x02, 0x03},
                                {0xAA, 0xBB, 0xCC}};
        for (uint8_t p = StatusLightsPresetOff; p <= StatusLightsPresetBlink; ++p)
            status_lights_run_preset(lights, static_cast<StatusLightsPreset>(p), colors[p]);
        status_lights_set_brightness(lights, 0);
        status_lights_set_brightness(lights, 100);
        status_lights_set_brightness(lights, 37);
        read_back = status_lights_get_brightness(lights);
    });
    // First the stored brightness (none yet: automatic, in a dark room before any reading).
    const std::vector<Command> expected{
        brightness(0.05f),
        preset(0, 0, 0, 0),
        preset(1, 0x10, 0x20, 0x30),
        preset(2, 0xFF, 0x00, 0x80),
        preset(3, 0x01, 0x02, 0x03),
        preset(4, 0xAA, 0xBB, 0xCC),
        brightness(0.0f),
        brightness(1.0f),
        brightness(0.37f),
    };
    EXPECT_EQ(std::vector<Command>(commands.begin(), commands.begin() + expected.size()), expected);
    EXPECT_EQ(model.counters().bytes_in_by_channel[IntercomChannelStatusLights],
              8 * commands.size());  // each command exactly 8 bytes
    EXPECT_EQ(read_back, 37);
    // What the lights show: the last preset in its colour, at the last brightness.
    const coproc::StatusLightsShown shown = model.status_lights_shown();
    EXPECT_EQ(std::vector<int>({shown.preset, shown.blue, shown.green, shown.red}),
              std::vector<int>({4, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(shown.brightness, 0.37f);
    EXPECT_EQ(shown.commands, commands.size());
    EXPECT_NE(config_text().find("\"brightness\":\t37"), std::string::npos) << config_text();
}

TEST_F(StatusLightsService, AutomaticBrightnessFollowsTheLux) {
    boardcontrols::set_ambient_lux(10);
    run_lights([&](StatusLights*) {
        tamo_delay_ms(1500);  // dark room: level 0
        boardcontrols::set_ambient_lux(1000);
        tamo_delay_ms(5000);
    });
    // Means 208, 406, 604, 802, 1000 lux: levels 4, 5, 6, 6, 7.
    EXPECT_EQ(commands,
              (std::vector<Command>{brightness(0.05f), brightness(0.05f), brightness(0.39f),
                                    brightness(0.47f), brightness(0.56f), brightness(0.64f)}));
}

TEST_F(StatusLightsService, FixedBrightnessIgnoresTheLightAndSurvivesARestart) {
    boardcontrols::set_ambient_lux(3162);
    run_lights([&](StatusLights* lights) {
        status_lights_set_brightness(lights, 50);
        tamo_delay_ms(6000);  // levels rise to 8 meanwhile
        status_lights_set_brightness(lights, kStatusLightsBrightnessAuto);
        tamo_delay_ms(10);
        status_lights_set_brightness(lights, 20);
    });
    // Level 8 is applied the moment automatic is chosen: 8 x 85 / 10 + 5 = 73 %.
    EXPECT_EQ(commands, (std::vector<Command>{brightness(0.05f), brightness(0.5f),
                                              brightness(0.73f), brightness(0.2f)}));
    commands.clear();
    run_lights([&](StatusLights* lights) { EXPECT_EQ(status_lights_get_brightness(lights), 20); });
    EXPECT_EQ(commands.front(), brightness(0.2f));
}

}  // namespace
