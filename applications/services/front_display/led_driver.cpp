// The LED driver: word stream encoding, chip set-up and the frame hand-over in step with the scan.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "hal/tamo_hal_front_display.h"
#include "led_driver.h"
#include "tamo.h"

FrontDisplayDriver led_driver;

namespace {

constexpr size_t kWordBytes = 4;
constexpr size_t kWidth = 72;
constexpr float kGamma = 0.35f;
constexpr uint8_t kVsyncByte = 0xA8;  // latch enable high for the first three of four cycles
constexpr uint32_t kRefreshesBeforeOutput = 10;
constexpr uint32_t kVsyncFrames = 10;
constexpr uint32_t kRegisterWriteTimeoutMs = 10;
constexpr uint32_t kStartMaxWaits = 200;  // a second for eleven frames of 3.3 ms

// Nibble -> its four bits on the data positions 6, 4, 2, 0 of a byte.
constexpr uint8_t kSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

// Data bit 15 first; latch enable high on the last `latch_cycles` of the 16 cycles.
void encode_word(uint8_t* out, uint16_t data, unsigned latch_cycles) {
    for (unsigned k = 0; k < kWordBytes; ++k)
        out[k] = kSpread[(data >> (12 - 4 * k)) & 0xF];
    for (unsigned cycle = 16 - latch_cycles; cycle < 16; ++cycle)
        out[cycle / 4] |= static_cast<uint8_t>(0x80 >> (2 * (cycle % 4)));
}

void wait_transfer_complete(uint8_t channel) {
    for (uint32_t waited = 0;
         !(tamo_hal_gpdma_get_flags(channel) & TamoHalGpdmaFlagTransferComplete); ++waited) {
        tamo_check(waited < kRegisterWriteTimeoutMs);
        tamo_delay_ms(1);
    }
}

// One block from spi_buf to the octal SPI's data register; the channel is left disabled.
void load_channel(uint32_t bytes) {
    const auto channel = static_cast<uint8_t>(led_driver.dma_channel);
    const TamoHalGpdmaTransfer transfer{
        .source = led_driver.spi_buf,
        .source_increment = true,
        .source_width_bytes = 1,
        .source_burst = 64,
        .request = TamoHalGpdmaRequestOctospi1,
        .destination_width_bytes = 1,
        .destination_burst = 64,
        .priority = TamoHalGpdmaPriorityHigh,
        .block_bytes = bytes,
        .reload_source = nullptr,
        .block_request = true,
        .trigger_mode = TamoHalGpdmaTriggerNone,
        .trigger_input = 0,
    };
    tamo_hal_gpdma_reset(channel);
    tamo_hal_gpdma_configure(channel, &transfer);
}

void write_register(LedDriverCommand command, uint16_t red, uint16_t green, uint16_t blue) {
    const auto channel = static_cast<uint8_t>(led_driver.dma_channel);
    led_driver_encode_register_write(led_driver.spi_buf, command, red, green, blue);
    tamo_hal_gpdma_clear_flags(channel, TamoHalGpdmaFlagTransferComplete);
    load_channel(kLedRegisterWriteBytes);
    tamo_hal_gpdma_enable(channel);
    wait_transfer_complete(channel);
}

void octospi_init() {
    tamo_hal_octospi1_clock_and_pins_init();
    const TamoHalOctospiConfig config{
        .memory_type = TamoHalOctospiMemoryTypeStandard,
        .device_size = 31,
        .clock_prescaler = 7,  // 160 MHz / 8: a 20 MHz chain clock
        .chip_select_high_cycles = 0,
        .data_length = 0xFFFFFFFF,  // transfers end with the DMA
        .instruction_lines = 0,
        .address_lines = 0,
        .alternate_lines = 0,
        .dummy_cycles = 0,
        .data_lines = 2,
        .dma_requests = true,
    };
    tamo_hal_octospi1_configure(&config);
}

// Frame DMA transfer complete (interrupt): the first ten transfers after a start only count,
// the eleventh turns the decoders on, later ones report the frame as shown.
void frame_dma_isr(void*) {
    const auto channel = static_cast<uint8_t>(led_driver.dma_channel);
    if (!(tamo_hal_gpdma_get_flags(channel) & TamoHalGpdmaFlagTransferComplete)) return;
    tamo_hal_gpdma_enable_interrupts(channel, 0);
    std::atomic_ref refreshes(led_driver.refresh_count);
    const uint32_t count = refreshes.load();
    if (count < kRefreshesBeforeOutput) {
        refreshes.store(count + 1);
    } else if (count == kRefreshesBeforeOutput) {
        front_display_scan_output_enable(true);
        refreshes.store(count + 1);
    } else if (led_driver.load_done_callback) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

// Steps before the frame-start point: the channel reloaded, not enabled; the scan armed.
void hand_over() {
    const auto channel = static_cast<uint8_t>(led_driver.dma_channel);
    tamo_hal_gpdma_clear_flags(channel, TamoHalGpdmaFlagTransferComplete);
    tamo_hal_gpdma_enable_interrupts(channel, TamoHalGpdmaFlagTransferComplete);
    load_channel(kLedStreamBytes);
    front_display_scan_data_sync_enable();
}

}  // namespace

void led_driver_build_gamma(uint16_t* gamma_lut, uint8_t brightness) {
    const uint32_t scale = std::min<uint32_t>(brightness, 100) * 65535u / 100u;
    for (unsigned i = 0; i < 256; ++i) {
        const float level = std::pow(static_cast<float>(i) / 255.0f, 1.0f / kGamma);
        gamma_lut[i] = static_cast<uint16_t>(static_cast<float>(scale) * level);
    }
}

void led_driver_build_index(uint16_t* index_lut) {
    for (unsigned t = 0; t < kLedTransfers; ++t) {
        const unsigned line = t / 16;
        const unsigned channel = t % 16;
        const unsigned row = channel < 8 ? 15 - channel : channel - 8;
        // In shifting order: the farthest chips (columns 48..71) first.
        index_lut[3 * t] = static_cast<uint16_t>(row * kWidth + 48 + line);
        index_lut[3 * t + 1] = static_cast<uint16_t>(row * kWidth + 24 + line);
        index_lut[3 * t + 2] = static_cast<uint16_t>(row * kWidth + line);
    }
}

void led_driver_encode_frame(uint8_t* stream, const uint8_t* frame, const uint16_t* gamma_lut,
                             const uint16_t* index_lut) {
    for (size_t position = 0; position < kLedPixels; ++position) {
        const uint8_t* pixel = frame + index_lut[position] * 3;
        uint8_t* out = stream + position * 3 * kWordBytes;
        if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
            std::memset(out, 0, 3 * kWordBytes);
        } else {
            for (unsigned c = 0; c < 3; ++c)
                encode_word(out + c * kWordBytes, gamma_lut[pixel[c]], 0);
        }
    }
    // Every transfer's last word latches the nine words into the chips.
    for (size_t t = 0; t < kLedTransfers; ++t)
        stream[t * kLedTransferBytes + kLedTransferBytes - 1] |= 0x02;
}

void led_driver_encode_register_write(uint8_t* out, LedDriverCommand command, uint16_t red,
                                      uint16_t green, uint16_t blue) {
    encode_word(out, 0, LedDriverCmdPreactive);
    // Each group of three chips takes blue first: its last (nearest) chip drives red.
    for (unsigned group = 0; group < 3; ++group) {
        uint8_t* words = out + kWordBytes * (1 + 3 * group);
        const bool last = group == 2;
        encode_word(words, blue, 0);
        encode_word(words + kWordBytes, green, 0);
        encode_word(words + 2 * kWordBytes, red, last ? command : 0);
    }
}

void front_display_driver_init(uint8_t brightness) {
    std::memset(&led_driver, 0, sizeof(led_driver));
    led_driver_build_index(led_driver.index_lut);
    led_driver_build_gamma(led_driver.gamma_lut, brightness);
    octospi_init();

    uint8_t channel = 0;
    tamo_check(tamo_hal_dma_allocate_gpdma_channel(&channel));
    led_driver.dma_channel = channel;
    tamo_hal_gpdma_enable_interrupts(channel, 0);
    tamo_hal_gpdma_set_isr(channel, frame_dma_isr, nullptr);

    // Red, green and blue chips: 24 scan lines with data mapping; full gain with per-colour
    // blanking; the grayscale set-up; mapping and PWM add-on; then outputs on.
    write_register(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730);
    write_register(LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    write_register(LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7);
    write_register(LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001);
    write_register(LedDriverCmdEnOp, 0, 0, 0);
}

void front_display_driver_deinit() {
    tamo_hal_dma_free_gpdma_channel(static_cast<uint8_t>(led_driver.dma_channel));
    tamo_hal_octospi1_deinit();
}

void front_display_driver_start() {
    static constexpr uint8_t kBlack[kLedFrameBytes] = {};
    led_driver_encode_frame(led_driver.spi_buf, kBlack, led_driver.gamma_lut, led_driver.index_lut);
    // Each 5 ms wait outlasts a transfer; a frame still on its way after it (a late clock) gets
    // more waits, so that a running channel is never reloaded.
    std::atomic_ref refreshes(led_driver.refresh_count);
    uint32_t handed_over = 0;
    for (uint32_t waits = 0; refreshes.load() < kRefreshesBeforeOutput; ++waits) {
        tamo_check(waits < kStartMaxWaits);
        tamo_delay_ms(5);
        if (refreshes.load() < handed_over) continue;
        hand_over();
        ++handed_over;
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    tamo_check(frame);
    led_driver_encode_frame(led_driver.spi_buf, frame, led_driver.gamma_lut, led_driver.index_lut);
    hand_over();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    led_driver_build_gamma(led_driver.gamma_lut, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_frame_start_isr() {
    std::atomic_ref vsyncs(led_driver.vsync_count);
    if (vsyncs.load() < kVsyncFrames) {
        tamo_hal_octospi1_write_byte(kVsyncByte);
        vsyncs.store(vsyncs.load() + 1);
    }
    tamo_hal_gpdma_enable(static_cast<uint8_t>(led_driver.dma_channel));
}
