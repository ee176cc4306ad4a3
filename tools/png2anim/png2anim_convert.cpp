/*
 * Turns RGBA frames into the bytes of an .anim file: encode first checks the frame list, the rate
 * and every frame's size, then writes the header through anim_file_write_header and appends each
 * frame's pixels in order. Every pixel is mixed over black by its alpha and stored as blue, green,
 * red or, for gray, as one luminance byte.
 */
#include <cstdio>

#include "gfx/color.h"
#include "png2anim.h"
#include "view_modules/anim_file.h"

namespace png2anim {

namespace {

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

}  // namespace

bool encode(const std::vector<Frame>& frames, uint32_t fps, bool gray, std::vector<uint8_t>& out,
            std::string& error) {
    if (frames.empty()) return fail(error, "no frames");
    if (fps > kAnimFileMaxFps) return fail(error, "at most 100 frames per second");
    const uint32_t w = frames[0].width;
    const uint32_t h = frames[0].height;
    if (w == 0 || h == 0) return fail(error, "empty frame");
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].width != w || frames[i].height != h) {
            char text[96];
            std::snprintf(text, sizeof(text), "frame %zu is %ux%u, the first is %ux%u", i,
                          frames[i].width, frames[i].height, w, h);
            return fail(error, text);
        }
        // Each frame must carry exactly width x height x 4 bytes, e.g. 3 x 2 pixels need 24.
        if (frames[i].rgba.size() != size_t{w} * h * 4) return fail(error, "short pixel data");
    }
    const AnimFileHeader header{kAnimFileMagic,
                                kAnimFileVersion,
                                fps,
                                gray ? 1u : 3u,
                                w,
                                h,
                                static_cast<uint32_t>(frames.size())};
    // The header is written into a zeroed block of kAnimFileHeaderSize bytes, and the pixel data
    // is appended behind it.
    out.assign(kAnimFileHeaderSize, 0);
    anim_file_write_header(header, out.data());
    // Reserving the size anim_file_expected_size gives for this header spares regrowing the vector
    // during the appends.
    out.reserve(anim_file_expected_size(header));
    for (const Frame& frame : frames) {
        for (size_t p = 0; p < frame.rgba.size(); p += 4) {
            const gfx::Opa alpha = frame.rgba[p + 3];
            const gfx::Color c =
                gfx::color_mix(gfx::color_make(frame.rgba[p], frame.rgba[p + 1], frame.rgba[p + 2]),
                               gfx::kColorBlack, alpha);
            if (gray) {
                out.push_back(gfx::luminance(c));
            } else {
                out.insert(out.end(), {c.b, c.g, c.r});
            }
        }
    }
    return true;
}

}  // namespace png2anim
