// Pixel blending into RGB888 and L8 targets, rounded-corner coverage and the rectangle.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "draw_internal.h"
#include "internal.h"

namespace gfx {

namespace {

// Corner tables are cached up to this radius; larger corners are sampled per pixel.
constexpr Coord kMaxCachedRadius = 128;

// Number of the 16 sample points of corner pixel (cx, cy) (0 = outermost) inside the circle.
int corner_samples(Coord r, Coord cx, Coord cy) {
    const int64_t r8 = static_cast<int64_t>(r) * 8;
    int inside = 0;
    for (int ky = 0; ky < 4; ++ky) {
        const int64_t dy = r8 - (cy * 8 + ky * 2 + 1);
        for (int kx = 0; kx < 4; ++kx) {
            const int64_t dx = r8 - (cx * 8 + kx * 2 + 1);
            if (dx * dx + dy * dy <= r8 * r8) ++inside;
        }
    }
    return inside;
}

// The r x r coverage table of a corner (row-major, (0, 0) the outermost pixel); cached for
// small radii, computed into `scratch` otherwise.
const Opa* corner_table(Coord r, std::vector<Opa>& scratch) {
    static std::vector<std::unique_ptr<Opa[]>> tables;
    const auto fill = [r](Opa* t) {
        for (Coord y = 0; y < r; ++y) {
            for (Coord x = 0; x < r; ++x) {
                t[y * r + x] = static_cast<Opa>((corner_samples(r, x, y) * 255 + 8) / 16);
            }
        }
    };
    if (r > kMaxCachedRadius) {
        scratch.resize(static_cast<size_t>(r * r));
        fill(scratch.data());
        return scratch.data();
    }
    if (tables.size() <= static_cast<size_t>(r)) tables.resize(static_cast<size_t>(r) + 1);
    auto& table = tables[static_cast<size_t>(r)];
    if (!table) {
        table = std::make_unique<Opa[]>(static_cast<size_t>(r * r));
        fill(table.get());
    }
    return table.get();
}

std::vector<Opa>& scratch_alpha(size_t n, int slot) {
    static std::vector<Opa> buffers[4];
    auto& b = buffers[slot];
    if (b.size() < n) b.resize(n);
    return b;
}

std::vector<Color>& scratch_colors(size_t n) {
    static std::vector<Color> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer;
}

// The pixels of one blend, read through pointers that step to the next pixel (step 1) or stay
// on the row's one value (step 0), so the loops test nothing per pixel about where values come
// from. L8 targets read luminance, the others colours. With kCover (a template argument) every
// opacity is 255 and `opas` is not read.
struct Pixels {
    size_t n;
    const Color* colors;
    size_t color_step;
    const uint8_t* lums;
    size_t lum_step;
    const Opa* opas;
    size_t opa_step;
};

// One channel of mode M: the blended value mixed over b with opacity o.
template <BlendMode M>
inline uint8_t blend_fixed(uint8_t f, uint8_t b, Opa o) {
    const uint8_t blended = blend_channel(M, f, b);
    return o == kOpaCover ? blended : mix8(blended, b, o);
}

template <BlendMode M, bool kCover>
void blend_l8(uint8_t* p, const Pixels& px) {
    const uint8_t* f = px.lums;
    const Opa* o = px.opas;
    for (size_t i = 0; i < px.n; ++i, f += px.lum_step, o += px.opa_step) {
        const Opa a = kCover ? kOpaCover : *o;
        if (a == 0) continue;
        p[i] = blend_fixed<M>(*f, p[i], a);
    }
}

template <BlendMode M, bool kCover>
void blend_rgb888(uint8_t* p, const Pixels& px) {
    const Color* c = px.colors;
    const Opa* o = px.opas;
    for (size_t i = 0; i < px.n; ++i, p += 3, c += px.color_step, o += px.opa_step) {
        const Opa a = kCover ? kOpaCover : *o;
        if (a == 0) continue;
        p[0] = blend_fixed<M>(c->b, p[0], a);
        p[1] = blend_fixed<M>(c->g, p[1], a);
        p[2] = blend_fixed<M>(c->r, p[2], a);
    }
}

// Premultiplied ARGB8888: colour channels and alpha both move towards the drawn pixel with its
// opacity, so a transparent pixel takes the colour at that opacity and an opaque one blends as
// on an RGB888 buffer. Blend modes act on the colour below, taken back out of premultiplication.
template <BlendMode M, bool kCover>
void blend_argb8888(uint8_t* p, const Pixels& px) {
    const Color* src = px.colors;
    const Opa* o = px.opas;
    for (size_t i = 0; i < px.n; ++i, p += 4, src += px.color_step, o += px.opa_step) {
        const Opa a = kCover ? kOpaCover : *o;
        if (a == 0) continue;
        Color c = *src;
        const uint8_t below_a = p[3];
        if (M != BlendMode::Normal && below_a > 0) {
            const Color below = color_unpremultiply(p[0], p[1], p[2], below_a);
            c = Color{blend_channel(M, c.b, below.b), blend_channel(M, c.g, below.g),
                      blend_channel(M, c.r, below.r)};
        }
        p[0] = mix8(c.b, p[0], a);
        p[1] = mix8(c.g, p[1], a);
        p[2] = mix8(c.r, p[2], a);
        p[3] = mix8(kOpaCover, below_a, a);
    }
}

template <BlendMode M, bool kCover>
void blend_pixels(ColorFormat cf, uint8_t* row, size_t bx, const Pixels& px) {
    switch (cf) {
        case ColorFormat::L8:
            return blend_l8<M, kCover>(row + bx, px);
        case ColorFormat::ARGB8888:
            return blend_argb8888<M, kCover>(row + bx * 4, px);
        default:
            return blend_rgb888<M, kCover>(row + bx * 3, px);
    }
}

template <BlendMode M>
void blend_mode_pixels(ColorFormat cf, uint8_t* row, size_t bx, const Pixels& px, bool cover) {
    return cover ? blend_pixels<M, true>(cf, row, bx, px) : blend_pixels<M, false>(cf, row, bx, px);
}

// Where the pixels of blend_row() and blend_row_lum() get their colour.
struct RowSource {
    Color color;          // used when colors and lums are null
    const Color* colors;  // per pixel, or null
    const uint8_t* lums;  // per pixel luminance (L8 targets only), or null
};

void blend(DrawTarget& t, Coord y, Coord x1, Coord x2, const RowSource& src, const Opa* alpha,
           Opa opa, BlendMode mode) {
    if (opa == 0 || x2 < x1) return;
    const size_t n = static_cast<size_t>(x2 - x1 + 1);
    if (t.mask_count > 0) {
        // Most rows lie wholly inside every mask; only the others need a coverage row.
        auto& masked = scratch_alpha(n, 0);
        auto& cover = scratch_alpha(n, 2);
        bool partial = false;
        for (uint8_t m = 0; m < t.mask_count; ++m) {
            const RoundMask& mask = t.masks[m];
            if (!detail::rrect_row(mask.area, detail::clamp_radius(mask.area, mask.radius), y, x1,
                                   n, cover.data()))
                continue;
            if (!partial) {
                for (size_t i = 0; i < n; ++i)
                    masked[i] = alpha != nullptr ? alpha[i] : kOpaCover;
                partial = true;
            }
            for (size_t i = 0; i < n; ++i)
                masked[i] = opa_mix(masked[i], cover[i]);
        }
        if (partial) alpha = masked.data();
    }
    uint8_t* row = t.buf + static_cast<size_t>(y - t.buf_area.y1) * t.stride;
    const size_t bx = static_cast<size_t>(x1 - t.buf_area.x1);
    const bool uniform = src.colors == nullptr && src.lums == nullptr;
    const uint8_t lum = t.cf == ColorFormat::L8 && uniform ? luminance(src.color) : 0;
    if (t.cf == ColorFormat::L8 && mode == BlendMode::Normal && alpha == nullptr &&
        opa == kOpaCover && uniform) {
        std::memset(row + bx, lum, n);
        return;
    }

    Pixels px{n, &src.color, 0, &lum, 0, &opa, 0};
    if (src.colors != nullptr) {
        px.colors = src.colors;
        px.color_step = 1;
    }
    if (t.cf == ColorFormat::L8 && !uniform) {
        px.lum_step = 1;
        if (src.lums != nullptr) {
            px.lums = src.lums;
        } else {
            auto& lums = scratch_alpha(n, 3);
            for (size_t i = 0; i < n; ++i)
                lums[i] = luminance(src.colors[i]);
            px.lums = lums.data();
        }
    }
    if (alpha != nullptr) {
        if (opa != kOpaCover) {
            // Slot 0 is the masked row (mixed in place) or free; the caller's alpha stays as is.
            auto& mixed = scratch_alpha(n, 0);
            for (size_t i = 0; i < n; ++i)
                mixed[i] = opa_mix(opa, alpha[i]);
            alpha = mixed.data();
        }
        px.opas = alpha;
        px.opa_step = 1;
    }
    const bool cover = alpha == nullptr && opa == kOpaCover;
    // Opaque rows of per-pixel values in Normal mode are copies (a Color is an RGB888 pixel).
    static_assert(sizeof(Color) == 3);
    if (cover && mode == BlendMode::Normal) {
        if (t.cf == ColorFormat::L8 && px.lum_step == 1) {
            std::memcpy(row + bx, px.lums, n);
            return;
        }
        if (t.cf == ColorFormat::RGB888 && px.color_step == 1) {
            std::memcpy(row + bx * 3, px.colors, n * 3);
            return;
        }
    }
    switch (mode) {
        case BlendMode::Normal:
            return blend_mode_pixels<BlendMode::Normal>(t.cf, row, bx, px, cover);
        case BlendMode::Additive:
            return blend_mode_pixels<BlendMode::Additive>(t.cf, row, bx, px, cover);
        case BlendMode::Subtractive:
            return blend_mode_pixels<BlendMode::Subtractive>(t.cf, row, bx, px, cover);
        case BlendMode::Multiply:
            return blend_mode_pixels<BlendMode::Multiply>(t.cf, row, bx, px, cover);
        case BlendMode::Difference:
            return blend_mode_pixels<BlendMode::Difference>(t.cf, row, bx, px, cover);
    }
}

}  // namespace

namespace detail {

Coord clamp_radius(const Area& a, Coord radius) {
    const Coord half = std::min(a.width(), a.height()) / 2;
    return std::clamp<Coord>(radius, 0, half);
}

bool rrect_row(const Area& a, Coord r, Coord y, Coord x1, size_t n, Opa* alpha) {
    const Coord x2 = x1 + static_cast<Coord>(n) - 1;
    if (y < a.y1 || y > a.y2) {
        std::memset(alpha, 0, n);
        return true;
    }
    const Coord cy = std::min(y - a.y1, a.y2 - y);
    if (cy >= r && x1 >= a.x1 && x2 <= a.x2) return false;
    static std::vector<Opa> scratch;
    const Opa* row = r > 0 && cy < r ? corner_table(r, scratch) + cy * r : nullptr;
    // Columns more than r inside both edges are covered; only the ends need the table.
    std::memset(alpha, kOpaCover, n);
    const auto edge = [&](Coord from, Coord to) {
        for (Coord x = std::max(from, x1); x <= std::min(to, x2); ++x) {
            const size_t i = static_cast<size_t>(x - x1);
            if (x < a.x1 || x > a.x2) {
                alpha[i] = 0;
                continue;
            }
            const Coord cx = std::min(x - a.x1, a.x2 - x);
            alpha[i] = row != nullptr && cx < r ? row[cx] : kOpaCover;
        }
    };
    const Coord inner_x1 = a.x1 + r;
    const Coord inner_x2 = a.x2 - r;
    if (inner_x1 > inner_x2) {
        edge(x1, x2);
    } else {
        edge(x1, inner_x1 - 1);
        edge(inner_x2 + 1, x2);
    }
    return true;
}

void blend_row(DrawTarget& t, Coord y, Coord x1, Coord x2, Color color, const Color* colors,
               const Opa* alpha, Opa opa, BlendMode mode) {
    blend(t, y, x1, x2, RowSource{color, colors, nullptr}, alpha, opa, mode);
}

void blend_row_lum(DrawTarget& t, Coord y, Coord x1, Coord x2, const uint8_t* lums,
                   const Opa* alpha, Opa opa, BlendMode mode) {
    check(t.cf == ColorFormat::L8, "gfx: luminance row on a colour target");
    blend(t, y, x1, x2, RowSource{kColorBlack, nullptr, lums}, alpha, opa, mode);
}

}  // namespace detail

DrawTarget draw_target_for_buffer(uint8_t* buf, ColorFormat cf, Coord w, Coord h) {
    detail::check(cf == ColorFormat::RGB888 || cf == ColorFormat::L8 || cf == ColorFormat::ARGB8888,
                  "gfx: unsupported target");
    DrawTarget t;
    t.buf = buf;
    t.cf = cf;
    t.stride = static_cast<uint32_t>(w) * (color_format_bpp(cf) / 8);
    t.buf_area = Area{0, 0, w - 1, h - 1};
    t.clip = t.buf_area;
    return t;
}

void draw_rect(DrawTarget& t, const RectDsc& d, const Area& coords) {
    const Area clip = area_intersect(coords, t.clip);
    if (clip.empty()) return;
    const Coord r = detail::clamp_radius(coords, d.radius);
    const size_t n = static_cast<size_t>(clip.width());
    auto& alpha = scratch_alpha(n, 1);

    if (d.bg_opa > 0) {
        const Color* colors = nullptr;
        if (d.bg_grad_dir == GradDir::Horizontal && coords.width() > 1) {
            auto& grad = scratch_colors(n);
            for (size_t i = 0; i < n; ++i) {
                const Coord pos = clip.x1 + static_cast<Coord>(i) - coords.x1;
                grad[i] = color_mix(d.bg_grad_color, d.bg_color,
                                    static_cast<Opa>(pos * 255 / (coords.width() - 1)));
            }
            colors = grad.data();
        }
        for (Coord y = clip.y1; y <= clip.y2; ++y) {
            Color color = d.bg_color;
            if (d.bg_grad_dir == GradDir::Vertical && coords.height() > 1) {
                color = color_mix(d.bg_grad_color, d.bg_color,
                                  static_cast<Opa>((y - coords.y1) * 255 / (coords.height() - 1)));
            }
            const bool partial = detail::rrect_row(coords, r, y, clip.x1, n, alpha.data());
            detail::blend_row(t, y, clip.x1, clip.x2, color, colors,
                              partial ? alpha.data() : nullptr, d.bg_opa, d.blend_mode);
        }
    }

    if (d.border_width > 0 && d.border_opa > 0) {
        const Area inner{coords.x1 + d.border_width, coords.y1 + d.border_width,
                         coords.x2 - d.border_width, coords.y2 - d.border_width};
        const Coord ir = inner.empty() ? 0 : detail::clamp_radius(inner, r - d.border_width);
        auto& in = scratch_alpha(n, 2);
        for (Coord y = clip.y1; y <= clip.y2; ++y) {
            // Rows where both outlines run straight: only the two side strips are border.
            const bool straight = !inner.empty() && y >= inner.y1 + ir && y <= inner.y2 - ir &&
                                  y >= coords.y1 + r && y <= coords.y2 - r;
            if (straight) {
                const Area strips[2] = {{coords.x1, y, inner.x1 - 1, y},
                                        {inner.x2 + 1, y, coords.x2, y}};
                for (const Area& strip : strips) {
                    const Area s = area_intersect(strip, clip);
                    if (!s.empty()) {
                        detail::blend_row(t, y, s.x1, s.x2, d.border_color, nullptr, nullptr,
                                          d.border_opa, d.blend_mode);
                    }
                }
                continue;
            }
            if (!detail::rrect_row(coords, r, y, clip.x1, n, alpha.data())) {
                std::fill_n(alpha.begin(), n, kOpaCover);
            }
            if (!inner.empty()) {
                if (!detail::rrect_row(inner, ir, y, clip.x1, n, in.data()))
                    std::fill_n(in.begin(), n, kOpaCover);
                for (size_t i = 0; i < n; ++i)
                    alpha[i] = static_cast<Opa>(std::max(0, alpha[i] - in[i]));
            }
            detail::blend_row(t, y, clip.x1, clip.x2, d.border_color, nullptr, alpha.data(),
                              d.border_opa, d.blend_mode);
        }
    }
}

}  // namespace gfx
