// The LED driver and scan engine on the board models: the word stream's layout, and frames
// decoded by the panel model (the nine chips and the line decoders) into what a person sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front_display/front_display.h"
#include "hal/tamo_hal_front_display.h"
#include "host_front_display.h"
#include "host_gpdma.h"
#include "led_driver.h"
#include "panel_expect.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// Builds the gamma table for `brightness` and the pixel order the driver uses, then encodes one
// full stream the way the driver would.
std::vector<uint8_t> encode(const std::vector<uint8_t>& frame, uint8_t brightness) {
    std::vector<uint16_t> gamma(256), index(kLedPixels);
    led_driver_build_gamma(gamma.data(), brightness);
    led_driver_build_index(index.data());
    std::vector<uint8_t> stream(kLedStreamBytes);
    led_driver_encode_frame(stream.data(), frame.data(), gamma.data(), index.data());
    return stream;
}

// The 12 bytes (three words) of stream position `position`.
std::vector<uint8_t> words_at(const std::vector<uint8_t>& stream, size_t position) {
    // Each position holds three 4-byte words, so position p spans bytes 12p to 12p+11.
    return {stream.begin() + static_cast<long>(position * 12),
            stream.begin() + static_cast<long>(position * 12 + 12)};
}

TEST(LedDriverEncoding, BlackFrameIsZeroExceptOneDataLatchPerTransfer) {
    const std::vector<uint8_t> stream = encode(std::vector<uint8_t>(kLedFrameBytes), 100);
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(stream[i], i % 36 == 35 ? 0x02 : 0x00) << "byte " << i;
}

TEST(LedDriverEncoding, PixelsLandInTheirTransferAndPosition) {
    struct Case {
        int x, y;
        size_t position;  // 3 x transfer + place in shifting order
    };
    // (0, 15): scan line 0, channel 0, third; (71, 0): scan line 23, channel 8, first.
    for (const Case c :
         {Case{0, 15, 2}, Case{71, 0, 3 * 376}, Case{30, 3, 3 * (6 * 16 + 11) + 1}}) {
        std::vector<uint8_t> frame(kLedFrameBytes);
        uint8_t* pixel = &frame[(c.y * 72 + c.x) * 3];
        pixel[0] = 255;  // blue: full word 0xFFFF
        pixel[2] = 1;    // red: below the first grayscale step at this brightness
        const std::vector<uint8_t> stream = encode(frame, 100);
        std::vector<uint8_t> want = {0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0};
        // Only the last position of a transfer carries the 0x02 byte. For example, (0, 15) at
        // position 2 gets it, while (71, 0) at position 1128 does not.
        if (c.position % 3 == 2) want[11] |= 0x02;
        EXPECT_EQ(words_at(stream, c.position), want) << c.x << "," << c.y;
        size_t lit = 0;
        for (size_t i = 0; i < stream.size(); ++i)
            lit += (stream[i] & 0x55) != 0;
        EXPECT_EQ(lit, 4u) << "only the one pixel's blue word carries data";
    }
}

TEST(LedDriverEncoding, GammaTableFollowsBrightness) {
    std::vector<uint16_t> lut(256);
    led_driver_build_gamma(lut.data(), 0);
    EXPECT_TRUE(std::all_of(lut.begin(), lut.end(), [](uint16_t v) { return v == 0; }));
    led_driver_build_gamma(lut.data(), 100);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 65535);
    EXPECT_EQ(lut[128], 9146);  // 65535 x (128/255)^(1/0.35), in single precision
    std::vector<uint16_t> over(256);
    // Brightness above 100 gives the same table as 100.
    for (const uint8_t b : {101, 180, 254}) {
        led_driver_build_gamma(over.data(), b);
        EXPECT_EQ(over, lut) << int{b};
    }
    led_driver_build_gamma(lut.data(), 25);
    // 65535 x 25 / 100 = 16383.75 is stored as 16383.
    EXPECT_EQ(lut[255], 16383);
}

TEST(LedDriverEncoding, AutomaticBrightnessTable) {
    const uint8_t want[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100, 100};
    for (uint8_t level = 0; level < sizeof(want); ++level)
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(level), want[level]) << int{level};
    EXPECT_EQ(front_display_light_sensor_level_to_brightness(255), 100);
    EXPECT_EQ(front_display_get_brightness(40, 10), 40);
    // A fixed setting ignores the level. In automatic mode, level 3 maps to 31 as in the table
    // above.
    EXPECT_EQ(front_display_get_brightness(kFrontDisplayBrightnessAuto, 3), 31);
}

// The driver and scan engine started as the service starts them, on the board models.
class LedPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostgpdma::reset();
        hostfront::reset_board();
    }

    // The supply is switched on before the scan engine and driver are set up, and the callback is
    // registered before the driver starts. The 5 ms wait lets the start-up frames go out in
    // virtual time.
    static void start_panel(uint8_t brightness) {
        tamo_hal_display_power_pin_init();
        tamo_hal_display_power_enable();
        front_display_scan_init();
        front_display_driver_init(brightness);
        front_display_driver_set_update_callback(
            [](void* context) { ++*static_cast<int*>(context); }, &loads);
        front_display_scan_start();
        front_display_driver_start();
        tamo_delay_ms(5);
    }

    // Static so the static `start_panel` can pass its address. Each test sets it to 0 itself,
    // since it keeps its value across tests.
    static int loads;
};

int LedPanelTest::loads = 0;

TEST_F(LedPanelTest, StartConfiguresTheChipsAndShowsBlack) {
    sim::run([] {
        loads = 0;
        start_panel(100);
        // Eleven black frames, ten with the frame-start command; none reported as a load.
        EXPECT_EQ(hostfront::frame_start_commands(), 10u);
        EXPECT_EQ(hostfront::chain_bytes(), 5 * 40u + 10u + 11 * kLedStreamBytes);
        EXPECT_EQ(loads, 0);
        const uint16_t want[4][3] = {{0x1730, 0x1730, 0x1730},
                                     {0x7FFF, 0x73FF, 0x5FFF},
                                     {0x41F7, 0x41F7, 0x41F7},
                                     {0x4001, 0x4001, 0x4001}};
        for (unsigned reg = 1; reg <= 4; ++reg) {
            // Each expected row holds one value per colour group, picked by `chip % 3`.
            for (unsigned chip = 0; chip < 9; ++chip)  // chips 0, 3, 6 red; 1, 4, 7 green
                EXPECT_EQ(hostfront::chip_register(chip, reg), want[reg - 1][chip % 3])
                    << "chip " << chip << " register " << reg;
        }
        tamo_delay_ms(2);
        EXPECT_EQ(panels::front_image().rgb, panels::FrontImage{}.rgb);
        return 0;
    });
}

TEST_F(LedPanelTest, FramesDecodeToTheImageAPersonSees) {
    sim::run([] {
        loads = 0;
        start_panel(100);
        const std::vector<uint8_t> frame = paneltest::position_frame();
        front_display_driver_send_frame(frame.data());
        tamo_delay_ms(5);
        // One sent frame makes exactly one load callback. The three sends in this test give 3.
        EXPECT_EQ(loads, 1);
        const panels::FrontImage want = paneltest::expected_image(frame, 100);
        const panels::FrontImage got = panels::front_image();
        EXPECT_EQ(got.rgb, want.rgb) << paneltest::first_difference(got, want);

        // Goldens: white at full brightness is full light; mid grey follows the 0.35 gamma; at
        // 25 % full white gives a quarter.
        std::vector<uint8_t> grey(kLedFrameBytes);
        for (size_t i = 0; i < 3; ++i) {
            grey[i] = 255;                       // (0, 0) white
            grey[(15 * 72 + 71) * 3 + i] = 128;  // (71, 15) mid grey
        }
        front_display_driver_send_frame(grey.data());
        tamo_delay_ms(5);
        const panels::FrontImage full = panels::front_image();
        EXPECT_EQ(full.rgb[0], 255);
        // Green of (71, 15): 9146 / 65535 x 255 is about 35.6, shown as 36.
        EXPECT_EQ(full.rgb[(15 * 72 + 71) * 3 + 1], 36);  // 9146 / 65535 of full light
        front_display_driver_set_brightness(25);
        front_display_driver_send_frame(grey.data());
        tamo_delay_ms(5);
        // Red of (0, 0) at brightness 25: 16383 / 65535 x 255 is about 63.75, shown as 64.
        EXPECT_EQ(panels::front_image().rgb[2], 64);  // 16383 / 65535
        EXPECT_EQ(loads, 3);
        return 0;
    });
}

TEST_F(LedPanelTest, SupplyOffDarkensAndForgetsTheChips) {
    sim::run([] {
        start_panel(100);
        std::vector<uint8_t> white(kLedFrameBytes, 255);
        front_display_driver_send_frame(white.data());
        tamo_delay_ms(5);
        EXPECT_EQ(panels::front_image().rgb[0], 255);
        tamo_hal_display_power_disable();
        tamo_delay_ms(2);
        EXPECT_EQ(panels::front_image().rgb, panels::FrontImage{}.rgb);
        tamo_hal_display_power_enable();
        // Right after the supply returns, register 1 of chip 0 reads 0, because nothing has
        // written the chips again.
        EXPECT_EQ(hostfront::chip_register(0, 1), 0);
        return 0;
    });
}

// The chips on their own: configuration writes count only straight after the pre-activation
// command, and a latch-enable run is one command only within one transfer (the lines fall idle
// between transfers).
TEST_F(LedPanelTest, ChipsTakeConfigurationOnlyAfterPreactivation) {
    sim::run([] {
        tamo_hal_display_power_pin_init();
        tamo_hal_display_power_enable();
        tamo_hal_octospi1_clock_and_pins_init();
        TamoHalOctospiConfig config{};
        config.memory_type = TamoHalOctospiMemoryTypeStandard;
        config.clock_prescaler = 7;
        config.data_length = 0xFFFFFFFF;
        config.data_lines = 2;
        config.dma_requests = true;
        tamo_hal_octospi1_configure(&config);
        uint8_t channel = 0;
        EXPECT_TRUE(tamo_hal_dma_allocate_gpdma_channel(&channel));
        // Sends `bytes` as one DMA block to the OCTOSPI and waits 1 ms so the block completes in
        // virtual time. Each call is one transfer, after which the lines fall idle.
        const auto transfer = [channel](const std::vector<uint8_t>& bytes) {
            TamoHalGpdmaTransfer t{};
            t.source = bytes.data();
            t.source_increment = true;
            t.source_width_bytes = t.destination_width_bytes = 1;
            t.source_burst = t.destination_burst = 1;
            t.request = TamoHalGpdmaRequestOctospi1;
            t.block_bytes = static_cast<uint32_t>(bytes.size());
            t.block_request = true;
            tamo_hal_gpdma_reset(channel);
            tamo_hal_gpdma_configure(channel, &t);
            tamo_hal_gpdma_enable(channel);
            tamo_delay_ms(1);
        };
        std::vector<uint8_t> write(kLedRegisterWriteBytes);
        led_driver_encode_register_write(write.data(), LedDriverCmdWriteCfg2, 0x1234, 0x5678,
                                         0x9ABC);
        // Skipping the first 4 bytes drops the pre-activation word, so chip register 2 stays 0.
        transfer({write.begin() + 4, write.end()});  // without the pre-activation word
        EXPECT_EQ(hostfront::chip_register(0, 2), 0);
        for (const uint8_t byte : write)  // one byte per transfer cuts the pre-activation
            tamo_hal_octospi1_write_byte(byte);
        EXPECT_EQ(hostfront::chip_register(0, 2), 0);
        // Sent whole in one transfer, the write reaches all nine chips, and the three values are
        // spread by `chip % 3`.
        transfer(write);
        for (unsigned chip = 0; chip < 9; ++chip) {
            const uint16_t want[] = {0x1234, 0x5678, 0x9ABC};
            EXPECT_EQ(hostfront::chip_register(chip, 2), want[chip % 3]) << "chip " << chip;
        }
        // The DMA channel and the OCTOSPI are released before the run ends.
        tamo_hal_dma_free_gpdma_channel(channel);
        tamo_hal_octospi1_deinit();
        return 0;
    });
}

}  // namespace
