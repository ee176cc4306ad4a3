/*
 * Decodes the library's one-bit placeholder image pixel by pixel into a canvas. The data holds a
 * two-entry palette, then packed rows with the leftmost pixel in each byte's top bit.
 */
#include "placeholder.h"

#include "gfx/canvas.h"
#include "gfx/image_dsc.h"

namespace {
constexpr uint32_t kPaletteBytes = 8;  // two entries of blue, green, red, alpha
}

gfx::Coord placeholder_size() {
    return gfx::image_placeholder().header.w;
}

void placeholder_draw(gfx::Object* canvas) {
    const gfx::ImageDsc& dsc = gfx::image_placeholder();
    const uint8_t* palette = dsc.data;
    const uint8_t* rows = dsc.data + kPaletteBytes;
    for (gfx::Coord y = 0; y < dsc.header.h; ++y) {
        for (gfx::Coord x = 0; x < dsc.header.w; ++x) {
            // For x = 10 the byte is x / 8 = 1 and the bit is 7 - 10 % 8 = 5.
            const uint8_t byte = rows[y * dsc.header.stride + x / 8];
            const uint8_t* entry = palette + 4 * ((byte >> (7 - x % 8)) & 1);
            gfx::canvas_set_px(canvas, x, y, gfx::Color{entry[0], entry[1], entry[2]}, entry[3]);
        }
    }
    gfx::obj_invalidate(canvas);
}
