// The simulated front LED matrix, as tests and tuvobox-sim see it. The firmware reaches these
// models only through core/hal/tamo_hal_front_display.h and hal/tamo_hal_gpdma.h.
//
// The octal SPI clocks its bytes into a chain of nine driver chips at its configured rate (four
// clock cycles per byte: latch enable and data on two lines); the chips execute the commands the
// latch-enable pulse lengths encode (data latch, frame start, configuration writes with their
// pre-activation, output enable/disable) into their frame memory and registers. The scan timer,
// the grayscale clock, SPI2 and the circular scan DMA drive the three line decoders. The panel
// combines both into the 72 x 16 image a person sees (linear light, 0..255 per colour) and
// publishes it through panels::publish_front whenever it changes.
//
// Thread context: call these while the firmware is stopped, or from the simulated CPU.
#pragma once

#include <cstdint>

#include "panel_images.h"

namespace hostfront {

// What the panel shows right now (also what was last published).
panels::FrontImage current_image();
// A chip's configuration register 1..4 as the chain wrote it; chip 0 is the nearest to the
// microcontroller.
uint16_t chip_register(unsigned chip, unsigned reg);
// Bytes that reached the chain since the last reset_board, and frame-start commands among them.
uint64_t chain_bytes();
uint64_t frame_start_commands();
// The LED supply's level.
bool supply_on();

// A freshly powered board: peripherals back to reset, chips cleared, the panel dark.
void reset_board();

}  // namespace hostfront
