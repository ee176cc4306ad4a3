/*
 * Splits a 24-bit 0xRRGGBB value into a Color; larger values fail a fatal check.
 */
#include "toolbox/color.h"

#include "tamo.h"

Color color_hex_to_rgb(uint32_t hex) {
    tamo_check(hex < 0x1000000u);
    return Color{
        .b = static_cast<uint8_t>(hex),
        .g = static_cast<uint8_t>(hex >> 8),
        .r = static_cast<uint8_t>(hex >> 16),
    };
}
