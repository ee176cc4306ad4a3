// The QR code widget, over the encoder of the qrcodegen library.
#include "gfx/qrcode.h"

#include <qrcodegen/qrcodegen.h>

#include <cstring>
#include <vector>

#include "image_internal.h"

namespace gfx {

using detail::check;

namespace {

constexpr Coord kDefaultSize = 100;
// Number of light modules added on each side when `quiet_zone` is set; `render` divides the pixel
// size by `modules + 2 * kQuietModules`.
constexpr int kQuietModules = 4;

// A canvas whose pixel buffer is `pixels`; every setter changes one field and then calls `render`,
// which rebuilds the whole picture from `symbol`, `size`, `dark`, `light` and `quiet_zone`.
class QrCode : public detail::Canvas {
  public:
    // Holds size × size RGB888 pixels, three bytes each, written in B, G, R order by `fill`.
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> data;
    std::vector<uint8_t> symbol;  // the encoder's output; empty without a symbol
    Coord size = kDefaultSize;
    Color dark = kColorBlack;
    Color light = kColorWhite;
    bool quiet_zone = false;
};

QrCode* as_qr(Object* obj) {
    return obj_cast<QrCode>(obj, qrcode_class);
}
const QrCode* as_qr(const Object* obj) {
    return as_qr(const_cast<Object*>(obj));
}

// Writes the rectangle as given, with no clipping, so callers keep it inside the size × size
// buffer.
void fill(QrCode* qr, Coord x, Coord y, Coord w, Coord h, Color color) {
    for (Coord row = y; row < y + h; ++row) {
        // Byte offset of pixel (x, row) is (row * size + x) * 3; the row is widened to size_t
        // before multiplying.
        uint8_t* p = qr->pixels.data() + (static_cast<size_t>(row) * qr->size + x) * 3;
        for (Coord col = 0; col < w; ++col, p += 3) {
            p[0] = color.b;
            p[1] = color.g;
            p[2] = color.r;
        }
    }
}

// Draws the symbol (or a light square without one); false when the symbol does not fit.
bool render(QrCode* qr) {
    qr->pixels.resize(canvas_buffer_size(ColorFormat::RGB888, qr->size, qr->size));
    fill(qr, 0, 0, qr->size, qr->size, qr->light);
    bool fits = true;
    if (!qr->symbol.empty()) {
        const int modules = qrcodegen_getSize(qr->symbol.data());
        const int quiet = qr->quiet_zone ? kQuietModules : 0;
        // Whole pixels per module, rounded down. With 100 pixels and a 21-module symbol this is
        // 100 / 29 = 3 with the quiet zone and 100 / 21 = 4 without; a result of 0 means even one
        // pixel per module does not fit.
        const Coord scale = qr->size / (modules + 2 * quiet);
        if (scale == 0) {
            detail::log(LogLevel::Warn, "QR code of %d modules does not fit %d pixels", modules,
                        static_cast<int>(qr->size));
            fits = false;
        } else {
            // Only the symbol is centred; the quiet zone is simply the light margin left around
            // it. For 100 pixels, scale 3 and 21 modules: (100 - 63) / 2 = 18.
            const Coord offset = (qr->size - scale * modules) / 2;
            for (int y = 0; y < modules; ++y) {
                for (int x = 0; x < modules; ++x) {
                    if (qrcodegen_getModule(qr->symbol.data(), x, y)) {
                        fill(qr, offset + x * scale, offset + y * scale, scale, scale, qr->dark);
                    }
                }
            }
        }
    }
    // The buffer is handed to the canvas again after each render, because `resize` may have moved
    // the pixel data.
    canvas_set_buffer(qr, qr->pixels.data(), qr->size, qr->size, ColorFormat::RGB888);
    obj_invalidate(qr);
    return fits;
}

}  // namespace

const ObjectClass qrcode_class = {
    .name = "qrcode",
    .base = &canvas_class,
    .create_instance = &instance_factory<QrCode>,
    .constructor = [](const ObjectClass*, Object* obj) { render(as_qr(obj)); },
    .destructor = nullptr,
    .event = nullptr,
    .width_def = 0,
    .height_def = 0,
};

Object* qrcode_create(Object* parent) {
    return obj_class_create(qrcode_class, parent);
}

void qrcode_set_size(Object* obj, Coord size) {
    QrCode* qr = as_qr(obj);
    // Sizes run from 1 to 0xFFFF pixels.
    check(size > 0 && size <= 0xFFFF, "gfx: bad QR code size");
    qr->size = size;
    render(qr);
}

void qrcode_set_dark_color(Object* obj, Color color) {
    QrCode* qr = as_qr(obj);
    qr->dark = color;
    render(qr);
}

void qrcode_set_light_color(Object* obj, Color color) {
    QrCode* qr = as_qr(obj);
    qr->light = color;
    render(qr);
}

void qrcode_set_quiet_zone(Object* obj, bool quiet_zone) {
    QrCode* qr = as_qr(obj);
    qr->quiet_zone = quiet_zone;
    render(qr);
}

// The old symbol is cleared first, so on any failure the widget is re-rendered as a plain light
// square. If encoding succeeds but the symbol is too large for the pixel size, the symbol is kept
// and false comes from `render`.
bool qrcode_update(Object* obj, const void* data, uint32_t len) {
    QrCode* qr = as_qr(obj);
    check(data != nullptr || len == 0, "gfx: null QR code data");
    qr->symbol.clear();
    // Longer data would not fit the fixed-size encoder buffers allocated below.
    if (len > qrcodegen_BUFFER_LEN_MAX) {
        detail::log(LogLevel::Warn, "QR code data of %u bytes is too long",
                    static_cast<unsigned>(len));
        render(qr);
        return false;
    }
    // The encoder works in place: the data buffer doubles as its scratch space.
    std::vector<uint8_t> scratch(qrcodegen_BUFFER_LEN_MAX);
    std::vector<uint8_t> symbol(qrcodegen_BUFFER_LEN_MAX);
    if (len > 0) std::memcpy(scratch.data(), data, len);
    // Medium error correction with any version and mask; the final `true` lets the library raise
    // the correction level when that does not need a larger version.
    if (!qrcodegen_encodeBinary(scratch.data(), len, symbol.data(), qrcodegen_Ecc_MEDIUM,
                                qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO,
                                true)) {
        detail::log(LogLevel::Warn, "QR code data of %u bytes does not fit a QR code",
                    static_cast<unsigned>(len));
        render(qr);
        return false;
    }
    // The symbol replaces the widget's only after a successful encode.
    qr->symbol = std::move(symbol);
    return render(qr);
}

uint32_t qrcode_get_modules(const Object* obj) {
    const QrCode* qr = as_qr(obj);
    // Side length in modules, or 0 when there is no symbol.
    return qr->symbol.empty() ? 0 : static_cast<uint32_t>(qrcodegen_getSize(qr->symbol.data()));
}

}  // namespace gfx
