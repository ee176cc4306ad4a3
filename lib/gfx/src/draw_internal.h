// Internals of the software renderer shared by the rectangle, text and image drawing.
#pragma once

#include <cstddef>

#include "gfx/draw.h"

namespace gfx::detail {

// Blends the pixels [x1, x2] of row y, all inside target.clip. Each pixel gets colors[i] (or
// `color` when colors is null) at opacity opa_mix(opa, alpha[i]) (alpha null: opa), further
// reduced by the target's rounded masks.
void blend_row(DrawTarget& target, Coord y, Coord x1, Coord x2, Color color, const Color* colors,
               const Opa* alpha, Opa opa, BlendMode mode);
// blend_row() for an L8 target with the luminance of each pixel's colour already computed, for
// callers that draw one row of colours several times (images scaled up).
void blend_row_lum(DrawTarget& target, Coord y, Coord x1, Coord x2, const uint8_t* lums,
                   const Opa* alpha, Opa opa, BlendMode mode);

// The radius actually drawn: at most half of the shorter side.
Coord clamp_radius(const Area& a, Coord radius);
// Coverage of the n pixels of row y from x1 by the rounded rectangle a with the clamped radius r
// (0 outside a). Returns false, leaving alpha alone, when every one of them is fully covered.
bool rrect_row(const Area& a, Coord r, Coord y, Coord x1, size_t n, Opa* alpha);

}  // namespace gfx::detail
