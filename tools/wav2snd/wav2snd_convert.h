// Conversion of WAV audio into the device's ".snd" sounds: raw signed 16-bit little-endian mono
// samples at the rate the board's SAI really plays (160 MHz / (256 x 14) = 44,642.857 Hz), so
// that a sound keeps its pitch and length on the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav2snd {

inline constexpr double kBoardFrameRateHz = 160000000.0 / (256.0 * 14.0);

// Audio as read from a WAV file: interleaved samples scaled to -1.0..1.0.
struct Audio {
    double rate_hz = 0;
    unsigned channels = 0;
    std::vector<float> samples;
};

// Parses a RIFF WAVE file: PCM of 8, 16, 24 or 32 bits, or 32-bit float, plain or in the
// extensible format, any number of channels. False with a reason in `error`.
bool parse_wav(const std::vector<uint8_t>& file, Audio& audio, std::string& error);

// Mixes the channels down to one (their mean), resamples to `rate_hz` with the best sinc
// converter and rounds to 16-bit samples, clipping what overshoots. False with a reason.
bool to_snd_samples(const Audio& audio, double rate_hz, std::vector<int16_t>& out,
                    std::string& error);

// The ".snd" bytes of `samples`.
std::vector<uint8_t> snd_bytes(const std::vector<int16_t>& samples);

}  // namespace wav2snd
