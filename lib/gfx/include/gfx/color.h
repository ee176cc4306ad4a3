// Colours, opacity, colour formats and the pixel formulas of the renderer.
//
// Every formula here is exact integer arithmetic; the renderer uses these functions and nothing
// else to combine pixels, so a frame is the same on every machine.
//
//   div255(v)            = round(v / 255) for 0 <= v <= 255 * 255 * 2, computed as (v + 127) / 255;
//                          255 is odd, so there are no ties.
//   opa_mix(a, b)        = div255(a * b): opacity a applied to opacity b.
//   mix8(f, b, o)        = div255(f * o + b * (255 - o)): channel f over channel b at opacity o;
//                          o = 255 gives f, o = 0 gives b.
//   color_mix(f, b, o)   = mix8 on blue, green and red.
//   color_darken(c, l)   = color_mix(black, c, l): level 0 keeps c, 255 gives black.
//   luminance(c)         = (77 * red + 150 * green + 29 * blue + 128) >> 8 (weights sum to 256,
//                          close to 0.299 / 0.587 / 0.114): white gives 255, black 0.
//
// Blend modes (blend_channel(mode, f, b), per channel, before opacity is applied):
//   Normal       f
//   Additive     min(b + f, 255)
//   Subtractive  max(b - f, 0)
//   Multiply     div255(b * f)
//   Difference   |b - f|
// The blended value r is then mixed over the background with the effective opacity o:
// result = mix8(r, b, o). On 8-bit luminance targets the foreground is first reduced to its
// luminance and the same formulas apply to the single channel.
#pragma once

#include <cstdint>

namespace gfx {

// Opacity: 0 transparent, 255 opaque.
using Opa = uint8_t;
inline constexpr Opa kOpaTransparent = 0;
inline constexpr Opa kOpaCover = 255;

// A 24-bit colour, stored in memory as blue, green, red (the RGB888 pixel layout).
struct Color {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    constexpr bool operator==(const Color&) const = default;
};

// 0xRRGGBB to a colour.
constexpr Color color_hex(uint32_t rgb) {
    return Color{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                 static_cast<uint8_t>((rgb >> 16) & 0xFF)};
}
constexpr Color color_make(uint8_t r, uint8_t g, uint8_t b) {
    return Color{b, g, r};
}
constexpr uint32_t color_to_hex(Color c) {
    return (static_cast<uint32_t>(c.r) << 16) | (static_cast<uint32_t>(c.g) << 8) | c.b;
}
inline constexpr Color kColorBlack{0, 0, 0};
inline constexpr Color kColorWhite{255, 255, 255};

// How a drawn pixel combines with what is below it (the numbering is part of the API).
enum class BlendMode : uint8_t {
    Normal = 0,
    Additive = 1,
    Subtractive = 2,
    Multiply = 3,
    Difference = 4,
};

// Pixel formats of displays, buffers and image files; the values are those of the image file
// header.
enum class ColorFormat : uint8_t {
    Unknown = 0x00,
    L8 = 0x06,        // 8-bit luminance
    I1 = 0x07,        // 1-bit indexed, 2-entry palette of blue, green, red, alpha
    A8 = 0x0E,        // 8-bit alpha only
    RGB888 = 0x0F,    // blue, green, red
    ARGB8888 = 0x10,  // blue, green, red, alpha
    XRGB8888 = 0x11,  // blue, green, red, unused
    RGB565 = 0x12,    // 16-bit little endian: red 5 bits (high), green 6, blue 5 (low)
    AL88 = 0x15,      // luminance, alpha
};

// Bits per pixel of a format (0 for Unknown).
constexpr uint32_t color_format_bpp(ColorFormat cf) {
    switch (cf) {
        case ColorFormat::I1:
            return 1;
        case ColorFormat::L8:
        case ColorFormat::A8:
            return 8;
        case ColorFormat::RGB565:
        case ColorFormat::AL88:
            return 16;
        case ColorFormat::RGB888:
            return 24;
        case ColorFormat::ARGB8888:
        case ColorFormat::XRGB8888:
            return 32;
        case ColorFormat::Unknown:
            break;
    }
    return 0;
}

// Smallest row length in bytes of `width` pixels of format cf.
constexpr uint32_t color_format_min_stride(ColorFormat cf, uint32_t width) {
    return (width * color_format_bpp(cf) + 7) / 8;
}

constexpr uint8_t div255(uint32_t v) {
    return static_cast<uint8_t>((v + 127) / 255);
}

constexpr Opa opa_mix(Opa a, Opa b) {
    return div255(static_cast<uint32_t>(a) * b);
}

constexpr uint8_t mix8(uint8_t fg, uint8_t bg, Opa o) {
    return div255(static_cast<uint32_t>(fg) * o + static_cast<uint32_t>(bg) * (255u - o));
}

constexpr Color color_mix(Color fg, Color bg, Opa o) {
    return Color{mix8(fg.b, bg.b, o), mix8(fg.g, bg.g, o), mix8(fg.r, bg.r, o)};
}

// A premultiplied pixel (channels already multiplied by alpha) back to its colour:
// round(v * 255 / alpha), at most 255; alpha 0 gives black.
constexpr uint8_t unpremultiply8(uint8_t v, uint8_t alpha) {
    if (alpha == 255) return v;
    if (alpha == 0) return 0;
    const uint32_t u = (static_cast<uint32_t>(v) * 255u + alpha / 2u) / alpha;
    return static_cast<uint8_t>(u > 255 ? 255 : u);
}
constexpr Color color_unpremultiply(uint8_t b, uint8_t g, uint8_t r, uint8_t alpha) {
    return Color{unpremultiply8(b, alpha), unpremultiply8(g, alpha), unpremultiply8(r, alpha)};
}

constexpr Color color_darken(Color c, Opa level) {
    return color_mix(kColorBlack, c, level);
}

constexpr uint8_t luminance(Color c) {
    return static_cast<uint8_t>((77u * c.r + 150u * c.g + 29u * c.b + 128u) >> 8);
}

constexpr uint8_t blend_channel(BlendMode mode, uint8_t fg, uint8_t bg) {
    switch (mode) {
        case BlendMode::Normal:
            return fg;
        case BlendMode::Additive:
            return static_cast<uint8_t>(bg + fg > 255 ? 255 : bg + fg);
        case BlendMode::Subtractive:
            return static_cast<uint8_t>(bg > fg ? bg - fg : 0);
        case BlendMode::Multiply:
            return div255(static_cast<uint32_t>(bg) * fg);
        case BlendMode::Difference:
            return static_cast<uint8_t>(bg > fg ? bg - fg : fg - bg);
    }
    return fg;
}

// One channel of foreground f drawn over background b with mode and opacity o.
constexpr uint8_t blend8(BlendMode mode, uint8_t fg, uint8_t bg, Opa o) {
    return mix8(blend_channel(mode, fg, bg), bg, o);
}

constexpr Color blend_color(BlendMode mode, Color fg, Color bg, Opa o) {
    return Color{blend8(mode, fg.b, bg.b, o), blend8(mode, fg.g, bg.g, o),
                 blend8(mode, fg.r, bg.r, o)};
}

}  // namespace gfx
