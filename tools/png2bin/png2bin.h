// Conversion of pictures (RGBA pixels, e.g. from a PNG) to the graphics library's ".bin" image
// file format (see lib/gfx/include/gfx/image_dsc.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/color.h"

namespace png2bin {

// The 12-byte header of a ".bin" file.
std::array<uint8_t, 12> bin_header(gfx::ColorFormat cf, uint16_t w, uint16_t h, uint16_t stride,
                                   uint16_t flags = 0);

// Parses a format name ("L8", "I1", "RGB888", "ARGB8888", "RGB565", "AL88").
std::optional<gfx::ColorFormat> parse_format(std::string_view name);

// The format a picture gets when none is asked for: ARGB8888 when any pixel is not opaque,
// else RGB888.
gfx::ColorFormat default_format(const std::vector<uint8_t>& rgba);

// Encodes w x h RGBA pixels (red, green, blue, alpha per pixel) as a ".bin" file of format cf,
// rows with the smallest stride. L8 and AL88 take the library's luminance of each colour, RGB565
// rounds each channel to the nearest step. I1 needs at most two distinct RGBA values (the
// first one met becomes palette entry 0). Returns false with a reason in `error` on failure.
bool encode(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, gfx::ColorFormat cf,
            std::vector<uint8_t>& out, std::string& error);

}  // namespace png2bin
