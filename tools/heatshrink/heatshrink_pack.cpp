// heatshrink_pack: compresses a file for the device.
//   heatshrink_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] [--raw] INPUT OUTPUT
// Writes the ".ths" form (header and stream) unless --raw asks for the bare stream.
// Defaults: window 13, look-ahead 6.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"

namespace {

// Prints the command form and gives exit status 2, the status main uses for bad arguments; read
// and write failures use 1.
int usage() {
    std::fprintf(
        stderr,
        "usage: heatshrink_pack [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] [--raw] INPUT OUTPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int window = 13;
    int lookahead = 6;
    bool raw = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // A -w or -l with no value after it falls through to the dash check and ends in usage;
        // std::atoi yields 0 for text that is not a number, and the values reach the encoder
        // unchecked.
        if ((arg == "-w" || arg == "-l") && i + 1 < argc) {
            (arg == "-w" ? window : lookahead) = std::atoi(argv[++i]);
        } else if (arg == "--raw") {
            raw = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    // Options may stand before, between or after the two file names, but exactly two names must
    // remain.
    if (files.size() != 2) return usage();

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "heatshrink_pack: cannot read %s\n", files[0].c_str());
        return 1;
    }
    const std::vector<uint8_t> input{std::istreambuf_iterator<char>(in), {}};
    // Errors the encoder reports as std::exception are printed and give exit status 2.
    try {
        const auto w = static_cast<uint8_t>(window);
        const auto l = static_cast<uint8_t>(lookahead);
        const std::vector<uint8_t> output =
            raw ? heatshrink_tool::encode(input, w, l) : heatshrink_tool::encode_ths(input, w, l);
        // The output is opened only after encoding succeeded, so a failed encode leaves an
        // existing OUTPUT untouched.
        std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(output.data()),
                  static_cast<std::streamsize>(output.size()));
        if (!out) {
            std::fprintf(stderr, "heatshrink_pack: cannot write %s\n", files[1].c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "heatshrink_pack: %s\n", error.what());
        return 2;
    }
    return 0;
}
