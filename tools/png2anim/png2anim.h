// Conversion of picture sequences (RGBA frames, e.g. from PNG files) to ".anim" animation files
// (see lib/view_modules/include/view_modules/anim_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace png2anim {

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // red, green, blue, alpha per pixel, rows top to bottom
};

// Encodes the frames as an ".anim" file at `fps` frames per second (0 to 100), 3 bytes per pixel
// (blue, green, red) or, with `gray`, 1 byte (the graphics library's luminance). Pixels that are
// not opaque are composed over black. All frames must have the same size. Returns false with a
// reason in `error` on failure.
bool encode(const std::vector<Frame>& frames, uint32_t fps, bool gray, std::vector<uint8_t>& out,
            std::string& error);

}  // namespace png2anim
