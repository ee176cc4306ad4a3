/*
 * Wraps a library canvas over an owned RGB888 buffer as a drawable widget. Fill and line colour
 * and opacity are stored as state for later draw calls to use. Rectangles from canvas_draw_rect go
 * to a shared layer that exists only between canvas_draw_begin and canvas_draw_end, which may nest
 * because their depth is counted. canvas_fill opens its own layer, while pixels and lines are set
 * directly on the canvas.
 */
#include "view_modules/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/draw.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct Canvas : WidgetObject {
    gfx::Object* canvas = nullptr;
    // Backing store handed to the canvas; sized once in canvas_alloc.
    std::vector<uint8_t> buffer;
    gfx::Color fill_color = gfx::kColorBlack;
    gfx::Opa fill_opa = gfx::kOpaCover;
    gfx::Color line_color = gfx::kColorWhite;
    gfx::Opa line_opa = gfx::kOpaCover;
    gfx::Coord line_width = 1;
    // Valid only while draw_depth is above 0.
    gfx::DrawTarget layer{};
    uint32_t draw_depth = 0;
};

namespace {

void canvas_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    static_cast<Canvas*>(obj)->canvas = gfx::canvas_create(obj);
}

const gfx::ObjectClass canvas_module_class{
    .name = "widget-canvas",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<Canvas>,
    .constructor = canvas_constructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

Canvas* checked(Canvas* canvas) {
    tamo_check(canvas);
    return canvas;
}

gfx::Color to_gfx(Color c) {
    // The components are passed to the library colour as blue, green, red, in that order.
    return gfx::Color{c.b, c.g, c.r};
}

gfx::Opa to_opa(float opacity) {
    // The value is clamped to 0..1, then scaled and truncated: 0.5 gives 127, 1.0 gives 255, and
    // -1 gives 0.
    return static_cast<gfx::Opa>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f);
}

}  // namespace

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    tamo_check(width > 0 && height > 0);
    auto* canvas =
        static_cast<Canvas*>(widget_create_object(canvas_module_class, LvThemeClassCount, parent));
    const auto w = static_cast<gfx::Coord>(width);
    const auto h = static_cast<gfx::Coord>(height);
    // The buffer is zero-filled, so the canvas starts black.
    canvas->buffer.assign(gfx::canvas_buffer_size(gfx::ColorFormat::RGB888, w, h), 0);
    gfx::canvas_set_buffer(canvas->canvas, canvas->buffer.data(), w, h, gfx::ColorFormat::RGB888);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    gfx::obj_delete(checked(canvas));
}

Widget* canvas_get_base(Canvas* canvas) {
    return widget_from_obj(checked(canvas));
}

void canvas_draw_begin(Canvas* canvas) {
    // Only the outermost begin creates the layer; inner calls just count up, so nested drawing
    // shares one layer.
    if (checked(canvas)->draw_depth++ == 0) canvas->layer = gfx::canvas_init_layer(canvas->canvas);
}

void canvas_draw_end(Canvas* canvas) {
    tamo_check(checked(canvas)->draw_depth > 0);
    // Only the matching last end finishes the layer.
    if (--canvas->draw_depth == 0) gfx::canvas_finish_layer(canvas->canvas);
}

void canvas_clear(Canvas* canvas) {
    // Uses opaque black rather than the stored fill colour.
    gfx::canvas_fill_bg(checked(canvas)->canvas, gfx::kColorBlack, gfx::kOpaCover);
}

void canvas_set_fill_color(Canvas* canvas, Color color, float opacity) {
    checked(canvas)->fill_color = to_gfx(color);
    canvas->fill_opa = to_opa(opacity);
}

void canvas_set_line_color(Canvas* canvas, Color color, float opacity) {
    checked(canvas)->line_color = to_gfx(color);
    canvas->line_opa = to_opa(opacity);
}

void canvas_set_line_width(Canvas* canvas, uint32_t width) {
    checked(canvas)->line_width = static_cast<gfx::Coord>(width);
}

void canvas_fill(Canvas* canvas) {
    const gfx::ImageDsc& dsc = gfx::canvas_get_image(checked(canvas)->canvas);
    // Opens its own layer regardless of draw_depth and covers the whole image; area corners are
    // inclusive, hence the -1 on width and height.
    gfx::DrawTarget target = gfx::canvas_init_layer(canvas->canvas);
    gfx::RectDsc rect;
    rect.bg_color = canvas->fill_color;
    rect.bg_opa = canvas->fill_opa;
    gfx::draw_rect(target, rect, gfx::Area{0, 0, dsc.header.w - 1, dsc.header.h - 1});
    gfx::canvas_finish_layer(canvas->canvas);
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    gfx::canvas_set_px(checked(canvas)->canvas, x, y, to_gfx(color), gfx::kOpaCover);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    checked(canvas);
    // Bresenham's algorithm, with dy kept negative so that err = dx + dy decides both axis steps;
    // both end points are set. E.g. (0,0) to (3,1): dx=3, dy=-1, err=2, giving pixels (0,0),
    // (1,0), (2,1), (3,1).
    const int32_t dx = std::abs(x2 - x1);
    const int32_t dy = -std::abs(y2 - y1);
    const int32_t sx = x1 < x2 ? 1 : -1;
    const int32_t sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    while (true) {
        // Each pixel is set in line_color at full cover, one pixel wide.
        gfx::canvas_set_px(canvas->canvas, x1, y1, canvas->line_color, gfx::kOpaCover);
        if (x1 == x2 && y1 == y2) break;
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y1 += sy;
        }
    }
    // A single invalidation after all pixels are set, so the canvas is redrawn once for the whole
    // line.
    gfx::obj_invalidate(canvas->canvas);
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height,
                      bool fill) {
    // Draws into the shared layer, so it must fall between canvas_draw_begin and canvas_draw_end.
    tamo_check(checked(canvas)->draw_depth > 0);
    gfx::RectDsc rect;
    rect.bg_color = canvas->fill_color;
    // Without fill only the border shows.
    rect.bg_opa = fill ? canvas->fill_opa : gfx::kOpaTransparent;
    rect.border_color = canvas->line_color;
    rect.border_opa = canvas->line_opa;
    rect.border_width = canvas->line_width;
    // Corners are inclusive: e.g. x=2, width=3 covers columns 2 to 4.
    gfx::draw_rect(canvas->layer, rect, gfx::Area{x, y, x + width - 1, y + height - 1});
}
