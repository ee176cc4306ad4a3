// Fuzz target of the ".anim" reader: the input is a whole file. Whatever the bytes, the header
// check must not crash, and a file it accepts must hold exactly its frames, each within the pixel
// limit, so that a player reading frame after frame into one frame buffer stays inside both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "view_modules/anim_file.h"

namespace {
constexpr uint32_t kMaxPixels = 4 * 160 * 80;  // what the player allows on the device
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kAnimFileHeaderSize) return 0;  // the player refuses a short header before checks
    const AnimFileHeader header = anim_file_parse_header(data);
    if (anim_file_check(header, size, kMaxPixels) != AnimFileOk) return 0;

    const size_t frame_size = anim_file_frame_size(header);
    if (header.width * uint64_t{header.height} > kMaxPixels) std::abort();
    if (kAnimFileHeaderSize + uint64_t{header.frame_count} * frame_size != size) std::abort();
    std::vector<uint8_t> frame(frame_size);
    for (uint32_t i = 0; i < header.frame_count; ++i) {
        std::memcpy(frame.data(), data + kAnimFileHeaderSize + size_t{i} * frame_size, frame_size);
    }
    return 0;
}
