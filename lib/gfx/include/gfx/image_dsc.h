// Images: the descriptor of pixel data, the ".bin" image file format, PNG, and decoding.
//
// ".bin" file: a 12-byte header, little endian:
//   byte 0      magic 0x19
//   byte 1      colour format (ColorFormat: L8 0x06, I1 0x07, RGB888 0x0F, ARGB8888 0x10,
//               RGB565 0x12, AL88 0x15 are drawn; others are refused)
//   bytes 2-3   flags (bit 0: ARGB8888 data has premultiplied alpha; bit 3: compressed, refused)
//   bytes 4-5   width, bytes 6-7 height, bytes 8-9 stride (bytes per row; 0 means the smallest
//               stride of the format), bytes 10-11 reserved
// then, for I1, the palette of two entries of blue, green, red, alpha, and then height rows of
// `stride` bytes. I1 rows hold one bit per pixel, the leftmost pixel in the most significant
// bit; bit value 0 takes palette entry 0.
//
// PNG files (detected by their signature) are decoded to ARGB8888.
//
// Decode limits: files come from clients too, so a picture may have at most
// kImageDisplayFactor times the pixels of the largest display (image_max_pixels()), and its
// decoding, estimated at twice the pixel data for ".bin" and 16 bytes per pixel for PNG (file,
// decoder output, inflate buffer and our copy), must take at most half of the free heap
// (Hooks::heap_free, core.h).
//
// Bad input (a short or corrupt file, an unknown colour format, a picture above the decode
// limits) never stops the system: decoding fails with a status, the image widget draws the
// placeholder (image_placeholder()) and logs once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/color.h"

namespace gfx {

inline constexpr uint8_t kImageMagic = 0x19;
inline constexpr uint32_t kImageHeaderSize = 12;
inline constexpr uint16_t kImageFlagPremultiplied = 0x0001;
inline constexpr uint16_t kImageFlagCompressed = 0x0008;
// A decoded picture has at most this many times the pixels of the largest display.
inline constexpr uint32_t kImageDisplayFactor = 4;
// The limit while no display exists (tools and tests that only decode).
inline constexpr uint32_t kImageMaxPixelsWithoutDisplay = 256 * 256;

struct ImageHeader {
    ColorFormat cf = ColorFormat::Unknown;
    uint16_t flags = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    uint16_t stride = 0;  // bytes per row
};

// Pixel data in memory, not owned. For I1 `data` starts with the 8-byte palette.
struct ImageDsc {
    ImageHeader header;
    const uint8_t* data = nullptr;
    uint32_t data_size = 0;
};

enum class ImageStatus : uint8_t {
    Ok = 0,
    OpenFailed,     // the file could not be opened or read
    BadHeader,      // wrong magic, zero size or a header that is cut short
    UnknownFormat,  // a colour format or flag the renderer cannot draw
    Truncated,      // less pixel data than the header announces
    TooLarge,       // more pixels than image_max_pixels()
    DecodeError,    // a corrupt PNG
    NoMemory,       // decoding would take more than half of the free heap
};

const char* image_status_text(ImageStatus status);

// Largest picture (width x height) the decoders accept now: kImageDisplayFactor times the
// pixels of the largest display (kImageMaxPixelsWithoutDisplay while there is none).
uint32_t image_max_pixels();

// Whether the renderer draws images of this format.
bool image_format_supported(ColorFormat cf);

// Parses and checks a ".bin" header (the first 12 bytes of `file`). The stride is resolved
// (0 becomes the smallest stride).
ImageStatus image_parse_bin_header(std::span<const uint8_t> file, ImageHeader& out);
// Checks that a descriptor is drawable: known format, sizes within limits, enough data.
ImageStatus image_check_dsc(const ImageDsc& dsc);

// An image decoded into memory that it owns.
class DecodedImage {
  public:
    const ImageDsc& dsc() const { return dsc_; }
    bool valid() const { return dsc_.data != nullptr; }

    // Decodes a ".bin" file or a PNG held in memory (copied).
    ImageStatus decode(std::span<const uint8_t> file);
    // Reads the file through the file system (fs.h) and decodes it.
    ImageStatus decode_file(const char* path);
    void reset();

  private:
    std::vector<uint8_t> data_;
    ImageDsc dsc_;
};

// Reads only the header of a file: the size and format, without decoding the pixels.
ImageStatus image_read_file_header(const char* path, ImageHeader& out);

// The 9 x 9 placeholder drawn for images that cannot be shown: a 1-bit picture, colour 0
// transparent, colour 1 opaque magenta, showing the square's border and an X.
const ImageDsc& image_placeholder();

}  // namespace gfx
