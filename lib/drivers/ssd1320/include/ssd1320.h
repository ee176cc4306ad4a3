// The SSD1320 OLED controller of the back display (160 x 80 pixels, 16 gray levels), on the back
// display's handle of the SPI bus. Commands go with the data/command pin low, display memory with
// it high; every transfer takes the bus, sends with a 100 ms time-out and gives the bus back.
//
// Thread context: threads only; one thread at a time (the back display service). Calls block
// while they send (a frame: 6400 bytes). A transfer that fails is logged and the call goes on;
// the next frame or setting is sent in full again.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of one packed frame: 160 x 80 pixels, two per byte (the even column in the low nibble).
inline constexpr size_t kSsd1320FrameBytes = 6400;

// The controller's set-up, in the table format of ssd1320_send_init_sequence.
extern const uint8_t display_init_table_ssd1320[66];

// Powers the panel up: supply off, pins set up, the set-up table, display memory cleared, supply
// on, display on. Blocks for about 20 ms.
void ssd1320_init();
// Sends a table of entries: a length byte L followed by L + 1 command bytes; L = 254 instead
// pauses for as many milliseconds as the next byte says; 255 ends the table. A length above 15,
// or a table that runs past `length` bytes, is misuse.
void ssd1320_send_init_sequence(const uint8_t* table, size_t length);
// Fills the display memory of the panel's 80 rows with level 0.
void ssd1320_clear();
// Sends a packed frame (kSsd1320FrameBytes bytes) to the display memory.
void ssd1320_draw(const uint8_t* buffer);
// Sets the segment current (contrast), 0..255.
void ssd1320_set_contrast(uint8_t value);
// Switches the display off (true) or on.
void ssd1320_sleep_mode(bool sleep);
