// The SSD1320 driver and the SPI bus code against the simulated SPI1 and OLED controller: what
// the controller receives, what the panel shows, the bus's ownership, in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hal/tamo_hal_spi.h"
#include "host_gpio.h"
#include "host_oled.h"
#include "panel_images.h"
#include "sim_harness.h"
#include "ssd1320.h"
#include "tamo.h"

namespace {

using Frame = std::array<uint8_t, kSsd1320FrameBytes>;

// A packed frame with one pixel at level `level`; all others 0.
Frame one_pixel(int x, int y, uint8_t level) {
    Frame frame{};
    const int index = y * 80 + x / 2;
    frame[index] = static_cast<uint8_t>((x & 1) ? level << 4 : level);
    return frame;
}

class Ssd1320 : public ::testing::Test {
  protected:
    void SetUp() override { hostoled::reset_board(); }
    void TearDown() override { hostoled::reset_board(); }

    // Runs `body` on a booted core with the bus set up, as the board's start does.
    static void run(const std::function<void()>& body) {
        sim::run_booted([&] {
            tamo_hal_spi_config_init_early();
            body();
            return 0;
        });
    }

    // Waits until the panel has shown at least one more frame start.
    static void next_frames(int count = 1) {
        tamo_delay_ms(static_cast<uint32_t>(count * hostoled::frame_period_us() / 1000 + 1));
    }
};

TEST_F(Ssd1320, InitSendsTheTableAndLightsACleanPanel) {
    std::vector<uint8_t> log;
    run([&] {
        ssd1320_init();
        next_frames();
        log = hostoled::command_log();
    });
    // The table's commands, then the frame window of the clear, then display on.
    std::vector<uint8_t> expected;
    for (size_t at = 0; display_init_table_ssd1320[at] != 255;) {
        const size_t count = display_init_table_ssd1320[at] + 1u;
        expected.insert(expected.end(), display_init_table_ssd1320 + at + 1,
                        display_init_table_ssd1320 + at + 1 + count);
        at += 1 + count;
    }
    expected.insert(expected.end(), {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F, 0xAF});
    EXPECT_EQ(log, expected);

    const hostoled::Controller c = hostoled::controller();
    EXPECT_TRUE(c.display_on);
    EXPECT_EQ(c.contrast, 0x27);
    EXPECT_EQ(c.multiplex, 79);
    EXPECT_EQ(c.gray[15], 0x3F);
    EXPECT_TRUE(hostoled::supply_on());
    EXPECT_EQ(hostoled::unreadable_bytes(), 0u);
    const std::vector<uint8_t> memory = hostoled::memory();
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 6400),
              std::vector<uint8_t>(6400, 0));
    const panels::BackImage image = panels::back_image();
    EXPECT_GT(image.sequence, 0u);
    EXPECT_EQ(image.gray, panels::BackImage{}.gray);
    // The chip select is released between transfers.
    EXPECT_TRUE(hostgpio::level(gpio_back_display_cs));
    EXPECT_FALSE(hostoled::spi_clock_enabled());
}

TEST_F(Ssd1320, APixelShowsWhereItIsDrawnAndLevelsGrowBrighter) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {159, 0}, {0, 79}, {158, 79}, {77, 41}};
    run([&] {
        ssd1320_init();
        for (const Case& at : cases) {
            ssd1320_draw(one_pixel(at.x, at.y, 15).data());
            next_frames();
            const panels::BackImage image = panels::back_image();
            for (int y = 0; y < 80; ++y) {
                for (int x = 0; x < 160; ++x) {
                    const bool lit = image.gray[y * 160 + x] != 0;
                    ASSERT_EQ(lit, x == at.x && y == at.y)
                        << "drawn " << at.x << "," << at.y << ", seen at " << x << "," << y;
                }
            }
        }
        // The gray table gives level 1 no light; from there each level is brighter than the one
        // below, and a higher contrast brightens every level.
        std::array<uint8_t, 16> at_0x27{};
        for (uint8_t level = 1; level < 16; ++level) {
            ssd1320_draw(one_pixel(10, 10, level).data());
            next_frames();
            at_0x27[level] = panels::back_image().gray[10 * 160 + 10];
            if (level == 1) {
                EXPECT_EQ(at_0x27[level], 0);
            } else {
                EXPECT_GT(at_0x27[level], at_0x27[level - 1]) << int(level);
            }
        }
        ssd1320_set_contrast(0xFF);
        next_frames();
        EXPECT_EQ(hostoled::controller().contrast, 0xFF);
        EXPECT_GT(panels::back_image().gray[10 * 160 + 10], at_0x27[15]);
        EXPECT_EQ(panels::back_image().gray[10 * 160 + 10], 255);
    });
}

TEST_F(Ssd1320, SleepDarkensThePanelAndWakingShowsTheSameMemory) {
    run([&] {
        ssd1320_init();
        ssd1320_draw(one_pixel(5, 5, 15).data());
        next_frames();
        const panels::BackImage lit = panels::back_image();
        ssd1320_sleep_mode(true);
        next_frames();
        EXPECT_FALSE(hostoled::controller().display_on);
        EXPECT_EQ(panels::back_image().gray, panels::BackImage{}.gray);
        ssd1320_sleep_mode(false);
        next_frames();
        EXPECT_EQ(panels::back_image().gray, lit.gray);
    });
}

TEST_F(Ssd1320, TablePausesAndEnds) {
    run([&] {
        // Display on, a 20 ms pause, contrast; nothing after the end marker is sent.
        const uint8_t table[] = {0, 0xAF, 254, 20, 1, 0x81, 0x42, 255, 0, 0xAE};
        ssd1320_init();
        hostoled::clear_command_log();
        const uint32_t start = tamo_get_tick();
        ssd1320_send_init_sequence(table, sizeof(table));
        EXPECT_GE(tamo_get_tick() - start, 20u);
        EXPECT_EQ(hostoled::command_log(), (std::vector<uint8_t>{0xAF, 0x81, 0x42}));
    });
}

TEST_F(Ssd1320, FrameSyncRisesOncePerFrame) {
    run([&] {
        ssd1320_init();
        static uint32_t edges;
        edges = 0;
        tamo_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
        tamo_hal_gpio_add_int_callback(
            &gpio_back_display_fr, [](void*) { ++edges; }, nullptr);
        // 120 frames a second with the firmware's clock setting.
        EXPECT_EQ(hostoled::frame_period_us(), 8334u);
        tamo_delay_ms(1000);
        tamo_hal_gpio_remove_int_callback(&gpio_back_display_fr);
        EXPECT_GE(edges, 119u);
        EXPECT_LE(edges, 121u);
    });
}

class Ssd1320DeathTest : public Ssd1320 {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Ssd1320::SetUp();
    }
};

TEST_F(Ssd1320DeathTest, MisuseStopsTheSystem) {
    const uint8_t too_long[] = {16, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_DEATH(run([&] { ssd1320_send_init_sequence(too_long, sizeof(too_long)); }), "");
    const uint8_t unterminated[] = {0, 0xAF};
    EXPECT_DEATH(run([&] { ssd1320_send_init_sequence(unterminated, sizeof(unterminated)); }), "");
    const uint8_t byte = 0;
    // A transfer without holding the bus, an empty one, a release by a handle that is not current.
    EXPECT_DEATH(
        run([&] { tamo_hal_spi_bus_tx(&tamo_hal_spi_bus_handle_back_display, &byte, 1, 100); }),
        "");
    EXPECT_DEATH(run([&] {
                     tamo_hal_spi_acquire(&tamo_hal_spi_bus_handle_back_display);
                     tamo_hal_spi_bus_tx(&tamo_hal_spi_bus_handle_back_display, &byte, 0, 100);
                 }),
                 "");
    EXPECT_DEATH(run([&] { tamo_hal_spi_release(&tamo_hal_spi_bus_handle_back_display); }), "");
}

TEST_F(Ssd1320, ASecondAcquireWaitsForTheRelease) {
    run([&] {
        static std::vector<int> order;
        order.clear();
        tamo_hal_spi_acquire(&tamo_hal_spi_bus_handle_back_display);
        TamoThread* other = tamo_thread_alloc_ex(
            "Other", 4096,
            [](void*) -> int32_t {
                tamo_hal_spi_acquire(&tamo_hal_spi_bus_handle_back_display);
                order.push_back(2);
                tamo_hal_spi_release(&tamo_hal_spi_bus_handle_back_display);
                return 0;
            },
            nullptr);
        tamo_thread_start(other);
        tamo_delay_ms(10);
        order.push_back(1);
        tamo_hal_spi_release(&tamo_hal_spi_bus_handle_back_display);
        tamo_thread_join(other);
        tamo_thread_free(other);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    });
}

}  // namespace
