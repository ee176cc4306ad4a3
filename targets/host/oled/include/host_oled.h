// The simulated back display, as tests and tuvobox-sim see it: SPI1 and the SSD1320 OLED
// controller with its 160 x 80 panel. The firmware reaches it only through core/hal/tamo_hal_spi.h
// and the back display's pins.
//
// The peripheral shifts each byte out in 8 clocks at 8 MHz (the 16 MHz kernel clock divided by
// two at the prescaler field 0) in simulated time; the controller takes a byte only while chip
// select is low and the wire format is the one it reads (8-bit frames, most significant bit first,
// clock idling high, data taken at the second edge), and reads the data/command pin at the byte's
// last clock. It keeps its 160 x 160 x 4-bit display memory and settings, and the panel shows what
// a person would see (see panels::BackImage): dark while the display is off, its supply (PA0) is
// off, or the controller was never set up. The controller's frame-sync output (PC5) rises at the
// start of every frame; the image is published at that moment whenever it changed.
//
// Thread context: any host thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hostoled {

// The controller's settings, as the commands left them.
struct Controller {
    bool display_on = false;
    bool inverse = false;
    bool entire_on = false;     // A5: every pixel at the brightest level
    bool column_remap = false;  // A1
    bool com_reversed = false;  // C8
    uint8_t contrast = 0x7F;
    uint8_t start_line = 0;
    uint8_t display_offset = 0;
    uint8_t multiplex = 159;         // lines scanned minus one
    uint8_t clock_divide = 0;        // D5, low nibble: divide ratio minus one
    uint8_t addressing_mode = 0;     // 0 horizontal, 1 vertical
    std::array<uint8_t, 16> gray{};  // pulse width of each level; level 0 is always 0
};

Controller controller();
// The display memory: 160 rows of 80 bytes, two pixels per byte (even column in the low nibble).
std::vector<uint8_t> memory();
// Every byte received as a command (data/command low), in order, since the last clear.
std::vector<uint8_t> command_log();
void clear_command_log();
// Bytes the controller could not read: sent with a wire format it does not speak.
uint32_t unreadable_bytes();
// Frame-sync edges since the board was powered.
uint32_t frames();
// The frame period with the current clock and multiplex settings, in microseconds.
uint64_t frame_period_us();
// Whether the panel supply is on.
bool supply_on();

// Peripheral state, as the firmware left it.
bool spi_clock_enabled();
bool spi_enabled();

// A freshly powered board: controller at its reset values with random memory, panel dark and
// published as such, peripheral off, logs cleared, the frame clock started again. Only while the
// firmware is stopped, or before it first uses the bus.
void reset_board();

}  // namespace hostoled
