/*
 * Holds a canvas the size of the display, backed by its own buffer. Capturing copies the display's
 * buffer into it, then applies blur and then dim in place, each only when its stored strength is
 * non-zero, and invalidates the canvas. Setting an effect only stores its strength for the next
 * capture. Both effects work on RGB888 frames and fail the check on any other colour format.
 */
#include "view_modules/snap_image.h"

#include <cstring>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/display.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct SnapImage : WidgetObject {
    gfx::Object* canvas = nullptr;
    std::vector<uint8_t> canvas_buf;
    // Zero means off; indexed by SnapImageEffect.
    uint8_t effect_strength[SnapImageEffectMax] = {};
};

namespace {

// The number of blur passes is strength / 127: strengths 1 to 126 give none, 127 to 253 give one,
// and 254 and 255 give two.
constexpr uint32_t kBlurPassDivisor = 127;

void snap_image_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* image = static_cast<SnapImage*>(obj);
    gfx::Display* display = gfx::obj_get_display(obj);
    const gfx::ColorFormat cf = gfx::display_get_color_format(display);
    const gfx::Coord w = gfx::display_get_width(display);
    const gfx::Coord h = gfx::display_get_height(display);
    // Sized to the display's whole buffer so that capture can copy it in one memcpy; the check
    // makes sure the canvas's own need fits in it.
    image->canvas_buf.assign(gfx::display_get_buffer_size(display), 0);
    tamo_check(image->canvas_buf.size() >= gfx::canvas_buffer_size(cf, w, h));
    image->canvas = gfx::canvas_create(obj);
    gfx::canvas_set_buffer(image->canvas, image->canvas_buf.data(), w, h, cf);
}

const gfx::ObjectClass snap_image_class{
    .name = "widget-snap-image",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<SnapImage>,
    .constructor = snap_image_constructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

SnapImage* checked(SnapImage* image) {
    tamo_check(image);
    return image;
}

void box_blur_pass(uint8_t* pixels, int32_t width, int32_t height) {
    // Each pass reads from this copy, so every output averages the unblurred neighbours and not
    // pixels already changed in this pass; there are three bytes per pixel.
    const std::vector<uint8_t> source(pixels, pixels + static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t sum[3] = {};
            for (int32_t wy = y - 1; wy <= y + 1; ++wy) {
                if (wy < 0 || wy >= height) continue;
                for (int32_t wx = x - 1; wx <= x + 1; ++wx) {
                    if (wx < 0 || wx >= width) continue;
                    const uint8_t* p = &source[(static_cast<size_t>(wy) * width + wx) * 3];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c];
                }
            }
            // Always nine, also where the window is clipped: edges come out darker.
            uint8_t* out = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(sum[c] / 9);
        }
    }
}

// Effects on a 24-bit colour frame (bytes blue, green, red), in place.
void blur_rgb888(uint8_t* pixels, int32_t width, int32_t height, uint8_t strength) {
    for (uint32_t pass = 0; pass < strength / kBlurPassDivisor; ++pass)
        box_blur_pass(pixels, width, height);
}

void dim_rgb888(uint8_t* pixels, int32_t width, int32_t height, uint8_t strength) {
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = &pixels[i * 3];
        // Each pixel is darkened by the full strength through the library's color_darken and
        // written back in the frame's byte order.
        const gfx::Color dimmed = gfx::color_darken(gfx::Color{p[0], p[1], p[2]}, strength);
        p[0] = dimmed.b;
        p[1] = dimmed.g;
        p[2] = dimmed.r;
    }
}

}  // namespace

SnapImage* snap_image_alloc(Widget* parent) {
    return static_cast<SnapImage*>(
        widget_create_object(snap_image_class, LvThemeClassCount, parent));
}

void snap_image_free(SnapImage* image) {
    gfx::obj_delete(checked(image));
}

Widget* snap_image_get_base(SnapImage* image) {
    return widget_from_obj(checked(image));
}

void snap_image_set_effect(SnapImage* image, SnapImageEffect effect, uint8_t strength) {
    tamo_check(effect < SnapImageEffectMax);
    checked(image)->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* image) {
    gfx::Display* display = gfx::obj_get_display(checked(image));
    // Copies the full display buffer size, not just the canvas area.
    std::memcpy(image->canvas_buf.data(), gfx::display_get_buffer(display),
                image->canvas_buf.size());
    const gfx::Coord w = gfx::display_get_width(display);
    const gfx::Coord h = gfx::display_get_height(display);
    const bool rgb = gfx::display_get_color_format(display) == gfx::ColorFormat::RGB888;
    if (const uint8_t blur = image->effect_strength[SnapImageEffectBlur]) {
        // The colour-format check runs only for an effect that is on.
        tamo_check(rgb);
        blur_rgb888(image->canvas_buf.data(), w, h, blur);
    }
    if (const uint8_t dim = image->effect_strength[SnapImageEffectDim]) {
        tamo_check(rgb);
        dim_rgb888(image->canvas_buf.data(), w, h, dim);
    }
    gfx::obj_invalidate(image->canvas);
}
