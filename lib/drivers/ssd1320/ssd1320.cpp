/*
 * Drives the SSD1320 back display by sending command bytes (DC low) and display-memory bytes (DC
 * high) through the back display's SPI handle. Every transfer goes through send, which sets DC,
 * then acquires the bus, transmits and releases it. The set-up table is read by
 * ssd1320_send_init_sequence. clear and draw both set the frame window before streaming pixel
 * data, so each starts writing at the window's origin.
 */
#include "ssd1320.h"

#include <array>

#include "hal/tamo_hal_spi.h"
#include "tamo.h"

namespace {

constexpr const char* TAG = "Ssd1320";
constexpr uint32_t kTimeoutMs = 100;
// clear sends 6400 / 32 = 200 transfers from one 32-byte zero buffer, and each transfer takes and
// gives back the bus.
constexpr size_t kClearChunk = 32;
constexpr uint8_t kTablePause = 254;
constexpr uint8_t kTableEnd = 255;
// An entry sends L + 1 bytes, so 15 allows 16 bytes. The gray-table entry uses that limit: 0xBE
// followed by 15 levels.
constexpr uint8_t kMaxEntryLength = 15;

// Columns 0..79 (two pixels each) and rows from 0: the window one frame fills.
constexpr uint8_t kFrameWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr uint8_t kSetContrast = 0x81;

void send(bool data, const uint8_t* bytes, size_t size) {
    // DC is written before acquire lowers CS, so it is already valid when the controller is
    // selected. A failed transfer is only logged, never retried.
    tamo_hal_gpio_write(&gpio_back_display_dc, data);
    tamo_hal_spi_acquire(&tamo_hal_spi_bus_handle_back_display);
    const bool sent =
        tamo_hal_spi_bus_tx(&tamo_hal_spi_bus_handle_back_display, bytes, size, kTimeoutMs);
    tamo_hal_spi_release(&tamo_hal_spi_bus_handle_back_display);
    if (!sent) TAMO_LOG_E(TAG, "Transfer of %zu bytes failed", size);
}

void command(const uint8_t* bytes, size_t size) {
    send(false, bytes, size);
}

}  // namespace

// clang-format off
const uint8_t display_init_table_ssd1320[66] = {
    0, 0xAE,                    // display off
    1, 0xD5, 0x22,              // clock: divide ratio 3
    1, 0xA8, 0x4F,              // 80 lines
    1, 0xD3, 0x78,              // display offset 120: the panel's lines
    1, 0xA2, 0x00,              // start line 0
    0, 0xA1,                    // column remap
    0, 0xC0,                    // common lines scanned upwards
    1, 0xDA, 0x32,              // common pins configuration
    1, 0x81, 0x27,              // contrast
    1, 0xBC, 0x10,              // pre-charge voltage
    1, 0xD9, 0x42,              // pre-charge period
    1, 0xDB, 0x30,              // common deselect voltage
    1, 0xAD, 0x10,              // current reference
    3, 0xD8, 0xD5, 0xF0, 0x21,  // panel drive setting
    15, 0xBE,                   // the 15-step gray table
        0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,
    1, 0x20, 0x00,              // horizontal addressing
    0, 0xA4,                    // show the display memory
    0, 0xA6,                    // normal (not inverted)
    kTableEnd,
};
// clang-format on

void ssd1320_init() {
    // The supply is driven low before the pin becomes an output. The table and the clear are then
    // sent while the panel supply is still off.
    tamo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    tamo_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    tamo_hal_gpio_write(&gpio_back_display_dc, true);
    tamo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    tamo_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    tamo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    tamo_delay_ms(5);
    ssd1320_sleep_mode(false);
    tamo_delay_ms(10);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t length) {
    tamo_check(table);
    size_t at = 0;
    for (;;) {
        tamo_check(at < length);
        const uint8_t entry = table[at];
        if (entry == kTableEnd) return;
        // Checked before table[at + 1] is read, both for a pause and for a command entry.
        tamo_check(at + 1 < length);
        if (entry == kTablePause) {
            tamo_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        tamo_check(entry <= kMaxEntryLength);
        const size_t count = entry + 1u;
        // Example: the entry "1, 0xD5, 0x22" at position 2 gives count 2, so this checks 5 <=
        // length, sends the two bytes, and moves at to 5.
        tamo_check(at + 1 + count <= length);
        command(table + at + 1, count);
        at += 1 + count;
    }
}

void ssd1320_clear() {
    static constexpr std::array<uint8_t, kClearChunk> kZeros{};
    command(kFrameWindow, sizeof(kFrameWindow));
    // The loop sends 0, 32, ... 6368, which is 200 chunks. Because 6400 is a multiple of 32, the
    // last chunk ends exactly at the frame size.
    for (size_t sent = 0; sent < kSsd1320FrameBytes; sent += kClearChunk) {
        send(true, kZeros.data(), kZeros.size());
    }
}

void ssd1320_draw(const uint8_t* buffer) {
    tamo_check(buffer);
    // Resending the window before every frame moves the write address back to the window start,
    // whatever the previous write left behind.
    command(kFrameWindow, sizeof(kFrameWindow));
    send(true, buffer, kSsd1320FrameBytes);
}

void ssd1320_set_contrast(uint8_t value) {
    const uint8_t bytes[] = {kSetContrast, value};
    command(bytes, sizeof(bytes));
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t byte = sleep ? kDisplayOff : kDisplayOn;
    command(&byte, 1);
}
