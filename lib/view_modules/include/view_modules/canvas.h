// Canvas: a widget with its own 24-bit colour picture of a fixed size that the application draws
// into: pixels, lines and rectangles in a fill colour and a line colour with their opacities.
//
// Pixels and lines are written at once. Rectangles are drawn through a drawing layer, only
// between canvas_draw_begin and canvas_draw_end; begin and end nest, and the outermost end
// finishes the layer and shows the result. Pixel writes are shown at the next end (or the next
// change that redraws the canvas).
//
// Thread context: under the GUI lock. Contract violations: a null canvas, a zero size, a
// rectangle outside begin and end, an end without begin.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct Canvas Canvas;

// Class "widget-canvas", size content (the picture).
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
// Every pixel black.
void canvas_clear(Canvas* canvas);
// Opacities from 0 to 1 (stored as opacity x 255 truncated).
void canvas_set_fill_color(Canvas* canvas, Color color, float opacity);
void canvas_set_line_color(Canvas* canvas, Color color, float opacity);
void canvas_set_line_width(Canvas* canvas, uint32_t width);
// Covers the picture with the fill colour at the fill opacity.
void canvas_fill(Canvas* canvas);
// Replaces one pixel; positions outside the picture are ignored.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
// The pixels from (x1, y1) to (x2, y2), both ends included, in the line colour.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// A rectangle bordered with the line colour, width and opacity, filled with the fill colour and
// opacity when `fill` is set.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill);
