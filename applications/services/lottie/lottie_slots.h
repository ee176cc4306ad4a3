// Lottie slots for a renderer that knows none. A slotted property names its value by id,
// `"c": {"sid": "fill"}`, and the animation's top-level "slots" object holds the values,
// `"slots": {"fill": {"p": {"a": 0, "k": [1, 0, 0]}}}`. Inlining replaces every such property with
// the "p" of its slot, so that the renderer sees an ordinary property.
//
// Any thread; no kernel calls. The texts are not kept.
#pragma once

#include <string>
#include <string_view>

// `overrides` (empty: none) is a JSON object of slots in the same form as "slots"; its entries
// replace the file's slots of the same id. A property whose slot exists nowhere, or whose slot has
// no "p", stays as it is. Returns false (and leaves `out` untouched) when `animation` is not a JSON
// object with a non-empty "layers" array, or `overrides` is not a JSON object.
bool lottie_slots_inline(std::string_view animation, std::string_view overrides, std::string* out);

// Merges the slots of `update` (a JSON object of slots) into `slots` (the same form, empty for
// none): an id present in both takes the value of `update`. False, and `slots` untouched, when
// either is not a JSON object.
bool lottie_slots_merge(std::string* slots, std::string_view update);
