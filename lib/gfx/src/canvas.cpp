// The canvas widget.
#include "gfx/canvas.h"

#include <cstring>

#include "image_internal.h"

namespace gfx {

using detail::check;

using detail::Canvas;

namespace {

Canvas* as_canvas(Object* obj) {
    return obj_cast<Canvas>(obj, canvas_class);
}
const Canvas* as_canvas(const Object* obj) {
    return as_canvas(const_cast<Object*>(obj));
}

Canvas* with_buffer(const Object* obj) {
    Canvas* c = as_canvas(const_cast<Object*>(obj));
    check(c->buffer.data != nullptr, "gfx: canvas without buffer");
    return c;
}

// Rows are stride bytes apart and each pixel takes color_format_bpp/8 bytes. Nothing checks the
// range here.
uint8_t* pixel_at(Canvas* c, Coord x, Coord y) {
    const ImageHeader& h = c->buffer.header;
    return const_cast<uint8_t*>(c->buffer.data) + static_cast<size_t>(y) * h.stride +
           static_cast<size_t>(x) * (color_format_bpp(h.cf) / 8);
}

// RGB888 is stored as blue, green, red. ARGB8888 holds channels premultiplied by opa/255, with
// alpha last. L8 keeps only the luminance, and the opaque formats ignore opa.
void write_px(ColorFormat cf, uint8_t* p, Color color, Opa opa) {
    switch (cf) {
        case ColorFormat::L8:
            p[0] = luminance(color);
            break;
        case ColorFormat::RGB888:
            p[0] = color.b;
            p[1] = color.g;
            p[2] = color.r;
            break;
        default:
            p[0] = div255(color.b * opa);
            p[1] = div255(color.g * opa);
            p[2] = div255(color.r * opa);
            p[3] = opa;
            break;
    }
}

}  // namespace

const ObjectClass canvas_class = {
    .name = "canvas",
    .base = &image_class,
    .create_instance = &instance_factory<Canvas>,
    .constructor = nullptr,
    .destructor = nullptr,
    .event = nullptr,
    .width_def = 0,
    .height_def = 0,
};

Object* canvas_create(Object* parent) {
    return obj_class_create(canvas_class, parent);
}

uint32_t canvas_buffer_size(ColorFormat cf, Coord w, Coord h) {
    check(w > 0 && h > 0, "gfx: bad canvas size");
    return color_format_min_stride(cf, static_cast<uint32_t>(w)) * static_cast<uint32_t>(h);
}

void canvas_set_buffer(Object* obj, uint8_t* buf, Coord w, Coord h, ColorFormat cf) {
    Canvas* c = as_canvas(obj);
    check(buf != nullptr, "gfx: null canvas buffer");
    check(cf == ColorFormat::RGB888 || cf == ColorFormat::L8 || cf == ColorFormat::ARGB8888,
          "gfx: unsupported canvas format");
    // Width and height go into 16-bit header fields, hence the limit. The stride is the format's
    // smallest, as in canvas_buffer_size, and buf must hold at least that size.
    check(w > 0 && h > 0 && w <= 0xFFFF && h <= 0xFFFF, "gfx: bad canvas size");
    ImageDsc& d = c->buffer;
    d.header.cf = cf;
    // Flags the data as premultiplied, matching what write_px stores for ARGB8888.
    d.header.flags = cf == ColorFormat::ARGB8888 ? kImageFlagPremultiplied : 0;
    d.header.w = static_cast<uint16_t>(w);
    d.header.h = static_cast<uint16_t>(h);
    d.header.stride = static_cast<uint16_t>(color_format_min_stride(cf, static_cast<uint32_t>(w)));
    d.data = buf;
    d.data_size = canvas_buffer_size(cf, w, h);
    check(image_set_src(obj, &d), "gfx: canvas buffer not drawable");
}

uint8_t* canvas_get_buffer(const Object* obj) {
    return const_cast<uint8_t*>(as_canvas(obj)->buffer.data);
}

const ImageDsc& canvas_get_image(const Object* obj) {
    return as_canvas(obj)->buffer;
}

void canvas_set_px(Object* obj, Coord x, Coord y, Color color, Opa opa) {
    Canvas* c = with_buffer(obj);
    const ImageHeader& h = c->buffer.header;
    // Pixels outside the buffer are silently ignored here, while canvas_get_px treats them as
    // fatal.
    if (x < 0 || y < 0 || x >= h.w || y >= h.h) return;
    write_px(h.cf, pixel_at(c, x, y), color, opa);
}

ColorOpa canvas_get_px(const Object* obj, Coord x, Coord y) {
    Canvas* c = with_buffer(obj);
    const ImageHeader& h = c->buffer.header;
    check(x >= 0 && y >= 0 && x < h.w && y < h.h, "gfx: canvas pixel out of range");
    const uint8_t* p = pixel_at(c, x, y);
    switch (h.cf) {
        case ColorFormat::L8:
            return {Color{p[0], p[0], p[0]}, kOpaCover};
        case ColorFormat::RGB888:
            return {Color{p[0], p[1], p[2]}, kOpaCover};
        default:
            // ARGB8888 pixels are converted back from premultiplied form.
            return {color_unpremultiply(p[0], p[1], p[2], p[3]), p[3]};
    }
}

void canvas_fill_bg(Object* obj, Color color, Opa opa) {
    Canvas* c = with_buffer(obj);
    const ImageHeader& h = c->buffer.header;
    const uint32_t bpp = color_format_bpp(h.cf) / 8;
    // Four bytes hold the largest pixel of the accepted formats.
    uint8_t pixel[4];
    write_px(h.cf, pixel, color, opa);
    uint8_t* row = pixel_at(c, 0, 0);
    // Fills the first row pixel by pixel, then copies it whole, stride bytes at a time, to every
    // other row.
    for (Coord x = 0; x < h.w; ++x)
        std::memcpy(row + static_cast<size_t>(x) * bpp, pixel, bpp);
    for (Coord y = 1; y < h.h; ++y)
        std::memcpy(pixel_at(c, 0, y), row, h.stride);
    obj_invalidate(obj);
}

// The returned target writes straight into the canvas buffer. Call canvas_finish_layer afterwards
// so the object is invalidated and the drawing appears.
DrawTarget canvas_init_layer(Object* obj) {
    Canvas* c = with_buffer(obj);
    const ImageHeader& h = c->buffer.header;
    return draw_target_for_buffer(canvas_get_buffer(obj), h.cf, h.w, h.h);
}

void canvas_finish_layer(Object* obj) {
    with_buffer(obj);
    obj_invalidate(obj);
}

}  // namespace gfx
