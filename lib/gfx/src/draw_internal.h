// Internals of the software renderer shared by the rectangle, text and image drawing.
#pragma once

#include "gfx/draw.h"

namespace gfx::detail {

// Blends the pixels [x1, x2] of row y, all inside target.clip. Each pixel gets colors[i] (or
// `color` when colors is null) at opacity opa_mix(opa, alpha[i]) (alpha null: opa), further
// reduced by the target's rounded masks.
void blend_row(DrawTarget& target, Coord y, Coord x1, Coord x2, Color color, const Color* colors,
               const Opa* alpha, Opa opa, BlendMode mode);

// The radius actually drawn: at most half of the shorter side.
Coord clamp_radius(const Area& a, Coord radius);
// Coverage of pixel (x, y) by the rounded rectangle a with a clamped radius r (0 outside).
Opa rrect_coverage(const Area& a, Coord r, Coord x, Coord y);

}  // namespace gfx::detail
