// png2bin: converts a PNG file to the graphics library's ".bin" image format.
//
//   png2bin [--format L8|I1|RGB888|ARGB8888|RGB565|AL88] <input.png> <output.bin>
//
// Without --format, pictures with any transparency become ARGB8888 and others RGB888.
#include <lodepng.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "png2bin.h"

int main(int argc, char** argv) {
    // Left empty when --format is absent; the format is then chosen from the decoded pixels.
    std::optional<gfx::ColorFormat> cf;
    std::vector<std::string> files;
    // Every argument other than --format and its value counts as a file name, so exactly two must
    // remain.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--format" && i + 1 < argc) {
            cf = png2bin::parse_format(argv[++i]);
            if (!cf) {
                std::fprintf(stderr, "png2bin: unknown format %s\n", argv[i]);
                return 2;
            }
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fprintf(
            stderr,
            "usage: png2bin [--format L8|I1|RGB888|ARGB8888|RGB565|AL88] <in.png> <out.bin>\n");
        return 2;
    }
    std::vector<unsigned char> rgba;
    unsigned w = 0;
    unsigned h = 0;
    // lodepng::decode gives 8-bit RGBA pixels, four bytes each, as png2bin::encode expects.
    if (const unsigned err = lodepng::decode(rgba, w, h, files[0]); err != 0) {
        std::fprintf(stderr, "png2bin: %s: %s\n", files[0].c_str(), lodepng_error_text(err));
        return 1;
    }
    std::vector<uint8_t> out;
    std::string error;
    if (!png2bin::encode(rgba, w, h, cf.value_or(png2bin::default_format(rgba)), out, error)) {
        std::fprintf(stderr, "png2bin: %s: %s\n", files[0].c_str(), error.c_str());
        return 1;
    }
    // The output is opened only after encoding succeeded, so a failed conversion leaves an
    // existing file unchanged.
    std::ofstream file(files[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::fprintf(stderr, "png2bin: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}
