// png2anim: makes an ".anim" animation from a folder of PNG frames, taken in file-name order.
//
//   png2anim [--fps N] [--gray] <folder> <output.anim>
//
// Default 25 frames per second and 3 bytes per pixel; --gray writes 1 byte (luminance).
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png2anim.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr, "usage: png2anim [--fps N] [--gray] <folder> <out.anim>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t fps = 25;
    bool gray = false;
    std::vector<std::string> args;
    // Options may come anywhere; every other argument, including unknown ones starting with a
    // dash, is taken as the folder or the output path.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fps" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            // end must reach the terminator, so 25fps or 2.5 are refused, as are values above 100.
            if (*end != '\0' || value > 100) {
                std::fprintf(stderr, "png2anim: --fps takes 0 to 100\n");
                return 2;
            }
            fps = static_cast<uint32_t>(value);
        } else if (arg == "--gray") {
            gray = true;
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() != 2) return usage();

    std::error_code ec;
    std::vector<fs::path> paths;
    // With the error_code overload a folder that cannot be opened sets ec instead of throwing, and
    // the loop then sees no entries.
    for (const fs::directory_entry& entry : fs::directory_iterator(args[0], ec)) {
        // Only regular files ending exactly in .png count; the comparison is case-sensitive, so
        // .PNG is skipped.
        if (entry.is_regular_file() && entry.path().extension() == ".png") {
            paths.push_back(entry.path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "png2anim: %s: %s\n", args[0].c_str(), ec.message().c_str());
        return 1;
    }
    // Names compare character by character, so frame10.png comes before frame2.png; zero-padded
    // numbers keep the frames in order.
    std::sort(paths.begin(), paths.end());

    // A folder without PNG files gives no frames, which encode rejects with an error.
    std::vector<png2anim::Frame> frames(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        unsigned w = 0;
        unsigned h = 0;
        // lodepng::decode yields 8-bit RGBA, four bytes per pixel, the layout Frame expects.
        if (const unsigned err = lodepng::decode(frames[i].rgba, w, h, paths[i].string())) {
            std::fprintf(stderr, "png2anim: %s: %s\n", paths[i].c_str(), lodepng_error_text(err));
            return 1;
        }
        frames[i].width = w;
        frames[i].height = h;
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!png2anim::encode(frames, fps, gray, out, error)) {
        std::fprintf(stderr, "png2anim: %s: %s\n", args[0].c_str(), error.c_str());
        return 1;
    }
    // The file is written only after encoding succeeded, so a failed conversion creates no output.
    std::ofstream file(args[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "png2anim: cannot write %s\n", args[1].c_str());
        return 1;
    }
    return 0;
}
