// Images: every drawn colour format, PNG, scaling, opacity and recolouring, the file system
// driver, and bad input that must end in a placeholder and one log line.
#include <string>

#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;
using gfx_test::make_bin;
using gfx_test::make_png;

// A 6 x 4 test picture: a red-to-blue ramp in x, alpha falling in y.
uint8_t ramp(int x) {
    // x runs 0 to 5, so the ramp steps by 51 from 0 to exactly 255 at x 5 and never wraps in the
    // cast.
    return static_cast<uint8_t>(x * 51);
}
uint8_t fade(int y) {
    // Rows 0 to 3 get alpha 255, 195, 135 and 75; row 1's 195 is what the ARGB8888 check below
    // blends with.
    return static_cast<uint8_t>(255 - y * 60);
}

// Builds the raw rows of the 6 x 4 picture, each padded or cut to stride bytes. Red follows the
// ramp and blue is its complement, so column 0 is pure blue and column 5 pure red, while green
// stays 64. For I1, eight fixed bytes precede the rows.
std::vector<uint8_t> picture(ColorFormat cf, uint16_t stride) {
    std::vector<uint8_t> data;
    if (cf == ColorFormat::I1) data = {0, 0, 0, 0, 0x40, 0xC0, 0xFF, 0xFF};
    for (int y = 0; y < 4; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < 6; ++x) {
            const uint8_t r = ramp(x);
            const uint8_t b = static_cast<uint8_t>(255 - r);
            switch (cf) {
                case ColorFormat::L8:
                    row.push_back(r);
                    break;
                case ColorFormat::AL88:
                    row.insert(row.end(), {r, fade(y)});
                    break;
                case ColorFormat::RGB888:
                    // Stored blue, green, red: x 0 gives 255, 64, 0, read back below as 0x0040FF.
                    row.insert(row.end(), {b, 64, r});
                    break;
                case ColorFormat::ARGB8888:
                    row.insert(row.end(), {b, 64, r, fade(y)});
                    break;
                case ColorFormat::RGB565: {
                    // 5-bit red, 6-bit green fixed at 16, 5-bit blue; x 0 (red 0, blue 255) gives
                    // (16 << 5) | 31 = 0x021F, stored low byte first.
                    const uint16_t v =
                        static_cast<uint16_t>(((r >> 3) << 11) | (16 << 5) | (b >> 3));
                    row.insert(row.end(),
                               {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
                    break;
                }
                case ColorFormat::I1:
                    // One byte holds all six pixels of a row; it is pushed at x 0, and bit 7
                    // stands for x 0.
                    if (x == 0) row.push_back(0);
                    // A checkerboard: row 0 becomes 0xA8 (x 0, 2, 4), row 1 becomes 0x54 (x 1, 3,
                    // 5).
                    if ((x + y) % 2 == 0) row[0] |= static_cast<uint8_t>(0x80 >> x);
                    break;
                default:
                    break;
            }
        }
        // With the strides of kFormats, only L8 and AL88 get real padding, two bytes per row; the
        // others are exactly their minimum.
        row.resize(stride, 0xEE);  // padding bytes must be ignored
        data.insert(data.end(), row.begin(), row.end());
    }
    return data;
}

// Same channel values as the ARGB8888 rows, so the test below expects the PNG to blend to the same
// pixel.
std::vector<uint8_t> png_picture() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x)
            rgba.insert(rgba.end(), {ramp(x), 64, static_cast<uint8_t>(255 - ramp(x)), fade(y)});
    }
    return make_png(6, 4, rgba);
}

class GfxImage : public GfxTest {
  protected:
    Object* black(Display* disp) {
        Object* scr = display_get_screen_active(disp);
        obj_set_style_bg_color(scr, color_hex(0x202020));
        obj_set_style_bg_opa(scr, kOpaCover);
        return scr;
    }
    Object* image_at(Object* parent, const char* path, Coord x, Coord y) {
        Object* img = image_create(parent);
        EXPECT_TRUE(image_set_src_file(img, path)) << path;
        obj_set_pos(img, x, y);
        return img;
    }
    // Counts log lines containing part anywhere, so each broken file can be checked to be reported
    // exactly once.
    int log_count(const std::string& part) {
        return static_cast<int>(
            std::count_if(log_lines.begin(), log_lines.end(),
                          [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
};

struct FormatCase {
    ColorFormat cf;
    const char* name;
    uint16_t stride;
};
const FormatCase kFormats[] = {
    {ColorFormat::L8, "/l8.bin", 8},          {ColorFormat::I1, "/i1.bin", 1},
    {ColorFormat::RGB888, "/rgb888.bin", 18}, {ColorFormat::ARGB8888, "/argb8888.bin", 24},
    {ColorFormat::RGB565, "/rgb565.bin", 12}, {ColorFormat::AL88, "/al88.bin", 14},
};

TEST_F(GfxImage, EveryFormatOnBothDisplays) {
    for (const auto& f : kFormats)
        files[f.name] = make_bin(f.cf, 6, 4, f.stride, picture(f.cf, f.stride));
    files["/pic.png"] = png_picture();
    Object* fs = black(front);
    Object* bs = black(back);
    Coord x = 1;
    // Front images sit 7 apart at x 1, 8, 15, 22, 29, 36 and 43 in this order, which the pixel
    // checks below rely on; the back copies start at twice that x.
    for (const char* path : {"/l8.bin", "/i1.bin", "/rgb888.bin", "/argb8888.bin", "/rgb565.bin",
                             "/al88.bin", "/pic.png"}) {
        image_at(fs, path, x, 1);
        Object* big = image_at(bs, path, x * 2, 2);
        image_set_scale_x(big, 512);
        image_set_scale_y(big, 768);
        obj_set_size(big, 12, 12);
        image_set_inner_align(big, ImageAlign::TopLeft);
        x += 7;
    }
    // Opacity and recolour.
    Object* faded = image_at(fs, "/rgb888.bin", 1, 8);
    obj_set_style_image_opa(faded, 128);
    Object* tinted = image_at(fs, "/rgb888.bin", 8, 8);
    obj_set_style_image_recolor(tinted, color_hex(0x00FF00));
    obj_set_style_image_recolor_opa(tinted, 160);
    Object* mirror = image_at(bs, "/rgb888.bin", 0, 30);
    obj_set_size(mirror, 40, 30);
    image_set_inner_align(mirror, ImageAlign::TopLeft);
    image_set_scale_x(mirror, 512);
    image_set_scale_y(mirror, 513);
    refresh();
    expect_golden(front, "front_images");
    expect_golden(back, "back_images");
    // RGB888 pixel (0, 0) is blue 255, green 64, red 0; the padding byte 0xEE is not shown.
    EXPECT_EQ(gfx_test::rgb_at(front, 15, 1), 0x0040FFu);
    // RGB565 expands 5 and 6 bits to 8: red 0 -> 0, green 16/63 -> 65, blue 31/31 -> 255.
    EXPECT_EQ(gfx_test::rgb_at(front, 29, 1), 0x0041FFu);
    // ARGB8888 with alpha 195 in row 1 over 0x202020.
    const Color expect = color_mix(color_make(0, 64, 255), color_hex(0x202020), 195);
    // Front x 22 is the ARGB8888 image's column 0 and y 2 its row 1, whose alpha is fade(1) = 195.
    EXPECT_EQ(gfx_test::rgb_at(front, 22, 2), color_to_hex(expect));
    // x 43 is the PNG's column 0, with the same colour and alpha as the ARGB8888 pixel.
    EXPECT_EQ(gfx_test::rgb_at(front, 43, 2), color_to_hex(expect));  // the PNG alike
}

TEST_F(GfxImage, InMemoryImagesAndPremultipliedAlpha) {
    // Four bytes per pixel in the ARGB8888 order used above: the first has alpha 128 with its
    // colour bytes already scaled by it, the second is opaque white.
    const uint8_t premul[] = {64, 32, 16, 128, 255, 255, 255, 255};  // two pixels
    ImageDsc dsc{{ColorFormat::ARGB8888, kImageFlagPremultiplied, 2, 1, 8}, premul, sizeof(premul)};
    Object* img = image_create(black(front));
    ASSERT_TRUE(image_set_src(img, &dsc));
    EXPECT_EQ(image_get_src_size(img), (Point{2, 1}));
    refresh();
    // 64 * 255 / 128 = 128 (rounded) blue at half opacity over 0x20.
    const Color un{128, 64, 32};
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), color_to_hex(color_mix(un, color_hex(0x202020), 128)));
    EXPECT_EQ(gfx_test::rgb_at(front, 1, 0), 0xFFFFFFu);
    ImageDsc short_dsc = dsc;
    // One byte fewer than the 2 * 4 the header needs.
    short_dsc.data_size = 7;
    EXPECT_FALSE(image_set_src(img, &short_dsc));
    // A rejected source also drops the valid one set before, leaving the image without any source.
    EXPECT_FALSE(image_has_src(img));
}

TEST_F(GfxImage, HeaderParsing) {
    ImageHeader h;
    // Stride 0 resolves to 3 pixels * 3 bytes = 9; the 18 bytes fill both rows.
    const auto rgb = make_bin(ColorFormat::RGB888, 3, 2, 0, std::vector<uint8_t>(18, 0));
    ASSERT_EQ(image_parse_bin_header(rgb, h), ImageStatus::Ok);
    EXPECT_EQ(h.stride, 9);  // 0 means the smallest stride
    auto bad = rgb;
    bad[0] = 0x18;
    EXPECT_EQ(image_parse_bin_header(bad, h), ImageStatus::BadHeader);
    // 11 bytes are one short of the 12-byte header (a 1 x 1 file below measures 12 + 1 bytes).
    EXPECT_EQ(image_parse_bin_header(std::span(rgb).first(11), h), ImageStatus::BadHeader);
    // Stride 8 is below the 9 bytes a 3-pixel RGB888 row needs.
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::RGB888, 3, 2, 8, {}), h),
              ImageStatus::BadHeader);
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::RGB888, 0, 2, 0, {}), h),
              ImageStatus::BadHeader);
    EXPECT_EQ(image_parse_bin_header(make_bin(static_cast<ColorFormat>(0x0B), 3, 2, 0, {}), h),
              ImageStatus::UnknownFormat);
    // A8 is a named format, yet the parser reports it as unknown.
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::A8, 3, 2, 0, {}), h),
              ImageStatus::UnknownFormat);
    EXPECT_EQ(
        image_parse_bin_header(make_bin(ColorFormat::L8, 3, 2, 0, {}, kImageFlagCompressed), h),
        ImageStatus::UnknownFormat);
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::L8, 4000, 4000, 0, {}), h),
              ImageStatus::TooLarge);
}

TEST_F(GfxImage, DecodeLimitsFollowTheDisplaysAndTheFreeHeap) {
    // The largest display has 160 x 80 pixels: pictures up to four times that are decoded.
    ImageHeader h;
    // 4 * 160 * 80 = 51 200 pixels.
    EXPECT_EQ(image_max_pixels(), 4u * 160 * 80);
    // 256 * 200 is exactly 51 200 and passes; the header is judged alone, so the missing pixel
    // data does not matter here.
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::L8, 256, 200, 0, {}), h),
              ImageStatus::Ok);
    EXPECT_EQ(image_parse_bin_header(make_bin(ColorFormat::L8, 256, 201, 0, {}), h),
              ImageStatus::TooLarge);
    // 330 * 160 = 52 800 pixels, so the PNG is refused outright rather than shown as a
    // placeholder.
    files["/wide.png"] = make_png(330, 160, std::vector<uint8_t>(330 * 160 * 4, 0x40));
    Object* scr = black(back);
    EXPECT_FALSE(image_set_src_file(image_create(scr), "/wide.png"));
    EXPECT_NE(log_lines.back().find("picture too large"), std::string::npos);

    // A client's 100 x 100 PNG takes about 160 000 bytes to decode: refused while that is more
    // than half of the free heap, drawn once there is room.
    files["/upload.png"] = make_png(100, 100, std::vector<uint8_t>(100 * 100 * 4, 0x80));
    heap_free_bytes = 300000;
    Object* img = image_create(scr);
    // Half of 300 000 is 150 000, below the roughly 160 000 needed; the file is still accepted,
    // unlike a too-large picture.
    EXPECT_TRUE(image_set_src_file(img, "/upload.png"));  // the header is fine: placeholder
    EXPECT_EQ(log_lines.back(),
              "Image /upload.png shows a placeholder: not enough free memory to decode it\n");
    DecodedImage direct;
    EXPECT_EQ(direct.decode(files["/upload.png"]), ImageStatus::NoMemory);
    // Half of 330 000 is 165 000, which is enough.
    heap_free_bytes = 330000;
    EXPECT_EQ(direct.decode(files["/upload.png"]), ImageStatus::Ok);
    EXPECT_EQ(direct.decode_file("/upload.png"), ImageStatus::Ok);
}

TEST_F(GfxImage, BadFilesNeverStopTheSystem) {
    // 6 x 4 at stride 18 needs 72 data bytes; without the last one, the header still reads.
    auto truncated = make_bin(ColorFormat::RGB888, 6, 4, 18, picture(ColorFormat::RGB888, 18));
    truncated.pop_back();
    files["/truncated.bin"] = truncated;
    auto corrupt_png = png_picture();
    // The first 40 bytes, which hold the PNG signature and header chunk, and the last 12 bytes
    // stay as they are; only the data in between is scrambled.
    for (size_t i = 40; i < corrupt_png.size() - 12; ++i)
        corrupt_png[i] ^= 0x5A;
    files["/corrupt.png"] = corrupt_png;
    files["/unknown.bin"] =
        make_bin(static_cast<ColorFormat>(0x0B), 2, 2, 0, std::vector<uint8_t>(16));
    files["/short.bin"] = {0x19, 0x0F, 0};
    files["/huge.png"] = make_png(600, 600, std::vector<uint8_t>(600 * 600 * 4, 0x80));
    files["/empty.bin"] = {};

    Object* scr = black(front);
    Object* a = image_at(scr, "/truncated.bin", 0, 0);
    Object* b = image_at(scr, "/corrupt.png", 10, 0);
    // One object takes every rejected file in turn; each failure must leave it without a source.
    Object* c = image_create(scr);
    for (const char* path :
         {"/unknown.bin", "/short.bin", "/huge.png", "/empty.bin", "/missing.bin"}) {
        EXPECT_FALSE(image_set_src_file(c, path)) << path;
        EXPECT_FALSE(image_has_src(c)) << path;
    }
    EXPECT_TRUE(image_has_src(a));
    // The size comes from the header, which was read before the short data was found.
    EXPECT_EQ(image_get_src_size(a), (Point{6, 4}));  // the header was read
    obj_set_size(a, 9, 9);
    obj_set_size(b, 9, 9);
    image_set_inner_align(a, ImageAlign::TopLeft);
    image_set_inner_align(b, ImageAlign::TopLeft);
    refresh();
    // The log counts below must still be one per file after two refreshes.
    refresh();
    // Both broken sources show the magenta placeholder; each is logged once.
    EXPECT_EQ(gfx_test::rgb_at(front, 0, 0), 0xFF00FFu);
    EXPECT_EQ(gfx_test::rgb_at(front, 4, 4), 0xFF00FFu);
    // Inside the border but off the X, the placeholder is transparent, so the background shows.
    EXPECT_EQ(gfx_test::rgb_at(front, 1, 4), 0x202020u);
    EXPECT_EQ(gfx_test::rgb_at(front, 10, 0), 0xFF00FFu);
    EXPECT_EQ(log_count("/truncated.bin"), 1);
    EXPECT_EQ(log_count("/corrupt.png"), 1);
    // The huge PNG was only refused, never drawn, and is still logged once.
    EXPECT_EQ(log_count("/huge.png"), 1);
}

TEST_F(GfxImage, ImageLargerThanTheDisplayIsClipped) {
    // Each byte equals its column, so a luminance read back names the source column directly.
    std::vector<uint8_t> big(200 * 100, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i % 200);
    files["/big.bin"] = make_bin(ColorFormat::L8, 200, 100, 200, big);
    // At (-20, -10), display column 0 shows source column 20, and column 159 shows 179.
    Object* img = image_at(black(back), "/big.bin", -20, -10);
    refresh();
    // The object keeps the picture's full width; only drawing is clipped to the display.
    EXPECT_EQ(obj_get_width(img), 200);
    EXPECT_EQ(gfx_test::lum_at(back, 0, 0), 20);
    EXPECT_EQ(gfx_test::lum_at(back, 159, 79), 179);
}

TEST_F(GfxImage, DriveLetters) {
    files["/x.bin"] = make_bin(ColorFormat::L8, 1, 1, 1, {0x7F});
    Object* img = image_create(display_get_screen_active(back));
    EXPECT_TRUE(image_set_src_file(img, "/x.bin"));
    EXPECT_TRUE(image_set_src_file(img, "C:/x.bin"));
    log_lines.clear();
    EXPECT_FALSE(image_set_src_file(img, "D:/x.bin"));
    ASSERT_FALSE(log_lines.empty());
    EXPECT_EQ(log_lines[0], "Can't open file (D:/x.bin): unknown driver letter\n");
    // The file API itself: seeking from the end, size.
    FsFile f;
    ASSERT_EQ(f.open("/x.bin", kFsModeRead), FsResult::Ok);
    uint32_t size = 0;
    ASSERT_EQ(f.size(size), FsResult::Ok);
    // The 12-byte header plus the single pixel.
    EXPECT_EQ(size, 13u);
    uint32_t pos = 0;
    ASSERT_EQ(f.seek(0, FsWhence::End), FsResult::Ok);
    ASSERT_EQ(f.tell(pos), FsResult::Ok);
    EXPECT_EQ(pos, 13u);
}

TEST_F(GfxImage, PlaceholderPicture) {
    const ImageDsc& p = image_placeholder();
    // The built-in descriptor must pass the same check as any in-memory source.
    ASSERT_EQ(image_check_dsc(p), ImageStatus::Ok);
    Object* img = image_create(black(front));
    ASSERT_TRUE(image_set_src(img, &p));
    refresh();
    // Border, the X and the transparent rest.
    std::string rows;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x)
            rows += gfx_test::rgb_at(front, x, y) == 0xFF00FFu ? '#' : '.';
        rows += '\n';
    }
    EXPECT_EQ(rows,
              "#########\n"
              "#.......#\n"
              "#.#...#.#\n"
              "#..#.#..#\n"
              "#...#...#\n"
              "#..#.#..#\n"
              "#.#...#.#\n"
              "#.......#\n"
              "#########\n");
}

}  // namespace
