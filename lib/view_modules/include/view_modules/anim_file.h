// The ".anim" animation file: a 28-byte header of seven unsigned 32-bit little-endian fields
// (magic 0x69, format version 0, frames per second, bytes per pixel, width, height, frame
// count) followed by the frames, each width x height pixels of 3 bytes (blue, green, red) or
// 1 byte (gray), rows top to bottom, with no gap between rows or frames.
//
// Pure functions with no state: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kAnimFileHeaderSize = 28;
inline constexpr uint32_t kAnimFileMagic = 0x69;
inline constexpr uint32_t kAnimFileVersion = 0;
inline constexpr uint32_t kAnimFileMaxFps = 100;  // 0 means: a frame on every timer run

typedef struct {
    uint32_t magic;
    uint32_t format_version;
    uint32_t fps;
    uint32_t bytes_per_pixel;
    uint32_t width;
    uint32_t height;
    uint32_t frame_count;
} AnimFileHeader;

// The checks, in the order they are made; the first that fails is the result.
typedef enum : uint8_t {
    AnimFileOk = 0,
    AnimFileBadMagic,
    AnimFileBadVersion,
    AnimFileBadFps,            // above kAnimFileMaxFps
    AnimFileBadBytesPerPixel,  // neither 3 nor 1
    AnimFileBadFrameSize,      // no frames, an empty frame, or more pixels than allowed
    AnimFileBadFileSize,       // the file is not exactly header plus frames
} AnimFileCheck;

AnimFileHeader anim_file_parse_header(const uint8_t bytes[kAnimFileHeaderSize]);
void anim_file_write_header(const AnimFileHeader& header, uint8_t bytes[kAnimFileHeaderSize]);

// Bytes of one frame, and of the whole file, for a header whose frame size was accepted.
size_t anim_file_frame_size(const AnimFileHeader& header);
uint64_t anim_file_expected_size(const AnimFileHeader& header);

// Checks a header against the size of its file; a frame may have at most `max_pixels` pixels.
AnimFileCheck anim_file_check(const AnimFileHeader& header, uint64_t file_size,
                              uint32_t max_pixels);
