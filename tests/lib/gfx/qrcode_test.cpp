// The QR code widget: module placement, scale, centring and quiet zone against the encoder's
// module map; colours; data and sizes that do not fit.
#include "gfx/qrcode.h"

#include <qrcodegen/qrcodegen.h>

#include <string>

#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

constexpr const char* kUrl = "https://example.org/help/wifi";

class GfxQrCode : public GfxTest {};

// The module map of data at error correction medium with boost, as the widget encodes it.
std::vector<uint8_t> reference_symbol(const std::string& data) {
    // Both buffers get the maximum length so any version fits; the data is copied into temp
    // because the encoder takes its input in that buffer and may overwrite it, and the final true
    // lets it raise the error correction level when the version has room.
    std::vector<uint8_t> temp(qrcodegen_BUFFER_LEN_MAX);
    std::vector<uint8_t> symbol(qrcodegen_BUFFER_LEN_MAX);
    std::copy(data.begin(), data.end(), temp.begin());
    EXPECT_TRUE(qrcodegen_encodeBinary(temp.data(), data.size(), symbol.data(),
                                       qrcodegen_Ecc_MEDIUM, qrcodegen_VERSION_MIN,
                                       qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true));
    return symbol;
}

TEST_F(GfxQrCode, ModulesScaledAndCentredInTheSquare) {
    const auto symbol = reference_symbol(kUrl);
    const int modules = qrcodegen_getSize(symbol.data());
    // 29 modules per side is 17 + 4 * 3, the size of version 3.
    ASSERT_EQ(modules, 29);  // version 3 at this length
    struct Case {
        Coord size;
        bool quiet;
        Coord scale;  // size / (modules + quiet zone)
        Coord offset;
    };
    // The offset centres the modules alone: (50 - 29) / 2 = 10 rounded down, and with the quiet
    // zone (90 - 2 * 29) / 2 = 16; 58 / 29 gives scale 2 with no margin.
    const Case cases[] = {
        {29, false, 1, 0}, {50, false, 1, 10}, {58, false, 2, 0},
        {70, true, 1, 20}, {90, true, 2, 16},  {117, true, 3, 15},
    };
    Object* qr = qrcode_create(display_get_screen_active(front));
    qrcode_set_dark_color(qr, color_hex(0x102030));
    qrcode_set_light_color(qr, color_hex(0xF0E0D0));
    ASSERT_TRUE(qrcode_update(qr, kUrl, static_cast<uint32_t>(std::string(kUrl).size())));
    EXPECT_EQ(qrcode_get_modules(qr), 29u);
    for (const Case& c : cases) {
        qrcode_set_quiet_zone(qr, c.quiet);
        qrcode_set_size(qr, c.size);
        EXPECT_EQ(obj_get_width(qr), c.size);
        int wrong = 0;
        for (Coord y = 0; y < c.size; ++y) {
            for (Coord x = 0; x < c.size; ++x) {
                // Maps each pixel back to its module by removing the centring offset and dividing
                // by the scale; pixels before the offset or past the last module must show the
                // light colour.
                const Coord mx = (x - c.offset) / c.scale;
                const Coord my = (y - c.offset) / c.scale;
                const bool inside = x >= c.offset && y >= c.offset && mx < modules && my < modules;
                // The && skips the module lookup for positions outside the symbol.
                const bool dark = inside && qrcodegen_getModule(symbol.data(), mx, my);
                const Color want = dark ? color_hex(0x102030) : color_hex(0xF0E0D0);
                // Mismatches are counted rather than asserted one by one, so each case reports a
                // single line.
                wrong += canvas_get_px(qr, x, y).color != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "size " << c.size << (c.quiet ? " with" : " without")
                            << " quiet zone";
    }
}

TEST_F(GfxQrCode, DataOrSizeThatDoesNotFitShowsALightSquare) {
    Object* qr = qrcode_create(display_get_screen_active(front));
    qrcode_set_size(qr, 40);
    const std::string too_long(3000, 'x');  // beyond version 40 at level medium
    // A failed update leaves the widget with no modules, a white square and a log line naming the
    // cause.
    EXPECT_FALSE(qrcode_update(qr, too_long.data(), static_cast<uint32_t>(too_long.size())));
    EXPECT_EQ(qrcode_get_modules(qr), 0u);
    EXPECT_EQ(canvas_get_px(qr, 0, 0).color, kColorWhite);
    ASSERT_FALSE(log_lines.empty());
    EXPECT_NE(log_lines.back().find("does not fit a QR code"), std::string::npos);
    qrcode_set_size(qr, 20);  // 29 modules cannot be drawn in 20 pixels
    // Here the data fits a QR code, but 29 modules need more than 20 pixels, so the update fails
    // for the size instead.
    EXPECT_FALSE(qrcode_update(qr, kUrl, static_cast<uint32_t>(std::string(kUrl).size())));
    EXPECT_NE(log_lines.back().find("does not fit 20 pixels"), std::string::npos);
    EXPECT_EQ(canvas_get_px(qr, 0, 0).color, kColorWhite);
    qrcode_set_size(qr, 33);  // the symbol kept its data: now it fits, 2 pixels in
    // At 33 pixels the scale is 1 and the offset (33 - 29) / 2 = 2, so (2, 2) is the first module.
    EXPECT_EQ(canvas_get_px(qr, 2, 2).color, kColorBlack);  // the finder pattern's corner
}

TEST_F(GfxQrCode, GoldenCardOnTheBackDisplay) {
    Object* scr = display_get_screen_active(back);
    obj_set_style_bg_opa(scr, kOpaCover);
    obj_set_style_bg_color(scr, kColorBlack);
    Object* card = obj_create(scr);
    obj_align(card, Align::RightMid, -3, 0);
    obj_set_style_radius(card, 4);
    obj_set_style_pad_all(card, 4);
    obj_set_style_bg_opa(card, kOpaCover);
    obj_set_style_bg_color(card, kColorWhite);
    Object* qr = qrcode_create(card);
    qrcode_set_size(qr, 58);
    qrcode_update(qr, kUrl, static_cast<uint32_t>(std::string(kUrl).size()));
    Object* small = qrcode_create(scr);
    obj_set_pos(small, 4, 4);
    qrcode_set_size(small, 45);
    qrcode_set_quiet_zone(small, true);
    qrcode_update(small, "TUVO", 4);
    refresh();
    // Compares the whole back display against the stored reference picture named back_qrcode.
    expect_golden(back, "back_qrcode");
}

}  // namespace
