// The bar widget: a value in a range shown as a filled part (the indicator) of the bar.
//
// The main part draws like a plain object (background, border). The indicator is a rectangle in
// the indicator part's style (background with gradient, radius, border, opacities) inside the
// bar's content box: from the left for a bar at least as wide as it is high, else from the
// bottom, with a length of floor(content length x (value - min) / (max - min)) pixels; a length of
// 0 draws nothing. Nothing styles the indicator by default: a theme or the caller gives it a
// background.
//
// Animated changes move the shown value from the one shown now to the new one linearly over the
// main part's anim_duration, or kBarAnimMs when that is 0. bar_get_value() answers the new
// value at once.
//
// Thread context: library lock held. A null or non-bar object, or min >= max, is misuse.
#pragma once

#include <cstdint>

#include "gfx/object.h"

namespace gfx {

extern const ObjectClass bar_class;  // "bar", 100 x 10 pixels, not scrollable

inline constexpr uint32_t kBarAnimMs = 200;

Object* bar_create(Object* parent);
// Sets the range (default 0..100) and clamps the value into it, at once.
void bar_set_range(Object* bar, int32_t min, int32_t max);
// Sets the value, clamped to the range; with `anim` the indicator moves there over time.
void bar_set_value(Object* bar, int32_t value, bool anim);
int32_t bar_get_value(const Object* bar);
int32_t bar_get_min_value(const Object* bar);
int32_t bar_get_max_value(const Object* bar);

}  // namespace gfx
