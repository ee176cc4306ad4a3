// The PNG to ".bin" converter: its files decode and draw as the source picture.
#include <gtest/gtest.h>

#include "gfx/draw.h"
#include "gfx/image_dsc.h"
#include "png2bin.h"

namespace {

using namespace gfx;

// Draws the file's picture over black into an RGB888 buffer and returns pixel (x, y) as 0xRRGGBB.
std::vector<uint32_t> draw(const std::vector<uint8_t>& file, uint32_t w, uint32_t h) {
    // The decode must succeed for the drawing below to mean anything; the zeroed buffer is the
    // black background.
    DecodedImage img;
    EXPECT_EQ(img.decode(file), ImageStatus::Ok);
    std::vector<uint8_t> buf(w * h * 3, 0);
    DrawTarget t = draw_target_for_buffer(buf.data(), ColorFormat::RGB888, static_cast<Coord>(w),
                                          static_cast<Coord>(h));
    draw_image(t, ImageDrawDsc{}, Point{0, 0}, img.dsc());
    std::vector<uint32_t> px;
    for (size_t i = 0; i < w * h; ++i)
        px.push_back((buf[i * 3 + 2] << 16) | (buf[i * 3 + 1] << 8) | buf[i * 3]);
    return px;
}

// Four RGBA pixels, all with alpha 255: red, (0, 200, 100), (10, 20, 30) and white.
const std::vector<uint8_t> kOpaque = {255, 0,  0,  255, 0,   200, 100, 255,
                                      10,  20, 30, 255, 255, 255, 255, 255};

TEST(Png2Bin, FormatsRoundTrip) {
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(png2bin::encode(kOpaque, 2, 2, ColorFormat::RGB888, out, error));
    // The expected size is a 12-byte header plus two rows of two 3-byte pixels.
    EXPECT_EQ(out.size(), 12u + 2 * 6);
    EXPECT_EQ(draw(out, 2, 2), (std::vector<uint32_t>{0xFF0000, 0x00C864, 0x0A141E, 0xFFFFFF}));
    ASSERT_TRUE(png2bin::encode(kOpaque, 2, 2, ColorFormat::L8, out, error));
    const uint32_t l0 = luminance(color_hex(0xFF0000));
    // L8 keeps only the luminance, so red comes back as a grey with 77 in each channel.
    EXPECT_EQ(draw(out, 2, 2)[0], l0 * 0x010101u);
    ASSERT_TRUE(png2bin::encode(kOpaque, 2, 2, ColorFormat::RGB565, out, error));
    // RGB565 keeps fewer bits per channel, so the middle two colours come back close to, but not
    // equal to, the source; the pure red and white survive exactly.
    EXPECT_EQ(draw(out, 2, 2), (std::vector<uint32_t>{0xFF0000, 0x00C663, 0x081421, 0xFFFFFF}));
    const std::vector<uint8_t> half = {255, 255, 255, 128};
    ASSERT_TRUE(png2bin::encode(half, 1, 1, ColorFormat::ARGB8888, out, error));
    // White at alpha 128 over black gives 128 in each channel, both with a separate alpha and with
    // the luminance-alpha pair.
    EXPECT_EQ(draw(out, 1, 1)[0], 0x808080u);
    ASSERT_TRUE(png2bin::encode(half, 1, 1, ColorFormat::AL88, out, error));
    EXPECT_EQ(draw(out, 1, 1)[0], 0x808080u);
}

TEST(Png2Bin, IndexedNeedsTwoColours) {
    // Four pixels wide: magenta, two fully transparent blacks and magenta, exactly two distinct
    // RGBA values.
    const std::vector<uint8_t> two = {255, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 255, 255};
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(png2bin::encode(two, 4, 1, ColorFormat::I1, out, error));
    // The header, an 8-byte palette for the two colours, and one byte holding four 1-bit pixels.
    EXPECT_EQ(out.size(), 12u + 8 + 1);
    // The transparent pixels drawn over black read back as 0.
    EXPECT_EQ(draw(out, 4, 1), (std::vector<uint32_t>{0xFF00FF, 0, 0, 0xFF00FF}));
    // The opaque sample has four colours, which one bit per pixel cannot index, so encoding fails
    // and fills error.
    EXPECT_FALSE(png2bin::encode(kOpaque, 2, 2, ColorFormat::I1, out, error));
    EXPECT_FALSE(error.empty());
}

TEST(Png2Bin, DefaultFormatAndNames) {
    EXPECT_EQ(png2bin::default_format(kOpaque), ColorFormat::RGB888);
    // A single alpha below 255 is enough to pick the format with alpha.
    EXPECT_EQ(png2bin::default_format({1, 2, 3, 254}), ColorFormat::ARGB8888);
    EXPECT_EQ(png2bin::parse_format("AL88"), ColorFormat::AL88);
    EXPECT_FALSE(png2bin::parse_format("A8").has_value());
}

}  // namespace
