// The QR code widget: a canvas (canvas.h) showing data encoded as a QR code.
//
// The data is encoded in binary mode with error correction level medium, raised to the highest
// level that still fits the same symbol version (boost), any version from 1 to 40 and the best
// mask. The symbol is drawn into a square of `size` pixels: each module is an integer scale x
// scale block, scale = size / (modules + quiet zone), and the symbol sits in the middle; the
// quiet zone (off by default: the widget usually sits on a card that provides it) adds four light
// modules on each side. Pixels outside the modules take the light colour.
//
// Colours: dark modules qrcode_set_dark_color() (default black), light ones
// qrcode_set_light_color() (default white); the object's opacity and blend mode apply as to any
// canvas.
//
// Thread context: library lock held. A null or non-QR object, or a size below 1, is misuse.
#pragma once

#include <cstdint>

#include "gfx/canvas.h"

namespace gfx {

extern const ObjectClass qrcode_class;  // "qrcode", base "canvas"

// Creates the widget with a size of 100 pixels and no data (a light square).
Object* qrcode_create(Object* parent);
// Sets the side in pixels and draws the current data again.
void qrcode_set_size(Object* qr, Coord size);
void qrcode_set_dark_color(Object* qr, Color color);
void qrcode_set_light_color(Object* qr, Color color);
void qrcode_set_quiet_zone(Object* qr, bool quiet_zone);
// Encodes and draws `len` bytes of data (copied). Returns false, logs the reason and shows a
// light square when the data does not fit a QR code or the symbol does not fit the size with at
// least one pixel per module.
bool qrcode_update(Object* qr, const void* data, uint32_t len);
// The modules per side of the current symbol (without quiet zone); 0 without one.
uint32_t qrcode_get_modules(const Object* qr);

}  // namespace gfx
