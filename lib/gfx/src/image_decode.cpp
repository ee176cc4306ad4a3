// Image headers, ".bin" and PNG decoding, the placeholder picture.
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace gfx {

namespace {

// Room for what a PNG adds to raw pixel data (chunks, and zlib's worst-case expansion).
constexpr uint32_t kPngOverhead = 4096;
// Estimated peak memory per pixel of a PNG decode: file, decoder output, inflate buffer, copy.
constexpr uint64_t kPngBytesPerPixel = 16;

// Compared against the file's first 8 bytes to tell PNG from the ".bin" format.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Little-endian: bytes 0x40, 0x01 give 0x0140 = 320. be32 below reads big-endian, the order PNG
// stores its numbers in.
uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t be32(std::span<const uint8_t> b, size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

bool is_png(std::span<const uint8_t> file) {
    return file.size() >= sizeof(kPngSignature) &&
           std::memcmp(file.data(), kPngSignature, sizeof(kPngSignature)) == 0;
}

// Of the formats accepted here, only I1 carries a palette: two 4-byte entries in front of the
// pixels.
uint32_t palette_size(ColorFormat cf) {
    return cf == ColorFormat::I1 ? 8 : 0;
}

// Bytes of pixel data a picture needs (the last row may stop at its last pixel).
uint64_t data_needed(const ImageHeader& h) {
    // For example, h = 3, stride = 32 and a minimal row of 30 bytes with no palette give 32 * 2 +
    // 30 = 94. Callers call this only after headers with zero height have been rejected.
    return palette_size(h.cf) + static_cast<uint64_t>(h.stride) * (h.h - 1u) +
           color_format_min_stride(h.cf, h.w);
}

// PNG size from the IHDR chunk that must follow the signature.
ImageStatus png_header(std::span<const uint8_t> file, ImageHeader& out) {
    // The layout is 8 signature bytes, a 4-byte length, "IHDR" at offset 12, then the width at 16
    // and the height at 20, so at least 24 bytes are needed. Each side must fit in 16 bits. The
    // header always reports ARGB8888 with stride w * 4 because decode converts to that.
    if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return ImageStatus::BadHeader;
    const uint32_t w = be32(file, 16);
    const uint32_t h = be32(file, 20);
    if (w == 0 || h == 0) return ImageStatus::BadHeader;
    if (w > 0xFFFF || h > 0xFFFF || static_cast<uint64_t>(w) * h > image_max_pixels()) {
        return ImageStatus::TooLarge;
    }
    out.cf = ColorFormat::ARGB8888;
    out.flags = 0;
    out.w = static_cast<uint16_t>(w);
    out.h = static_cast<uint16_t>(h);
    out.stride = static_cast<uint16_t>(w * 4);
    return ImageStatus::Ok;
}

// Anything without the PNG signature is parsed as a ".bin" header.
ImageStatus header_of(std::span<const uint8_t> file, ImageHeader& out) {
    return is_png(file) ? png_header(file, out) : image_parse_bin_header(file, out);
}

// Whether decoding a picture with this header leaves half of the free heap.
bool memory_allows(const ImageHeader& h, bool png) {
    // Without a heap_free hook there is no limit. A ".bin" needs twice its data because the file
    // buffer and the copy in data_ exist at once. For example, a 100x100 PNG needs 160000 bytes,
    // so the hook must report at least 320000.
    const auto heap_free = detail::context().hooks.heap_free;
    if (heap_free == nullptr) return true;
    const uint64_t need = png ? kPngBytesPerPixel * h.w * h.h : 2 * data_needed(h);
    return need <= heap_free() / 2;
}

ImageStatus read_file_header(const char* path, ImageHeader& out, bool& png) {
    // Only the first 24 bytes are read, enough for the PNG IHDR. bytes covers only what was
    // actually read, so a short file fails the parsers' size checks.
    FsFile f;
    if (f.open(path, kFsModeRead) != FsResult::Ok) return ImageStatus::OpenFailed;
    uint8_t head[24] = {};
    uint32_t got = 0;
    if (f.read(head, got) != FsResult::Ok) return ImageStatus::OpenFailed;
    const std::span<const uint8_t> bytes(head, got);
    png = is_png(bytes);
    return header_of(bytes, out);
}

}  // namespace

// Returns "?" for a value outside the listed statuses.
const char* image_status_text(ImageStatus status) {
    switch (status) {
        case ImageStatus::Ok:
            return "ok";
        case ImageStatus::OpenFailed:
            return "cannot open or read the file";
        case ImageStatus::BadHeader:
            return "bad header";
        case ImageStatus::UnknownFormat:
            return "unsupported colour format";
        case ImageStatus::Truncated:
            return "pixel data cut short";
        case ImageStatus::TooLarge:
            return "picture too large";
        case ImageStatus::DecodeError:
            return "corrupt data";
        case ImageStatus::NoMemory:
            return "not enough free memory to decode it";
    }
    return "?";
}

// Returns the largest display area times kImageDisplayFactor, or a fixed limit when no display
// exists. For example, a single 480x320 display gives 153600 * kImageDisplayFactor.
uint32_t image_max_pixels() {
    const auto& displays = detail::context().displays;
    if (displays.empty()) return kImageMaxPixelsWithoutDisplay;
    uint32_t largest = 0;
    for (const Display* disp : displays) {
        largest = std::max(largest, static_cast<uint32_t>(disp->width * disp->height));
    }
    return largest * kImageDisplayFactor;
}

bool image_format_supported(ColorFormat cf) {
    switch (cf) {
        case ColorFormat::L8:
        case ColorFormat::I1:
        case ColorFormat::RGB888:
        case ColorFormat::ARGB8888:
        case ColorFormat::RGB565:
        case ColorFormat::AL88:
            return true;
        default:
            return false;
    }
}

// Byte 0 is the magic, byte 1 the colour format, then little-endian flags, width, height and
// stride at offsets 2, 4, 6 and 8. A zero size is BadHeader before the format is looked at, and
// compressed files are UnknownFormat. A stride of 0 means the minimal stride. out is written only
// on success.
ImageStatus image_parse_bin_header(std::span<const uint8_t> file, ImageHeader& out) {
    if (file.size() < kImageHeaderSize || file[0] != kImageMagic) return ImageStatus::BadHeader;
    ImageHeader h;
    h.cf = static_cast<ColorFormat>(file[1]);
    h.flags = le16(file, 2);
    h.w = le16(file, 4);
    h.h = le16(file, 6);
    h.stride = le16(file, 8);
    if (h.w == 0 || h.h == 0) return ImageStatus::BadHeader;
    if (!image_format_supported(h.cf) || (h.flags & kImageFlagCompressed) != 0) {
        return ImageStatus::UnknownFormat;
    }
    if (static_cast<uint32_t>(h.w) * h.h > image_max_pixels()) return ImageStatus::TooLarge;
    const uint32_t min_stride = color_format_min_stride(h.cf, h.w);
    if (h.stride == 0) h.stride = static_cast<uint16_t>(min_stride);
    if (h.stride < min_stride) return ImageStatus::BadHeader;
    out = h;
    return ImageStatus::Ok;
}

// Unlike the ".bin" header, a stride of 0 is not replaced here and the pixel limit is not applied.
// The check is only that the data covers data_needed.
ImageStatus image_check_dsc(const ImageDsc& dsc) {
    const ImageHeader& h = dsc.header;
    if (!image_format_supported(h.cf)) return ImageStatus::UnknownFormat;
    if (h.w == 0 || h.h == 0 || h.stride < color_format_min_stride(h.cf, h.w))
        return ImageStatus::BadHeader;
    if (dsc.data == nullptr || dsc.data_size < data_needed(h)) return ImageStatus::Truncated;
    return ImageStatus::Ok;
}

// shrink_to_fit gives the memory back. Clearing dsc_ keeps it from pointing into the freed buffer.
void DecodedImage::reset() {
    data_.clear();
    data_.shrink_to_fit();
    dsc_ = ImageDsc{};
}

// Steps run in order: header, then memory estimate, then decoding. lodepng allocates its RGBA
// output with malloc, hence std::free on every path. The loop swaps the first and third byte of
// each pixel, turning R,G,B,A into B,G,R,A. A decoded size differing from the header is
// DecodeError.
ImageStatus DecodedImage::decode(std::span<const uint8_t> file) {
    reset();
    ImageHeader h;
    ImageStatus st = header_of(file, h);
    if (st != ImageStatus::Ok) return st;
    if (!memory_allows(h, is_png(file))) return ImageStatus::NoMemory;
    if (is_png(file)) {
        unsigned char* rgba = nullptr;
        unsigned w = 0;
        unsigned hh = 0;
        const unsigned err = lodepng_decode32(&rgba, &w, &hh, file.data(), file.size());
        if (err != 0 || w != h.w || hh != h.h) {
            std::free(rgba);
            return ImageStatus::DecodeError;
        }
        const size_t n = static_cast<size_t>(w) * hh;
        data_.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            data_[i * 4 + 0] = rgba[i * 4 + 2];
            data_[i * 4 + 1] = rgba[i * 4 + 1];
            data_[i * 4 + 2] = rgba[i * 4 + 0];
            data_[i * 4 + 3] = rgba[i * 4 + 3];
        }
        std::free(rgba);
    } else {
        // For ".bin", header_of has already ensured the file holds at least kImageHeaderSize
        // bytes. The palette and pixels are copied unchanged.
        const auto pixels = file.subspan(kImageHeaderSize);
        if (pixels.size() < data_needed(h)) return ImageStatus::Truncated;
        data_.assign(pixels.begin(), pixels.end());
    }
    // dsc_ points into data_, so it stays valid until the next reset or decode.
    dsc_.header = h;
    dsc_.data = data_.data();
    dsc_.data_size = static_cast<uint32_t>(data_.size());
    return ImageStatus::Ok;
}

ImageStatus DecodedImage::decode_file(const char* path) {
    reset();
    // The header tells the size before anything large is read.
    ImageHeader h;
    bool png = false;
    const ImageStatus head = read_file_header(path, h, png);
    if (head != ImageStatus::Ok) return head;
    if (!memory_allows(h, png)) return ImageStatus::NoMemory;
    // This bounds the read. For a PNG it is raw RGBA plus one byte per row plus kPngOverhead:
    // 100x50 gives 20000 + 50 + 4096 = 24146. For ".bin" it is the header, the palette and stride
    // * h. A read over this limit is reported as TooLarge.
    const uint64_t max_size =
        png ? uint64_t{h.w} * h.h * 4 + h.h + kPngOverhead
            : kImageHeaderSize + palette_size(h.cf) + uint64_t{h.stride} * h.h;
    std::vector<uint8_t> file;
    const FsResult r = fs_read_file(path, static_cast<uint32_t>(max_size), file);
    if (r == FsResult::OutOfMemory) return ImageStatus::TooLarge;
    if (r != FsResult::Ok) return ImageStatus::OpenFailed;
    return decode(file);
}

ImageStatus image_read_file_header(const char* path, ImageHeader& out) {
    bool png = false;
    return read_file_header(path, out, png);
}

// An I1 picture 9 wide and 9 high with stride 2. The 8 palette bytes come first, then 9 rows of 2
// bytes each, 26 bytes in all.
const ImageDsc& image_placeholder() {
    static constexpr uint8_t kData[] = {
        0x00, 0x00, 0x00, 0x00,  // palette 0: transparent
        0xFF, 0x00, 0xFF, 0xFF,  // palette 1: opaque magenta
        0xFF, 0x80, 0x80, 0x80, 0xA2, 0x80, 0x94, 0x80, 0x88,
        0x80, 0x94, 0x80, 0xA2, 0x80, 0x80, 0x80, 0xFF, 0x80,
    };
    static const ImageDsc dsc{{ColorFormat::I1, 0, 9, 9, 2}, kData, sizeof(kData)};
    return dsc;
}

}  // namespace gfx
