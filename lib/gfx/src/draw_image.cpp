// Image drawing: pixel fetch per source format, scaling, recolour and blending.
#include <algorithm>
#include <vector>

#include "draw_internal.h"
#include "internal.h"

namespace gfx {

namespace {

Coord floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<Coord>(q);
}

// 5- or 6-bit channel to 8 bits: round(v * 255 / max).
uint8_t expand(uint32_t v, uint32_t max) {
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Reads the pixels of source row `sy` at columns xs[i] (or -1: transparent).
void fetch_row(const ImageDsc& img, Coord sy, const std::vector<Coord>& xs, Color* colors,
               Opa* alpha) {
    const ImageHeader& h = img.header;
    const uint8_t* palette = img.data;
    const uint8_t* row =
        img.data + (h.cf == ColorFormat::I1 ? 8 : 0) + static_cast<size_t>(sy) * h.stride;
    const bool premultiplied = (h.flags & kImageFlagPremultiplied) != 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const Coord x = xs[i];
        if (x < 0) {
            alpha[i] = 0;
            continue;
        }
        const size_t ux = static_cast<size_t>(x);
        switch (h.cf) {
            case ColorFormat::L8: {
                const uint8_t l = row[ux];
                colors[i] = Color{l, l, l};
                alpha[i] = kOpaCover;
                break;
            }
            case ColorFormat::AL88: {
                const uint8_t l = row[ux * 2];
                colors[i] = Color{l, l, l};
                alpha[i] = row[ux * 2 + 1];
                break;
            }
            case ColorFormat::I1: {
                const uint8_t* e = palette + 4 * ((row[ux / 8] >> (7 - ux % 8)) & 1);
                colors[i] = Color{e[0], e[1], e[2]};
                alpha[i] = e[3];
                break;
            }
            case ColorFormat::RGB888: {
                const uint8_t* p = row + ux * 3;
                colors[i] = Color{p[0], p[1], p[2]};
                alpha[i] = kOpaCover;
                break;
            }
            case ColorFormat::ARGB8888: {
                const uint8_t* p = row + ux * 4;
                const uint8_t a = p[3];
                Color c{p[0], p[1], p[2]};
                if (premultiplied && a != 255) c = color_unpremultiply(c.b, c.g, c.r, a);
                colors[i] = c;
                alpha[i] = a;
                break;
            }
            case ColorFormat::RGB565: {
                const uint32_t v = row[ux * 2] | (row[ux * 2 + 1] << 8);
                colors[i] =
                    Color{expand(v & 0x1F, 31), expand((v >> 5) & 0x3F, 63), expand(v >> 11, 31)};
                alpha[i] = kOpaCover;
                break;
            }
            default:
                alpha[i] = 0;
                break;
        }
    }
}

}  // namespace

void draw_image(DrawTarget& t, const ImageDrawDsc& dsc, Point pos, const ImageDsc& img) {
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
    const Area area =
        area_intersect(Area{pos.x + dx1, pos.y + dy1, pos.x + dx2, pos.y + dy2}, t.clip);
    if (area.empty()) return;

    static std::vector<Coord> xs;
    static std::vector<Color> colors;
    static std::vector<Opa> alpha;
    const size_t n = static_cast<size_t>(area.width());
    xs.resize(n);
    colors.resize(n);
    alpha.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Coord rel = area.x1 + static_cast<Coord>(i) - pos.x;
        const Coord x = pv.x + floor_div(static_cast<int64_t>(rel - pv.x) * 256, sx);
        xs[i] = (x >= 0 && x < h.w) ? x : -1;
    }
    for (Coord y = area.y1; y <= area.y2; ++y) {
        const Coord src_y = pv.y + floor_div(static_cast<int64_t>(y - pos.y - pv.y) * 256, sy);
        if (src_y < 0 || src_y >= h.h) continue;
        fetch_row(img, src_y, xs, colors.data(), alpha.data());
        if (dsc.recolor_opa > 0) {
            for (size_t i = 0; i < n; ++i)
                colors[i] = color_mix(dsc.recolor, colors[i], dsc.recolor_opa);
        }
        detail::blend_row(t, y, area.x1, area.x2, kColorBlack, colors.data(), alpha.data(), dsc.opa,
                          dsc.blend_mode);
    }
}

}  // namespace gfx
