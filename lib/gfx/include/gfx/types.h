// Basic geometry of the graphics library: coordinates, points, areas and the encoded sizes
// (pixels, percent of the parent, size of the content).
#pragma once

#include <cstdint>

namespace gfx {

// A coordinate or length in pixels. Lengths used as sizes may also carry a percentage or the
// "content" marker (see pct() and kSizeContent); positions and paddings are plain pixels.
using Coord = int32_t;

// Largest coordinate the library handles; sizes and positions are clamped to +-kCoordMax.
inline constexpr Coord kCoordMax = (1 << 28) - 1;

namespace detail {
// Bits 29 and 30 tell plain coordinates (00 for positive, 11 for negative values) from encoded
// sizes (01).
inline constexpr Coord kSpecialFlag = 1 << 29;
inline constexpr Coord kTypeMask = 3 << 29;
inline constexpr Coord kPctBias = 1 << 16;
}  // namespace detail

// A size that is `percent` % of the parent's content box (width or height). Percent values from
// -65536 to 65535 are representable.
constexpr Coord pct(int32_t percent) {
    return detail::kSpecialFlag | (percent + detail::kPctBias);
}

// A size that follows the object's content (its children and, for labels and images, its own
// text or picture).
inline constexpr Coord kSizeContent = detail::kSpecialFlag | (detail::kPctBias << 2);

constexpr bool coord_is_pct(Coord v) {
    return (v & detail::kTypeMask) == detail::kSpecialFlag && v != kSizeContent;
}
constexpr int32_t coord_pct_value(Coord v) {
    return (v & ~detail::kSpecialFlag) - detail::kPctBias;
}

struct Point {
    Coord x = 0;
    Coord y = 0;
    constexpr bool operator==(const Point&) const = default;
};

// A rectangle with inclusive corners: (x1, y1) is the top-left pixel and (x2, y2) the
// bottom-right one, so a 1x1 area has x1 == x2. An area with x2 < x1 or y2 < y1 is empty.
struct Area {
    Coord x1 = 0;
    Coord y1 = 0;
    Coord x2 = -1;
    Coord y2 = -1;

    constexpr Coord width() const { return x2 - x1 + 1; }
    constexpr Coord height() const { return y2 - y1 + 1; }
    constexpr bool empty() const { return x2 < x1 || y2 < y1; }
    constexpr int64_t size() const {
        return empty() ? 0 : static_cast<int64_t>(width()) * height();
    }
    constexpr bool contains(const Area& o) const {
        return o.x1 >= x1 && o.y1 >= y1 && o.x2 <= x2 && o.y2 <= y2;
    }
    constexpr bool contains(Coord x, Coord y) const {
        return x >= x1 && x <= x2 && y >= y1 && y <= y2;
    }
    constexpr bool operator==(const Area&) const = default;
};

constexpr Area area_from_size(Coord x, Coord y, Coord w, Coord h) {
    return Area{x, y, x + w - 1, y + h - 1};
}

// Intersection of two areas; empty when they do not overlap.
constexpr Area area_intersect(const Area& a, const Area& b) {
    return Area{a.x1 > b.x1 ? a.x1 : b.x1, a.y1 > b.y1 ? a.y1 : b.y1, a.x2 < b.x2 ? a.x2 : b.x2,
                a.y2 < b.y2 ? a.y2 : b.y2};
}

// Smallest area holding both.
constexpr Area area_union(const Area& a, const Area& b) {
    return Area{a.x1 < b.x1 ? a.x1 : b.x1, a.y1 < b.y1 ? a.y1 : b.y1, a.x2 > b.x2 ? a.x2 : b.x2,
                a.y2 > b.y2 ? a.y2 : b.y2};
}

constexpr bool area_overlaps(const Area& a, const Area& b) {
    return !area_intersect(a, b).empty();
}

// Alignment of an object inside its parent's content box (the numbering is part of the API).
enum class Align : uint8_t {
    Default = 0,  // top left, without further meaning
    TopLeft = 1,
    TopMid = 2,
    TopRight = 3,
    BottomLeft = 4,
    BottomMid = 5,
    BottomRight = 6,
    LeftMid = 7,
    RightMid = 8,
    Center = 9,
};

}  // namespace gfx
