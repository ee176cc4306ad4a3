/*
 * Writes pictures in the .bin image format: a 12-byte header from bin_header, for I1 a two-entry
 * palette, then one row per picture line at the format's minimum stride. encode checks size and
 * format first, collects the palette in a separate pass when the format is I1, and then converts
 * each pixel by the chosen format. parse_format and default_format pick the format when the caller
 * has none.
 */
#include <algorithm>
#include <array>

#include "gfx/image_dsc.h"
#include "png2bin.h"

namespace png2bin {

namespace {

// Scales an 8-bit value to 0..max with rounding: for max 31, 128 gives (3968 + 127) / 255 = 16 and
// 255 gives 31.
uint8_t round_to_bits(uint8_t v, uint32_t max) {
    return static_cast<uint8_t>((v * max + 127) / 255);
}

}  // namespace

// Names match exactly and case-sensitively; any other name gives no format.
std::optional<gfx::ColorFormat> parse_format(std::string_view name) {
    struct Entry {
        std::string_view name;
        gfx::ColorFormat cf;
    };
    static constexpr std::array<Entry, 6> kNames = {{
        {"L8", gfx::ColorFormat::L8},
        {"I1", gfx::ColorFormat::I1},
        {"RGB888", gfx::ColorFormat::RGB888},
        {"ARGB8888", gfx::ColorFormat::ARGB8888},
        {"RGB565", gfx::ColorFormat::RGB565},
        {"AL88", gfx::ColorFormat::AL88},
    }};
    for (const auto& e : kNames) {
        if (e.name == name) return e.cf;
    }
    return std::nullopt;
}

gfx::ColorFormat default_format(const std::vector<uint8_t>& rgba) {
    // Alpha is every fourth byte from index 3; an empty picture has no alpha and counts as opaque.
    for (size_t i = 3; i < rgba.size(); i += 4) {
        if (rgba[i] != 255) return gfx::ColorFormat::ARGB8888;
    }
    return gfx::ColorFormat::RGB888;
}

// All 16-bit fields are little-endian, and the last two bytes stay zero.
std::array<uint8_t, 12> bin_header(gfx::ColorFormat cf, uint16_t w, uint16_t h, uint16_t stride,
                                   uint16_t flags) {
    return {gfx::kImageMagic,
            static_cast<uint8_t>(cf),
            static_cast<uint8_t>(flags & 0xFF),
            static_cast<uint8_t>(flags >> 8),
            static_cast<uint8_t>(w & 0xFF),
            static_cast<uint8_t>(w >> 8),
            static_cast<uint8_t>(h & 0xFF),
            static_cast<uint8_t>(h >> 8),
            static_cast<uint8_t>(stride & 0xFF),
            static_cast<uint8_t>(stride >> 8),
            0,
            0};
}

bool encode(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, gfx::ColorFormat cf,
            std::vector<uint8_t>& out, std::string& error) {
    // Width and height must fit the header's 16-bit fields, and the data must hold exactly four
    // bytes per pixel.
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF ||
        rgba.size() != static_cast<size_t>(w) * h * 4) {
        error = "bad picture size";
        return false;
    }
    if (!gfx::image_format_supported(cf)) {
        error = "unsupported colour format";
        return false;
    }
    const uint32_t stride = gfx::color_format_min_stride(cf, w);
    const auto header = bin_header(cf, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                   static_cast<uint16_t>(stride));
    out.assign(header.begin(), header.end());
    std::array<uint32_t, 2> palette{};
    size_t palette_used = 0;
    // Packs a pixel as R, G, B, A from high byte to low, so two pixels compare equal only when all
    // four channels do.
    const auto pixel = [&](size_t i) {
        return (static_cast<uint32_t>(rgba[i * 4]) << 24) |
               (static_cast<uint32_t>(rgba[i * 4 + 1]) << 16) |
               (static_cast<uint32_t>(rgba[i * 4 + 2]) << 8) | rgba[i * 4 + 3];
    };
    if (cf == gfx::ColorFormat::I1) {
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            const uint32_t p = pixel(i);
            // Colours already in the palette are skipped, and a third distinct one ends with an
            // error.
            if (std::find(palette.begin(),
                          palette.begin() + static_cast<std::ptrdiff_t>(palette_used),
                          p) != palette.begin() + static_cast<std::ptrdiff_t>(palette_used)) {
                continue;
            }
            if (palette_used == 2) {
                error = "I1 needs a picture of at most two colours";
                return false;
            }
            palette[palette_used++] = p;
        }
        // Both entries are written as blue, green, red, alpha, an unused second entry as four
        // zeros.
        for (uint32_t p : palette) {
            out.insert(out.end(), {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                                   static_cast<uint8_t>(p >> 24), static_cast<uint8_t>(p)});
        }
    }
    for (uint32_t y = 0; y < h; ++y) {
        // Each row starts zeroed, so bytes past the pixel data up to the stride stay 0 and I1 bits
        // only need setting.
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t r = rgba[i * 4];
            const uint8_t g = rgba[i * 4 + 1];
            const uint8_t b = rgba[i * 4 + 2];
            const uint8_t a = rgba[i * 4 + 3];
            const uint8_t lum = gfx::luminance(gfx::color_make(r, g, b));
            switch (cf) {
                case gfx::ColorFormat::L8:
                    row[x] = lum;
                    break;
                case gfx::ColorFormat::AL88:
                    row[x * 2] = lum;
                    row[x * 2 + 1] = a;
                    break;
                case gfx::ColorFormat::RGB888:
                    row[x * 3] = b;
                    row[x * 3 + 1] = g;
                    row[x * 3 + 2] = r;
                    break;
                case gfx::ColorFormat::ARGB8888:
                    row[x * 4] = b;
                    row[x * 4 + 1] = g;
                    row[x * 4 + 2] = r;
                    row[x * 4 + 3] = a;
                    break;
                case gfx::ColorFormat::RGB565: {
                    const uint16_t v =
                        static_cast<uint16_t>((round_to_bits(r, 31) << 11) |
                                              (round_to_bits(g, 63) << 5) | round_to_bits(b, 31));
                    // The 16-bit value is stored low byte first.
                    row[x * 2] = static_cast<uint8_t>(v & 0xFF);
                    row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
                    break;
                }
                case gfx::ColorFormat::I1:
                    // palette_used is checked because an unused palette[1] is 0 and would
                    // otherwise match fully transparent black; bits run from the most significant
                    // one, e.g. x = 10 sets 0x20 in byte 1.
                    if (pixel(i) == palette[1] && palette_used == 2)
                        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    break;
                default:
                    break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return true;
}

}  // namespace png2bin
