// Image drawing: pixel fetch per source format, scaling, recolour and blending.
#include <algorithm>
#include <cstring>
#include <vector>

#include "draw_internal.h"
#include "internal.h"

namespace gfx {

namespace {

// Rounds the quotient towards negative infinity, where C++ division truncates towards zero. For a
// = -7 and b = 2: q starts at -3, the remainder is non-zero and the signs differ, so q becomes -4.
// Columns left of or above the pivot depend on this to map to the right pixel.
Coord floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<Coord>(q);
}

// 5- or 6-bit channel to 8 bits: round(v * 255 / max).
uint8_t expand(uint32_t v, uint32_t max) {
    // With max = 31: v = 31 gives (7905 + 15) / 31 = 255, and v = 16 gives (4080 + 15) / 31 = 132.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Reads the pixels of source row `sy` at columns xs[i] (or -1: transparent). The format is
// chosen once per row; `pixel(ux, color, alpha)` reads one column.
template <class Pixel>
void fetch_each(const std::vector<Coord>& xs, Color* colors, Opa* alpha, Pixel pixel) {
    for (size_t i = 0; i < xs.size(); ++i) {
        // Columns outside the picture only get alpha 0; their colour is left as it was.
        if (xs[i] < 0) {
            alpha[i] = 0;
            continue;
        }
        pixel(static_cast<size_t>(xs[i]), colors[i], alpha[i]);
    }
}

// An I1 image starts with a palette of two 4-byte entries (three colour bytes, then alpha) at
// img.data. Its pixel rows begin 8 bytes further on, so only I1 adds that offset to the row start.
// Formats not handled here come out fully transparent.
void fetch_row(const ImageDsc& img, Coord sy, const std::vector<Coord>& xs, Color* colors,
               Opa* alpha) {
    const ImageHeader& h = img.header;
    const uint8_t* palette = img.data;
    const uint8_t* row =
        img.data + (h.cf == ColorFormat::I1 ? 8 : 0) + static_cast<size_t>(sy) * h.stride;
    switch (h.cf) {
        case ColorFormat::L8:
            return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                c = Color{row[x], row[x], row[x]};
                a = kOpaCover;
            });
        case ColorFormat::AL88:
            return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                const uint8_t l = row[x * 2];
                c = Color{l, l, l};
                a = row[x * 2 + 1];
            });
        case ColorFormat::I1:
            return fetch_each(xs, colors, alpha, [row, palette](size_t x, Color& c, Opa& a) {
                // Pixels are packed most significant bit first. Column 10 reads byte 1 shifted
                // right by 5, and the bit picks palette entry 0 or 1.
                const uint8_t* e = palette + 4 * ((row[x / 8] >> (7 - x % 8)) & 1);
                c = Color{e[0], e[1], e[2]};
                a = e[3];
            });
        case ColorFormat::RGB888:
            return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                const uint8_t* p = row + x * 3;
                c = Color{p[0], p[1], p[2]};
                a = kOpaCover;
            });
        case ColorFormat::ARGB8888:
            // Premultiplied pixels are turned back into straight colour, because blend_row mixes
            // colors[i] at the pixel's opacity itself.
            if ((h.flags & kImageFlagPremultiplied) != 0) {
                return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                    const uint8_t* p = row + x * 4;
                    c = color_unpremultiply(p[0], p[1], p[2], p[3]);
                    a = p[3];
                });
            }
            return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                const uint8_t* p = row + x * 4;
                c = Color{p[0], p[1], p[2]};
                a = p[3];
            });
        case ColorFormat::RGB565:
            return fetch_each(xs, colors, alpha, [row](size_t x, Color& c, Opa& a) {
                // A little-endian 16-bit value: the low 5 bits go to the first Color field, the
                // middle 6 to the second and the top 5 to the third, each widened by expand().
                const uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
                c = Color{expand(v & 0x1F, 31), expand((v >> 5) & 0x3F, 63), expand(v >> 11, 31)};
                a = kOpaCover;
            });
        default:
            std::fill_n(alpha, xs.size(), Opa{0});
            return;
    }
}

}  // namespace

void draw_image(DrawTarget& t, const ImageDrawDsc& dsc, Point pos, const ImageDsc& img) {
    // Zero opacity or an image that image_check_dsc() rejects draws nothing. Scales are in 1/256
    // steps, so 256 is 1:1.
    if (dsc.opa == 0 || image_check_dsc(img) != ImageStatus::Ok) return;
    detail::check(dsc.scale_x > 0 && dsc.scale_y > 0, "gfx: zero image scale");
    const ImageHeader& h = img.header;
    const int64_t sx = dsc.scale_x;
    const int64_t sy = dsc.scale_y;
    const Point pv = dsc.pivot;
    // The destination extent of the scaled picture, relative to pos.
    const Coord dx1 = pv.x + floor_div(-static_cast<int64_t>(pv.x) * sx, 256);
    const Coord dx2 = pv.x - floor_div(-static_cast<int64_t>(h.w - pv.x) * sx, 256) - 1;
    const Coord dy1 = pv.y + floor_div(-static_cast<int64_t>(pv.y) * sy, 256);
    const Coord dy2 = pv.y - floor_div(-static_cast<int64_t>(h.h - pv.y) * sy, 256) - 1;
    Area area = area_intersect(Area{pos.x + dx1, pos.y + dy1, pos.x + dx2, pos.y + dy2}, t.clip);
    if (area.empty()) return;

    // A picture in the target's own format, unscaled and drawn as it is, is copied row by row.
    const bool as_is = sx == 256 && sy == 256 && dsc.recolor_opa == 0 && dsc.opa == kOpaCover &&
                       dsc.blend_mode == BlendMode::Normal && t.mask_count == 0 && h.cf == t.cf &&
                       (h.cf == ColorFormat::RGB888 || h.cf == ColorFormat::L8);
    // This path skips blend_row(), so it needs no masks and no opacity. At scale 256 the offsets
    // are zero, so target row y is source row y - pos.y.
    if (as_is) {
        const size_t bpp = color_format_bpp(h.cf) / 8;
        for (Coord y = area.y1; y <= area.y2; ++y) {
            const uint8_t* src = img.data + static_cast<size_t>(y - pos.y) * h.stride +
                                 static_cast<size_t>(area.x1 - pos.x) * bpp;
            uint8_t* dst = t.buf + static_cast<size_t>(y - t.buf_area.y1) * t.stride +
                           static_cast<size_t>(area.x1 - t.buf_area.x1) * bpp;
            std::memcpy(dst, src, static_cast<size_t>(area.width()) * bpp);
        }
        return;
    }

    // These buffers are static and keep their capacity from one call to the next.
    static std::vector<Coord> xs;
    static std::vector<Color> colors;
    static std::vector<Opa> alpha;
    static std::vector<uint8_t> lums;
    xs.resize(static_cast<size_t>(area.width()));
    for (size_t i = 0; i < xs.size(); ++i) {
        const Coord rel = area.x1 + static_cast<Coord>(i) - pos.x;
        // This is the inverse of the extent mapping. With the numbers above, rel = -10 gives 10 +
        // floor(-20 * 256 / 512) = 0 and rel = 29 gives 19, the first and last source columns.
        const Coord x = pv.x + floor_div(static_cast<int64_t>(rel - pv.x) * 256, sx);
        xs[i] = (x >= 0 && x < h.w) ? x : -1;
    }
    // Columns outside the picture draw nothing; the ones inside lie side by side (the mapping
    // is monotonic), so the area shrinks to them.
    const auto inside = [](Coord x) { return x >= 0; };
    const auto first = std::find_if(xs.begin(), xs.end(), inside);
    if (first == xs.end()) return;
    // base() of the reverse iterator points one past the last column inside the picture.
    const auto last = std::find_if(xs.rbegin(), xs.rend(), inside).base();
    area.x1 += static_cast<Coord>(first - xs.begin());
    // The end is computed from the run length, so x2 is the column of the last entry kept.
    area.x2 = area.x1 + static_cast<Coord>(last - first) - 1;
    xs.erase(last, xs.end());
    xs.erase(xs.begin(), first);
    const size_t n = xs.size();
    colors.resize(n);
    alpha.resize(n);
    // On an L8 target the luminance of a fetched row is computed once, not per destination row.
    const bool to_l8 = t.cf == ColorFormat::L8;
    if (to_l8) lums.resize(n);
    // Pixels of formats without alpha are all opaque: the blend needs no per-pixel opacity.
    const bool opaque =
        h.cf == ColorFormat::L8 || h.cf == ColorFormat::RGB888 || h.cf == ColorFormat::RGB565;
    // Keeping the row that was fetched last means a source row shown on several target rows is
    // fetched, recoloured and converted only once.
    Coord fetched = -1;  // the source row in colors/alpha (rows repeat when scaled up)
    for (Coord y = area.y1; y <= area.y2; ++y) {
        // Rows use the same inverse mapping as columns; target rows that land outside the picture
        // are skipped.
        const Coord src_y = pv.y + floor_div(static_cast<int64_t>(y - pos.y - pv.y) * 256, sy);
        if (src_y < 0 || src_y >= h.h) continue;
        if (src_y != fetched) {
            fetch_row(img, src_y, xs, colors.data(), alpha.data());
            if (dsc.recolor_opa > 0) {
                // Recolouring mixes the recolour colour over each fetched colour before the L8
                // luminance is taken, so both targets see the same colour.
                for (size_t i = 0; i < n; ++i)
                    colors[i] = color_mix(dsc.recolor, colors[i], dsc.recolor_opa);
            }
            if (to_l8) {
                for (size_t i = 0; i < n; ++i)
                    lums[i] = luminance(colors[i]);
            }
            fetched = src_y;
        }
        // Every column left after trimming is inside the picture, so for formats without alpha
        // each pixel is opaque. A null alpha lets the blend take its cover path.
        const Opa* row_alpha = opaque ? nullptr : alpha.data();
        if (to_l8) {
            detail::blend_row_lum(t, y, area.x1, area.x2, lums.data(), row_alpha, dsc.opa,
                                  dsc.blend_mode);
        } else {
            // The colour argument is not read because a colour array is passed.
            detail::blend_row(t, y, area.x1, area.x2, kColorBlack, colors.data(), row_alpha,
                              dsc.opa, dsc.blend_mode);
        }
    }
}

}  // namespace gfx
