// The canvas widget: an image whose pixels the caller owns and draws into.
//
// A canvas shows a buffer of its own size in RGB888, L8 or ARGB8888 (premultiplied alpha: the
// colour channels are stored multiplied by alpha). It is an image (image.h) in every other
// respect: content-sized by default, drawn with image_opa, the recolour, the object's opacity and
// blend mode, scaled around its pivot with image_set_scale_x/y() and image_set_pivot().
//
// Pixels are written directly (canvas_set_px, canvas_fill_bg) or drawn through a draw layer:
// canvas_init_layer() returns a target over the buffer in canvas coordinates, on which
// draw_rect(), draw_text() and draw_image() (draw.h) work as on a display; canvas_finish_layer()
// then marks the canvas for redraw. Direct pixel writes do not mark it: call obj_invalidate()
// after a batch of them (a frame player writes a whole frame, then invalidates once).
//
// Thread context: library lock held. A null or non-canvas object, a buffer call without buffer,
// or a pixel position outside the buffer for canvas_get_px() is misuse.
#pragma once

#include <cstdint>

#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "gfx/object.h"

namespace gfx {

extern const ObjectClass canvas_class;  // "canvas", base "image"

struct ColorOpa {
    Color color;
    Opa opa = kOpaCover;
    constexpr bool operator==(const ColorOpa&) const = default;
};

Object* canvas_create(Object* parent);

// Bytes a buffer of w x h pixels of format cf needs (rows without padding).
uint32_t canvas_buffer_size(ColorFormat cf, Coord w, Coord h);
// Shows `buf` (not owned, at least canvas_buffer_size() bytes, valid while shown) as a w x h
// picture of format cf: RGB888, L8 or ARGB8888 (premultiplied); anything else is misuse.
void canvas_set_buffer(Object* canvas, uint8_t* buf, Coord w, Coord h, ColorFormat cf);
uint8_t* canvas_get_buffer(const Object* canvas);
// The buffer as an image descriptor (for drawing it elsewhere).
const ImageDsc& canvas_get_image(const Object* canvas);

// Replaces a pixel: the colour (its luminance on L8) and, on ARGB8888, the opacity. Positions
// outside the buffer are ignored.
void canvas_set_px(Object* canvas, Coord x, Coord y, Color color, Opa opa);
// The pixel at (x, y); ARGB8888 pixels come back unpremultiplied, other formats opaque.
ColorOpa canvas_get_px(const Object* canvas, Coord x, Coord y);
// Replaces every pixel as canvas_set_px() does, and marks the canvas for redraw.
void canvas_fill_bg(Object* canvas, Color color, Opa opa);

// A draw target over the whole buffer, (0, 0) its top-left pixel.
DrawTarget canvas_init_layer(Object* canvas);
// Ends drawing through the layer: marks the canvas for redraw.
void canvas_finish_layer(Object* canvas);

}  // namespace gfx
