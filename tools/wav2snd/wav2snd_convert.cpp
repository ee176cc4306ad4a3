/*
 * Turns the bytes of a RIFF WAVE file into mono 16-bit sound bytes in three stages, each feeding
 * the next. `parse_wav` walks the chunks and fills an `Audio` with interleaved floats.
 * `to_snd_samples` averages the channels, resamples them in a single libsamplerate call, then
 * rounds and clips to `int16_t`. `snd_bytes` writes those samples low byte first.
 */
#include "wav2snd_convert.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wav2snd {
namespace {

// Format tags from the fmt chunk; an extensible tag is swapped for the one at the start of its
// sub-format GUID.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint32_t read_u32(const uint8_t* p) {
    // The top byte is widened to `uint32_t` first, so shifting it by 24 never lands in the sign
    // bit of an `int`.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One sample of `bits` at `p`, scaled to -1.0..1.0.
float decode(const uint8_t* p, unsigned bits, bool is_float) {
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;  // 8-bit WAV is unsigned
        case 16:
            return static_cast<int16_t>(read_u16(p)) / 32768.0f;
        case 24: {
            // The three bytes fill the top of a 32-bit word, and the arithmetic shift right by 8
            // sign-extends them: bytes 00 00 80 give 0x80000000, then -8388608, then -1.0.
            const int32_t value = static_cast<int32_t>((p[0] << 8) | (p[1] << 16) |
                                                       (static_cast<uint32_t>(p[2]) << 24)) >>
                                  8;
            return static_cast<float>(value / 8388608.0);
        }
        // Only 32-bit samples reach here, since `parse_wav` admits just 8, 16, 24 or 32 bits.
        default: {
            const uint32_t word = read_u32(p);
            if (is_float) {
                float value;
                // Copies the bits into the float without aliasing the word; the value is not
                // clamped.
                std::memcpy(&value, &word, sizeof(value));
                return value;
            }
            return static_cast<float>(static_cast<int32_t>(word) / 2147483648.0);
        }
    }
}

}  // namespace

bool parse_wav(const std::vector<uint8_t>& file, Audio& audio, std::string& error) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    size_t data_size = 0;
    size_t pos = 12;
    // A chunk is read only while its full 8-byte header fits.
    while (pos + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + pos;
        const size_t size = read_u32(chunk + 4);
        // Clamps the declared size to what the file holds: a declared 1000 with 600 bytes left
        // gives 600.
        const size_t available = std::min(size, file.size() - pos - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16) {
                error = "format chunk too short";
                return false;
            }
            format = read_u16(chunk + 8);
            channels = read_u16(chunk + 10);
            rate = read_u32(chunk + 12);
            block_align = read_u16(chunk + 20);
            bits = read_u16(chunk + 22);
            if (format == kFormatExtensible) {
                if (available < 26) {
                    error = "extensible format chunk too short";
                    return false;
                }
                // Offset 24 in the fmt body is the sub-format GUID, so the body needs at least 26
                // bytes.
                format = read_u16(chunk + 8 + 24);  // first two bytes of the sub-format GUID
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            data_size = available;  // a file cut short keeps what it has
        }
        // Advances by the declared size, so a cut-off chunk ends the loop; a later fmt or data
        // chunk overrides an earlier one.
        pos += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
    if (format == 0) {
        error = "no format chunk";
        return false;
    }
    if (!data) {
        error = "no data chunk";
        return false;
    }
    const bool is_float = format == kFormatFloat;
    const bool bits_ok =
        is_float ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if ((format != kFormatPcm && !is_float) || !bits_ok) {
        error = "unsupported sample format (PCM of 8, 16, 24 or 32 bits, or 32-bit float)";
        return false;
    }
    // `decode` steps by bits/8 per sample, so the frame stride must match: 2 channels of 16 bits
    // need 4.
    if (channels == 0 || rate == 0 || block_align != channels * (bits / 8)) {
        error = "inconsistent format chunk";
        return false;
    }
    audio.rate_hz = rate;
    audio.channels = channels;
    // A trailing partial frame is dropped: 10 bytes at 4 per frame give 2 frames.
    const size_t frames = data_size / block_align;
    audio.samples.resize(frames * channels);
    for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = decode(data + i * (bits / 8), bits, is_float);
    return true;
}

bool to_snd_samples(const Audio& audio, double rate_hz, std::vector<int16_t>& out,
                    std::string& error) {
    if (audio.channels == 0 || audio.rate_hz <= 0 || rate_hz <= 0) {
        error = "no audio";
        return false;
    }
    const size_t frames = audio.samples.size() / audio.channels;
    if (frames == 0) {
        error = "the file holds no samples (the device refuses empty sounds)";
        return false;
    }
    std::vector<float> mono(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (unsigned c = 0; c < audio.channels; ++c)
            sum += audio.samples[f * audio.channels + c];
        // The mean keeps the mix within -1..1 when its inputs are.
        mono[f] = sum / static_cast<float>(audio.channels);
    }
    const double ratio = rate_hz / audio.rate_hz;
    if (!src_is_valid_ratio(ratio)) {
        error = "the rates are too far apart to convert";
        return false;
    }
    // Room for every output frame plus slack: 44100 frames at ratio 44642.857/44100 give
    // ceil(44642.857) = 44643, plus 16.
    std::vector<float> resampled(static_cast<size_t>(std::ceil(frames * ratio)) + 16);
    SRC_DATA src{};
    src.data_in = mono.data();
    src.input_frames = static_cast<long>(frames);
    src.data_out = resampled.data();
    src.output_frames = static_cast<long>(resampled.size());
    src.src_ratio = ratio;
    // Converts the whole buffer in one call, with one channel.
    if (const int result = src_simple(&src, SRC_SINC_BEST_QUALITY, 1); result != 0) {
        error = std::string("resampling failed: ") + src_strerror(result);
        return false;
    }
    // Keeps only the frames the converter produced.
    out.resize(static_cast<size_t>(src.output_frames_gen));
    for (size_t i = 0; i < out.size(); ++i) {
        // Scaling by 32768 maps -1.0 to -32768; +1.0 gives 32768, which the clamp turns into
        // 32767.
        const double value = std::lround(static_cast<double>(resampled[i]) * 32768.0);
        out[i] = static_cast<int16_t>(std::fmin(std::fmax(value, -32768.0), 32767.0));
    }
    if (out.empty()) {
        error = "the sound is too short to keep a sample at the device's rate";
        return false;
    }
    return true;
}

std::vector<uint8_t> snd_bytes(const std::vector<int16_t>& samples) {
    // Two bytes per sample, low byte first.
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(value);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

}  // namespace wav2snd
