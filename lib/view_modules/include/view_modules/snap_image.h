// SnapImage: a widget holding a still copy of what a display showed last, optionally blurred
// and dimmed, as the background of an overlay.
//
// Effects run on each capture, blur first, then dim, each only with a non-zero strength:
// - blur: strength / 127 passes (none below 127, one up to 253, two for 254 and 255) of a 3 x 3
//   box filter; each window's sum is divided by 9 even where the window is clipped by the
//   frame's edge, so the edges come out darker;
// - dim: each pixel darkened towards black with level = strength (gfx::color_darken).
// Both work on 24-bit colour frames only: an effect on another display is a contract violation.
//
// Thread context: under the GUI lock. A null image or an effect id of SnapImageEffectMax or more
// is a contract violation.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct SnapImage SnapImage;

typedef enum : uint8_t {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

// Class "widget-snap-image", size content: the size of the parent's display.
SnapImage* snap_image_alloc(Widget* parent);
void snap_image_free(SnapImage* image);
Widget* snap_image_get_base(SnapImage* image);
// Strength 0 turns the effect off.
void snap_image_set_effect(SnapImage* image, SnapImageEffect effect, uint8_t strength);
// Copies the display's last rendered frame and applies the effects.
void snap_image_capture_display(SnapImage* image);
