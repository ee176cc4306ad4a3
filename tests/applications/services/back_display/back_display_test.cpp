// The back display service with the storage service on a booted core, the OLED controller model
// on SPI1 and a light-level hub of the test's own, in virtual time: frames in step with the frame
// sync, packing, contrast from the setting and the light level, sleep, the config file.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "back_display/back_display.h"
#include "hal/tamo_hal_spi.h"
#include "host_oled.h"
#include "light_sensor/light_sensor.h"
#include "panel_images.h"
#include "storage_fixture.h"

namespace {

using GrayFrame = std::array<uint8_t, kBackDisplayWidth * kBackDisplayHeight>;

constexpr uint8_t kWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

class BackDisplayService : public StorageFixture {
  protected:
    void SetUp() override {
        StorageFixture::SetUp();
        hostoled::reset_board();
    }
    void TearDown() override {
        hostoled::reset_board();
        StorageFixture::TearDown();
    }

    // Storage and the back display started as at boot, with "light_sensor_events" provided here.
    void run_display(const std::function<void(BackDisplaySrv*)>& body) {
        sim::run_booted([&] {
            tamo_hal_spi_config_init_early();
            light_events = tamo_pubsub_alloc();
            tamo_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_events);
            const CorvanInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, 0},
                {back_display_srv, "BackDisplaySrv", "back_display", 4096, 0},
            };
            corvan_start_services(rows, std::size(rows));
            auto* display = static_cast<BackDisplaySrv*>(tamo_record_open(RECORD_BACK_DISPLAY));
            body(display);
            tamo_record_close(RECORD_BACK_DISPLAY);
            tamo_record_destroy(RECORD_BACK_DISPLAY);
            tamo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
            tamo_record_destroy(RECORD_STORAGE);
            return 0;
        });
    }

    void light_level(uint8_t level) {
        const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, level};
        tamo_pubsub_publish(light_events, &event);
    }

    // Long enough for a frame-sync edge and the transfer after it.
    static void settle() { tamo_delay_ms(30); }

    // How many frames (window commands) the controller received.
    static size_t frames_sent() {
        const std::vector<uint8_t> log = hostoled::command_log();
        size_t count = 0;
        for (size_t i = 0; i + sizeof(kWindow) <= log.size(); ++i) {
            count += std::equal(std::begin(kWindow), std::end(kWindow), log.begin() + i);
        }
        return count;
    }

    std::string config_text() const {
        std::ifstream file(ext_folder() / "apps_data/back_display/config.json");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    TamoPubSub* light_events = nullptr;
};

TEST_F(BackDisplayService, TwoDrawsBeforeTheFrameSyncSendTheSecondFrameOnce) {
    run_display([&](BackDisplaySrv* display) {
        settle();
        hostoled::clear_command_log();
        GrayFrame first{}, second{};
        first.fill(0xFF);
        second[0] = 0x12;  // packed with its neighbour 0xAB into 0xA1
        second[1] = 0xAB;
        second[kBackDisplayWidth * 80 - 1] = 0xF0;
        back_display_draw(display, first.data());
        back_display_draw(display, second.data());
        back_display_draw(display, nullptr);  // ignored
        settle();
        EXPECT_EQ(frames_sent(), 1u);
        const std::vector<uint8_t> memory = hostoled::memory();
        EXPECT_EQ(memory[0], 0xA1);
        EXPECT_EQ(memory[6399], 0xF0);
        EXPECT_EQ(std::count(memory.begin(), memory.begin() + 6400, 0), 6398);
        // Nothing new: no frame goes out at the next edges.
        settle();
        EXPECT_EQ(frames_sent(), 1u);
    });
}

TEST_F(BackDisplayService, AFrameWaitsForTheFrameSync) {
    run_display([&](BackDisplaySrv* display) {
        settle();
        GrayFrame frame{};
        frame[0] = 0xF0;
        // Right after an edge the frame waits almost a whole period before it is sent.
        const uint32_t frames = hostoled::frames();
        while (hostoled::frames() == frames)
            tamo_delay_ms(1);
        hostoled::clear_command_log();
        back_display_draw(display, frame.data());
        tamo_delay_ms(4);
        EXPECT_EQ(frames_sent(), 0u);
        tamo_delay_ms(10);
        EXPECT_EQ(frames_sent(), 1u);
        EXPECT_EQ(hostoled::memory()[0], 0x0F);
    });
}

TEST_F(BackDisplayService, ContrastFollowsTheSettingOrTheLightLevel) {
    struct Case {
        int brightness;  // -1: automatic at the light level
        uint8_t level;
        uint8_t contrast;
    };
    const Case cases[] = {
        {-1, 0, 7},     {-1, 3, 16}, {-1, 5, 29}, {-1, 9, 89},   {-1, 10, 118},
        {-1, 200, 118}, {0, 0, 1},   {50, 0, 59}, {100, 0, 118}, {150, 0, 118},
    };
    std::vector<uint8_t> at_start;
    run_display([&](BackDisplaySrv* display) {
        settle();
        at_start.push_back(hostoled::controller().contrast);
        for (const Case& c : cases) {
            back_display_set_brightness(display, c.brightness < 0 ? 255 : c.brightness);
            light_level(c.level);
            settle();
            EXPECT_EQ(hostoled::controller().contrast, c.contrast)
                << "brightness " << c.brightness << ", level " << int(c.level);
        }
        back_display_set_brightness(display, 50);
        settle();
        EXPECT_EQ(back_display_get_brightness(display), 50);
        EXPECT_EQ(back_display_get_width(display), 160);
        EXPECT_EQ(back_display_get_height(display), 80);
    });
    EXPECT_EQ(at_start, (std::vector<uint8_t>{7}));  // automatic, level 0
    EXPECT_NE(config_text().find("\"brightness\":\t50"), std::string::npos) << config_text();
    // The setting is applied again at the next start.
    hostoled::reset_board();
    run_display([&](BackDisplaySrv* display) {
        settle();
        EXPECT_EQ(back_display_get_brightness(display), 50);
        EXPECT_EQ(hostoled::controller().contrast, 59);
    });
}

TEST_F(BackDisplayService, ThePanelSleepsWhileAnyRequestHoldsIt) {
    run_display([&](BackDisplaySrv* display) {
        settle();
        EXPECT_TRUE(hostoled::controller().display_on);
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, false);
        settle();
        EXPECT_FALSE(hostoled::controller().display_on);
        back_display_sleep_mode(display, false);
        settle();
        EXPECT_TRUE(hostoled::controller().display_on);
        // A wake nobody asked for does not count against the next sleep.
        back_display_sleep_mode(display, false);
        back_display_sleep_mode(display, true);
        settle();
        EXPECT_FALSE(hostoled::controller().display_on);
    });
}

TEST_F(BackDisplayService, AnUnusableStoredBrightnessMeansAutomatic) {
    std::filesystem::create_directories(ext_folder() / "apps_data/back_display");
    std::ofstream(ext_folder() / "apps_data/back_display/config.json") << "{\"brightness\": 300}";
    run_display([&](BackDisplaySrv* display) {
        settle();
        EXPECT_EQ(back_display_get_brightness(display), 255);
        EXPECT_EQ(hostoled::controller().contrast, 7);
    });
}

}  // namespace
