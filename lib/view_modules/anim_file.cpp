/*
 * Converts the 28-byte animation header between raw bytes and fields, works out frame and file
 * sizes from it, and checks a header against the size of its file. Parsing and writing use the
 * same field order and little-endian layout, so a header written here parses back to the same
 * fields. The size functions are meant for headers that anim_file_check has accepted.
 */
#include "view_modules/anim_file.h"

namespace {

// Builds the value from four bytes, lowest first, so the result does not depend on the host's byte
// order; e.g. bytes 01 02 00 00 give 0x201 = 513.
uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of read_le32: byte i takes bits 8i to 8i+7 of value.
void write_le32(uint32_t value, uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

AnimFileHeader anim_file_parse_header(const uint8_t bytes[kAnimFileHeaderSize]) {
    // Fields sit at offsets 0, 4, …, 24, in the declaration order of AnimFileHeader.
    return AnimFileHeader{read_le32(bytes),      read_le32(bytes + 4),  read_le32(bytes + 8),
                          read_le32(bytes + 12), read_le32(bytes + 16), read_le32(bytes + 20),
                          read_le32(bytes + 24)};
}

void anim_file_write_header(const AnimFileHeader& h, uint8_t bytes[kAnimFileHeaderSize]) {
    const uint32_t fields[] = {h.magic, h.format_version, h.fps,        h.bytes_per_pixel,
                               h.width, h.height,         h.frame_count};
    // Seven fields of four bytes each fill the whole 28-byte header.
    for (size_t i = 0; i < 7; ++i)
        write_le32(fields[i], bytes + 4 * i);
}

size_t anim_file_frame_size(const AnimFileHeader& h) {
    // Widening before the multiplication keeps the product in size_t; e.g. 128 x 64 at 3 bytes per
    // pixel gives 24576.
    return static_cast<size_t>(h.width) * h.height * h.bytes_per_pixel;
}

uint64_t anim_file_expected_size(const AnimFileHeader& h) {
    return kAnimFileHeaderSize +
           static_cast<uint64_t>(h.frame_count) * h.width * h.height * h.bytes_per_pixel;
}

AnimFileCheck anim_file_check(const AnimFileHeader& h, uint64_t file_size, uint32_t max_pixels) {
    if (h.magic != kAnimFileMagic) return AnimFileBadMagic;
    if (h.format_version != kAnimFileVersion) return AnimFileBadVersion;
    if (h.fps > kAnimFileMaxFps) return AnimFileBadFps;
    if (h.bytes_per_pixel != 3 && h.bytes_per_pixel != 1) return AnimFileBadBytesPerPixel;
    // Bounding the frame first keeps every size below in range (a frame count of at most 2^32
    // times a bounded frame fits 64 bits), so no header can wrap the size check into a match.
    if (h.frame_count == 0 || h.width == 0 || h.height == 0 ||
        static_cast<uint64_t>(h.width) * h.height > max_pixels) {
        return AnimFileBadFrameSize;
    }
    // Only an exact match passes, so a file with trailing bytes is refused just like a short one.
    if (anim_file_expected_size(h) != file_size) return AnimFileBadFileSize;
    return AnimFileOk;
}
