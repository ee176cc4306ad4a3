// The pixel formulas of the renderer, pinned against exact arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/color.h"

namespace {

using namespace gfx;

// round(n / 255) with exact rational arithmetic.
uint32_t exact_div255(uint32_t n) {
    // Adding half of 255 before dividing gives round half up: n = 127 gives 509 / 510 = 0, n = 128
    // gives 511 / 510 = 1.
    return (2 * n + 255) / 510;
}

TEST(GfxPixel, Div255RoundsToNearestOverTheWholeRange) {
    // Covers every product of two 8-bit values up to 255 * 255; ASSERT stops at the first mismatch
    // and prints the offending v.
    for (uint32_t v = 0; v <= 255u * 255u; ++v)
        ASSERT_EQ(div255(v), exact_div255(v)) << v;
}

// mix8 weights its first value by opa / 255 and its second by the rest; opa_mix multiplies two
// opacities and scales back to 0 to 255.
TEST(GfxPixel, MixEndsAndMiddle) {
    EXPECT_EQ(mix8(200, 100, 255), 200);
    EXPECT_EQ(mix8(200, 100, 0), 100);
    EXPECT_EQ(mix8(255, 0, 128), 128);  // 255 * 128 / 255
    EXPECT_EQ(mix8(0, 255, 128), 127);  // 255 * 127 / 255
    EXPECT_EQ(mix8(10, 20, 51), 18);    // (510 + 4080) / 255 = 18
    EXPECT_EQ(opa_mix(255, 77), 77);
    EXPECT_EQ(opa_mix(128, 128), 64);  // 16384 / 255 = 64.25
}

TEST(GfxPixel, LuminanceWeights) {
    // The weights 77, 150 and 29 add up to 256, so a grey maps to itself: 0xAA gives (256 * 170 +
    // 128) >> 8 = 170.
    EXPECT_EQ(luminance(kColorWhite), 255);
    EXPECT_EQ(luminance(kColorBlack), 0);
    EXPECT_EQ(luminance(color_hex(0xFF0000)), 77);   // (77 * 255 + 128) >> 8
    EXPECT_EQ(luminance(color_hex(0x00FF00)), 149);  // (150 * 255 + 128) >> 8
    // (29 * 255 + 128) >> 8 = 7523 >> 8 = 29.
    EXPECT_EQ(luminance(color_hex(0x0000FF)), 29);
    EXPECT_EQ(luminance(color_hex(0xAAAAAA)), 0xAA);
    EXPECT_EQ(luminance(color_hex(0x444444)), 0x44);
}

TEST(GfxPixel, DarkenIsMixWithBlack) {
    EXPECT_EQ(color_darken(color_hex(0xC86432), 0), color_hex(0xC86432));
    EXPECT_EQ(color_darken(color_hex(0xC86432), 255), kColorBlack);
    // Level 160 keeps 95/255 of each channel: 200 -> 75, 100 -> 37, 50 -> 19.
    EXPECT_EQ(color_darken(color_hex(0xC86432), 160), color_make(75, 37, 19));
}

TEST(GfxPixel, BlendModes) {
    struct Case {
        BlendMode mode;
        uint8_t fg, bg, opa, expected;
    };
    // Additive clamps fg + bg at 255, subtractive takes bg - fg clamped at 0, multiply is fg * bg
    // / 255 and difference is the absolute gap; the opacity then mixes that result with bg, as in
    // mix(255, 100, 128) = 178.
    const Case cases[] = {
        {BlendMode::Normal, 200, 50, 255, 200},
        {BlendMode::Normal, 200, 50, 0, 50},
        {BlendMode::Additive, 200, 100, 255, 255},
        {BlendMode::Additive, 20, 100, 255, 120},
        {BlendMode::Additive, 200, 100, 128, 178},  // mix(255, 100, 128)
        {BlendMode::Subtractive, 30, 100, 255, 70},
        {BlendMode::Subtractive, 130, 100, 255, 0},
        {BlendMode::Multiply, 128, 200, 255, 100},  // 25600 / 255 = 100.4
        {BlendMode::Multiply, 255, 77, 255, 77},
        {BlendMode::Difference, 30, 100, 255, 70},
        {BlendMode::Difference, 130, 100, 255, 30},
        {BlendMode::Difference, 130, 100, 51, 86},  // mix(30, 100, 51) = (1530 + 20400) / 255
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blend8(c.mode, c.fg, c.bg, c.opa), c.expected)
            << static_cast<int>(c.mode) << " " << int(c.fg) << " " << int(c.bg) << " "
            << int(c.opa);
    }
}

TEST(GfxPixel, ColorLayoutIsBlueGreenRed) {
    // Stored blue first and without padding, which is why the png2bin test reads red from the
    // third byte of each pixel.
    const Color c = color_hex(0x123456);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(sizeof(Color), 3u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
}

}  // namespace
