// Building ".anim" files for tests: frame i of an animation has every byte equal to frame_byte(i),
// so the frame a canvas shows can be told by one byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "view_modules/anim_file.h"

inline uint8_t frame_byte(uint32_t frame) {
    return static_cast<uint8_t>(0x10 + frame);
}

inline AnimFileHeader anim_header(uint32_t fps, uint32_t bpp, uint32_t w, uint32_t h,
                                  uint32_t frames) {
    return AnimFileHeader{kAnimFileMagic, kAnimFileVersion, fps, bpp, w, h, frames};
}

inline std::string anim_header_bytes(const AnimFileHeader& header) {
    std::string bytes(kAnimFileHeaderSize, '\0');
    anim_file_write_header(header, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// The header followed by `frames` frames as the header describes them.
inline std::string anim_bytes(const AnimFileHeader& header) {
    std::string bytes = anim_header_bytes(header);
    const size_t frame_size = size_t{header.width} * header.height * header.bytes_per_pixel;
    for (uint32_t i = 0; i < header.frame_count; ++i)
        bytes.append(frame_size, static_cast<char>(frame_byte(i)));
    return bytes;
}
