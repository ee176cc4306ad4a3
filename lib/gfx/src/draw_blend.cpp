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
    static std::vector<Opa> buffers[3];
    auto& b = buffers[slot];
    if (b.size() < n) b.resize(n);
    return b;
}

std::vector<Color>& scratch_colors(size_t n) {
    static std::vector<Color> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer;
}

// The pixels of one blend_row() call.
struct Pixels {
    size_t n;
    Color color;          // used when colors is null
    const Color* colors;  // per pixel, or null
    const Opa* alpha;     // per pixel, or null
    Opa opa;

    // Effective opacity of pixel i; opa 255 (the usual case) needs no multiplication.
    Opa opacity(size_t i) const {
        if (alpha == nullptr) return opa;
        return opa == kOpaCover ? alpha[i] : opa_mix(opa, alpha[i]);
    }
    Color color_at(size_t i) const { return colors != nullptr ? colors[i] : color; }
};

// One channel of mode M: the blended value mixed over b with opacity o (fixed per loop, so the
// mode's switch folds away).
template <BlendMode M>
inline uint8_t blend_fixed(uint8_t f, uint8_t b, Opa o) {
    const uint8_t blended = blend_channel(M, f, b);
    return o == kOpaCover ? blended : mix8(blended, b, o);
}

template <BlendMode M>
void blend_l8(uint8_t* p, const Pixels& px) {
    const uint8_t lum = luminance(px.color);
    for (size_t i = 0; i < px.n; ++i) {
        const Opa o = px.opacity(i);
        if (o == 0) continue;
        const uint8_t f = px.colors != nullptr ? luminance(px.colors[i]) : lum;
        p[i] = (M == BlendMode::Normal && o == kOpaCover) ? f : blend_fixed<M>(f, p[i], o);
    }
}

template <BlendMode M>
void blend_rgb888(uint8_t* p, const Pixels& px) {
    for (size_t i = 0; i < px.n; ++i, p += 3) {
        const Opa o = px.opacity(i);
        if (o == 0) continue;
        const Color c = px.color_at(i);
        if (M == BlendMode::Normal && o == kOpaCover) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        } else {
            p[0] = blend_fixed<M>(c.b, p[0], o);
            p[1] = blend_fixed<M>(c.g, p[1], o);
            p[2] = blend_fixed<M>(c.r, p[2], o);
        }
    }
}

// Premultiplied ARGB8888: colour channels and alpha both move towards the drawn pixel with its
// opacity, so a transparent pixel takes the colour at that opacity and an opaque one blends as
// on an RGB888 buffer. Blend modes act on the colour below, taken back out of premultiplication.
template <BlendMode M>
void blend_argb8888(uint8_t* p, const Pixels& px) {
    for (size_t i = 0; i < px.n; ++i, p += 4) {
        const Opa o = px.opacity(i);
        if (o == 0) continue;
        Color c = px.color_at(i);
        const uint8_t below_a = p[3];
        if (M != BlendMode::Normal && below_a > 0) {
            const Color below = color_unpremultiply(p[0], p[1], p[2], below_a);
            c = Color{blend_channel(M, c.b, below.b), blend_channel(M, c.g, below.g),
                      blend_channel(M, c.r, below.r)};
        }
        if (o == kOpaCover) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = kOpaCover;
        } else {
            p[0] = mix8(c.b, p[0], o);
            p[1] = mix8(c.g, p[1], o);
            p[2] = mix8(c.r, p[2], o);
            p[3] = mix8(kOpaCover, below_a, o);
        }
    }
}

template <BlendMode M>
void blend_pixels(ColorFormat cf, uint8_t* row, size_t bx, const Pixels& px) {
    switch (cf) {
        case ColorFormat::L8:
            return blend_l8<M>(row + bx, px);
        case ColorFormat::ARGB8888:
            return blend_argb8888<M>(row + bx * 4, px);
        default:
            return blend_rgb888<M>(row + bx * 3, px);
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
    if (opa == 0 || x2 < x1) return;
    const size_t n = static_cast<size_t>(x2 - x1 + 1);
    if (t.mask_count > 0) {
        // Most rows lie wholly inside every mask; only the others need a coverage row.
        auto& masked = scratch_alpha(n, 0);
        auto& cover = scratch_alpha(n, 2);
        bool partial = false;
        for (uint8_t m = 0; m < t.mask_count; ++m) {
            const RoundMask& mask = t.masks[m];
            if (!rrect_row(mask.area, clamp_radius(mask.area, mask.radius), y, x1, n, cover.data()))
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
    if (t.cf == ColorFormat::L8 && mode == BlendMode::Normal && alpha == nullptr &&
        opa == kOpaCover && colors == nullptr) {
        std::memset(row + bx, luminance(color), n);
        return;
    }
    const Pixels px{n, color, colors, alpha, opa};
    switch (mode) {
        case BlendMode::Normal:
            return blend_pixels<BlendMode::Normal>(t.cf, row, bx, px);
        case BlendMode::Additive:
            return blend_pixels<BlendMode::Additive>(t.cf, row, bx, px);
        case BlendMode::Subtractive:
            return blend_pixels<BlendMode::Subtractive>(t.cf, row, bx, px);
        case BlendMode::Multiply:
            return blend_pixels<BlendMode::Multiply>(t.cf, row, bx, px);
        case BlendMode::Difference:
            return blend_pixels<BlendMode::Difference>(t.cf, row, bx, px);
    }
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
