// The load-error placeholder drawn into a canvas (for modules that show pictures in canvases).
#pragma once

#include "gfx/object.h"

// Width and height of the placeholder.
gfx::Coord placeholder_size();
// Draws the placeholder into a canvas whose ARGB8888 buffer is placeholder_size() square:
// lit pixels opaque magenta, the rest transparent.
void placeholder_draw(gfx::Object* canvas);
