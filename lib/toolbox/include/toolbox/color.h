// 24-bit colour in the byte order of the graphics library and the front frame buffer. Any thread.
#pragma once

#include <cstdint>

struct Color {
    uint8_t b;
    uint8_t g;
    uint8_t r;
};

// Unpacks 0xRRGGBB; `hex` must be below 0x1000000 (fatal check).
Color color_hex_to_rgb(uint32_t hex);
