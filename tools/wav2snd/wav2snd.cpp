// wav2snd: converts a WAV file into a ".snd" sound for the device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "wav2snd_convert.h"

namespace {

constexpr const char* kUsage =
    "Usage: wav2snd [--rate HZ] IN.wav OUT.snd\n"
    "\n"
    "Converts a WAV file (PCM of 8, 16, 24 or 32 bits or 32-bit float, mono or more channels,\n"
    "any rate) into a .snd sound: raw signed 16-bit little-endian mono samples. Channels are\n"
    "mixed down to their mean and the sound is resampled to the rate the device plays,\n"
    "44642.857 Hz (--rate chooses another).\n";

}  // namespace

int main(int argc, char** argv) {
    double rate = wav2snd::kBoardFrameRateHz;
    int arg = 1;
    // --rate is recognised only as the first argument; after it exactly IN and OUT must remain.
    if (arg + 1 < argc && std::strcmp(argv[arg], "--rate") == 0) {
        char* end = nullptr;
        rate = std::strtod(argv[arg + 1], &end);
        // The end pointer must reach the terminator, and the negated range test also refuses a
        // NaN.
        if (!end || *end != '\0' || !(rate >= 1000.0 && rate <= 384000.0)) {
            std::fprintf(stderr, "wav2snd: bad rate '%s' (1000 to 384000 Hz)\n", argv[arg + 1]);
            return 2;
        }
        arg += 2;
    }
    if (argc - arg != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* in_path = argv[arg];
    const char* out_path = argv[arg + 1];

    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "wav2snd: cannot read %s: %s\n", in_path, std::strerror(errno));
        return 1;
    }
    // The whole file is read into memory before parsing.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    wav2snd::Audio audio;
    std::vector<int16_t> samples;
    std::string error;
    // parse_wav fills audio from the bytes, then to_snd_samples converts it at rate; either one
    // sets error and stops the chain, giving exit status 1.
    if (!wav2snd::parse_wav(file, audio, error) ||
        !wav2snd::to_snd_samples(audio, rate, samples, error)) {
        std::fprintf(stderr, "wav2snd: %s: %s\n", in_path, error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = wav2snd::snd_bytes(samples);
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes write errors that surface on flush count too.
    out.close();
    if (!out) {
        std::fprintf(stderr, "wav2snd: cannot write %s\n", out_path);
        // A failed write removes the partial file, so no truncated sound is left behind.
        std::remove(out_path);
        return 1;
    }
    return 0;
}
