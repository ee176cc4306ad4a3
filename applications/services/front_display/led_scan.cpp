// The scan engine: the scan timer paces one decoder byte per scan line through SPI2 from a
// circular DMA, starts a grayscale-clock burst per line and marks the frame-start point.
#include <cstring>

#include "hal/tamo_hal_front_display.h"
#include "led_driver.h"
#include "tamo.h"

FrontDisplayScan led_scan;

namespace {

constexpr uint8_t kDecodersOff = 0x20;
// Bits 2..4: line address; bits 0, 1, 6: which decoder. The byte sent in one period selects the
// line of the next.
constexpr uint8_t kScanOrder[kLedScanLines] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

uint8_t scan_channel() {
    return static_cast<uint8_t>(led_scan.dma_channel);
}

// End of a pass over the scan lines (interrupt): the frame starts at the next compare point.
void scan_dma_isr(void*) {
    if (!(tamo_hal_gpdma_get_flags(scan_channel()) & TamoHalGpdmaFlagTransferComplete)) return;
    tamo_hal_gpdma_enable_interrupts(scan_channel(), 0);
    tamo_hal_timer_clear_flags(TamoHalTimerScan, TamoHalTimerFlagCompare1);
    tamo_hal_timer_enable_interrupts(TamoHalTimerScan, TamoHalTimerFlagCompare1);
}

// Scan timer compare 1, tick 170 of the first period of a pass (interrupt).
void scan_timer_isr(void*) {
    if (!(tamo_hal_timer_get_flags(TamoHalTimerScan) & TamoHalTimerFlagCompare1)) return;
    tamo_hal_timer_clear_flags(TamoHalTimerScan, TamoHalTimerFlagCompare1);
    front_display_driver_frame_start_isr();
    tamo_hal_timer_enable_interrupts(TamoHalTimerScan, 0);
}

void scan_timer_init() {
    TamoHalTimerConfig config{};
    config.prescaler = 15;     // 10 MHz ticks
    config.auto_reload = 179;  // 18 us per scan line
    config.auto_reload_preload = true;
    config.trigger_output = TamoHalTimerTriggerOutputUpdate;
    // Channel 1: the frame-start point, no pin.
    config.channels[0] = {TamoHalTimerOutputToggle, 170, false, false, true, false, false};
    // Channel 2: the decoders' latch, rising at tick 176 until the period ends.
    config.channels[1] = {TamoHalTimerOutputPwm1, 176, false, true, true, false, false};
    config.main_output = true;
    tamo_hal_timer_init(TamoHalTimerScan, &config);
    tamo_hal_timer_set_isr(TamoHalTimerScan, scan_timer_isr, nullptr);
}

void grayscale_clock_init() {
    TamoHalTimerConfig config{};
    config.prescaler = 9;  // 16 MHz ticks
    config.auto_reload = 1;
    config.repetition = 137;  // a burst of 138 periods at 8 MHz per scan line
    config.one_pulse = true;
    config.slave_mode = TamoHalTimerSlaveTrigger;
    config.trigger_input = 4;  // the scan timer's trigger output
    config.channels[3] = {TamoHalTimerOutputPwm1, 1, true, false, false, true, true};
    config.main_output = true;
    tamo_hal_timer_init(TamoHalTimerGrayscaleClock, &config);
    tamo_hal_timer_start(TamoHalTimerGrayscaleClock);  // waits for its trigger
}

void shift_register_init() {
    const TamoHalSpiConfig config{
        .baud_divider = 8,  // 20 MHz
        .frame_bits = 8,
        .master = true,
        .transmit_only = true,
        .clock_mode = 0,
        .lsb_first = false,
        .software_slave_select = true,
        .transmit_dma = true,
    };
    tamo_hal_spi2_init(&config);
    tamo_hal_spi2_write(kDecodersOff);
}

void scan_dma_init() {
    uint8_t channel = 0;
    tamo_check(tamo_hal_dma_allocate_gpdma_channel(&channel));
    led_scan.dma_channel = channel;
    led_scan.dma_link_node = led_scan.scan_order_table;
    const TamoHalGpdmaTransfer transfer{
        .source = led_scan.scan_order_table,
        .source_increment = true,
        .source_width_bytes = 1,
        .source_burst = 1,
        .request = TamoHalGpdmaRequestSpi2Tx,
        .destination_width_bytes = 1,
        .destination_burst = 1,
        .priority = TamoHalGpdmaPriorityHigh,
        .block_bytes = kLedScanLines,
        .reload_source = &led_scan.dma_link_node,
        .block_request = false,
        .trigger_mode = TamoHalGpdmaTriggerBurstOnRisingEdge,
        .trigger_input = kTamoHalGpdmaTriggerScanTimer,
    };
    tamo_hal_gpdma_enable_interrupts(channel, 0);
    tamo_hal_gpdma_set_isr(channel, scan_dma_isr, nullptr);
    tamo_hal_gpdma_configure(channel, &transfer);
    tamo_hal_gpdma_enable(channel);
}

}  // namespace

void front_display_scan_init() {
    std::memset(&led_scan, 0, sizeof(led_scan));
    std::memset(led_scan.scan_order_table, kDecodersOff, sizeof(led_scan.scan_order_table));
    scan_timer_init();
    grayscale_clock_init();
    shift_register_init();
    scan_dma_init();
}

void front_display_scan_deinit() {
    tamo_hal_dma_free_gpdma_channel(scan_channel());
    tamo_hal_spi2_deinit();
    tamo_hal_timer_deinit(TamoHalTimerGrayscaleClock);
    tamo_hal_timer_deinit(TamoHalTimerScan);
}

void front_display_scan_start() {
    tamo_hal_timer_start(TamoHalTimerScan);
}

void front_display_scan_output_enable(bool enable) {
    if (enable) {
        std::memcpy(led_scan.scan_order_table, kScanOrder, sizeof(kScanOrder));
    } else {
        std::memset(led_scan.scan_order_table, kDecodersOff, sizeof(led_scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable() {
    tamo_hal_gpdma_clear_flags(scan_channel(), TamoHalGpdmaFlagTransferComplete);
    tamo_hal_gpdma_enable_interrupts(scan_channel(), TamoHalGpdmaFlagTransferComplete);
}
