// WAV files of every common kind become .snd samples at the device's rate, with pitch and length
// kept; files the converter cannot read are refused with a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "wav2snd_convert.h"

namespace {

// Little-endian, low byte first; for example, 0x1234 becomes 0x34, 0x12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low half first, which keeps the whole 32-bit value little-endian.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}
// Byte by byte: GCC 12 warns falsely about a range insert into an empty vector at -O3.
void tag(std::vector<uint8_t>& out, const char* t) {
    // Copies exactly four characters and no terminator.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(t[i]));
}

// A WAV file with the given format holding `data` (already encoded).
std::vector<uint8_t> wav(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                         const std::vector<uint8_t>& data, bool extensible = false) {
    // The layout is RIFF/WAVE header, a LIST chunk the parser must skip, fmt, then data.
    std::vector<uint8_t> out;
    tag(out, "RIFF");
    put32(out, 0);  // readers do not rely on it
    tag(out, "WAVE");
    tag(out, "LIST");  // an unrelated chunk of odd size, padded
    // The declared size is 3 but four bytes follow, because RIFF chunks are padded to even length
    // and the reader must skip the pad byte.
    put32(out, 3);
    out.insert(out.end(), {'a', 'b', 'c', 0});
    tag(out, "fmt ");
    // 16 bytes for the plain fmt chunk; 40 for extensible, adding the 2-byte extension size and 22
    // extension bytes.
    put32(out, extensible ? 40 : 16);
    // 0xFFFE marks the extensible form; the real format code then goes into the sub-format below.
    put16(out, extensible ? 0xFFFE : format);
    put16(out, channels);
    put32(out, rate);
    // Byte rate is rate times block size; for example, 8000 * 1 * 2 = 16000 for 16-bit mono. bits
    // / 8 truncates, so 4-bit input gives 0.
    put32(out, rate * channels * (bits / 8));
    put16(out, static_cast<uint16_t>(channels * (bits / 8)));
    put16(out, bits);
    if (extensible) {
        // 22 counts what follows: 2 bytes of valid bits, a 4-byte channel mask and the 16-byte
        // GUID.
        put16(out, 22);
        put16(out, bits);
        put32(out, 0);
        put16(out, format);  // the sub-format GUID starts with the format code
        for (int i = 0; i < 14; ++i)
            out.push_back(0);  // the rest of the GUID
    }
    tag(out, "data");
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The cast to uint16_t keeps the two's-complement bits, so negative samples encode correctly.
std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples)
        put16(out, static_cast<uint16_t>(s));
    return out;
}

// Failures are recorded with EXPECT rather than ASSERT, so the caller still gets whatever out
// holds and checks its size.
std::vector<int16_t> convert(const std::vector<uint8_t>& file, double rate) {
    wav2snd::Audio audio;
    std::vector<int16_t> out;
    std::string error;
    EXPECT_TRUE(wav2snd::parse_wav(file, audio, error)) << error;
    EXPECT_TRUE(wav2snd::to_snd_samples(audio, rate, out, error)) << error;
    return out;
}

TEST(Wav2Snd, SampleFormatsDecodeAlike) {
    // Half of full scale, negative, in each format.
    struct Case {
        const char* label;
        uint16_t format, bits;
        std::vector<uint8_t> bytes;
        bool extensible;
    };
    float minus_half = -0.5f;
    std::vector<uint8_t> float_bytes(4);
    std::memcpy(float_bytes.data(), &minus_half, 4);
    // Each case holds -0.5 of full scale: 8-bit is unsigned around 128, so (64-128)/128 = -0.5;
    // 0xC000 is -16384/32768; likewise 0xC00000 and 0xC0000000.
    const Case cases[] = {
        {"8-bit", 1, 8, {64}, false},
        {"16-bit", 1, 16, {0x00, 0xC0}, false},
        {"24-bit", 1, 24, {0x00, 0x00, 0xC0}, false},
        {"32-bit", 1, 32, {0x00, 0x00, 0x00, 0xC0}, false},
        {"float", 3, 32, float_bytes, false},
        {"16-bit extensible", 1, 16, {0x00, 0xC0}, true},
    };
    for (const Case& c : cases) {
        wav2snd::Audio audio;
        std::string error;
        ASSERT_TRUE(
            wav2snd::parse_wav(wav(c.format, 1, 8000, c.bits, c.bytes, c.extensible), audio, error))
            << c.label << ": " << error;
        // One mono frame yields one decoded sample.
        ASSERT_EQ(audio.samples.size(), 1u) << c.label;
        EXPECT_FLOAT_EQ(audio.samples[0], -0.5f) << c.label;
        EXPECT_EQ(audio.rate_hz, 8000) << c.label;
    }
}

TEST(Wav2Snd, SameRateKeepsTheSamples) {
    // The two waves peak below 8300 together, well inside the int16 range.
    std::vector<int16_t> samples(2000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05) + 300 * std::cos(i * 0.31));
    // Equal source and target rates must leave the length unchanged.
    const std::vector<int16_t> out = convert(wav(1, 1, 44100, 16, pcm16(samples)), 44100);
    ASSERT_EQ(out.size(), samples.size());
    // Away from the ends, where the sound stops abruptly and the filter rings.
    for (size_t i = 64; i + 64 < out.size(); ++i)
        ASSERT_NEAR(out[i], samples[i], 2) << i;
    // snd_bytes writes little-endian: 0x1234 becomes 34 12, and -2 becomes FE FF.
    EXPECT_EQ(wav2snd::snd_bytes({0x1234, -2}), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF}));
}

TEST(Wav2Snd, StereoAtAnotherRateKeepsPitchAndLengthAtTheBoardRate) {
    // One second of a 1 kHz tone at 48 kHz in both channels, and a channel pair that cancels.
    constexpr double kPi = 3.14159265358979323846;
    std::vector<int16_t> tone, cancel;
    for (int i = 0; i < 48000; ++i) {
        const auto s =
            static_cast<int16_t>(std::lround(16000 * std::sin(2 * kPi * 1000 * i / 48000.0)));
        // Stereo frames are interleaved left, right.
        tone.insert(tone.end(), {s, s});
        // The right channel negates the left, so combining the channels into one must give exactly
        // zero.
        cancel.insert(cancel.end(), {s, static_cast<int16_t>(-s)});
    }
    const std::vector<int16_t> out =
        convert(wav(1, 2, 48000, 16, pcm16(tone)), wav2snd::kBoardFrameRateHz);
    // One second of input should give about one second of output at the board rate.
    EXPECT_NEAR(static_cast<double>(out.size()), wav2snd::kBoardFrameRateHz, 2.0);
    int crossings = 0;
    int16_t peak = 0;
    for (size_t i = 1000; i + 1000 < out.size(); ++i) {  // away from the filter's edges
        if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
        peak = std::max(peak, out[i]);
    }
    // Skipping 1000 samples at each end removes 2000 from the measured span.
    const double seconds = (out.size() - 2000) / wav2snd::kBoardFrameRateHz;
    // A sine crosses zero twice per cycle, so this yields the tone's frequency in Hz.
    EXPECT_NEAR(crossings / seconds / 2, 1000.0, 2.0);
    // Resampling must keep the tone's amplitude of 16000.
    EXPECT_NEAR(peak, 16000, 100);

    const std::vector<int16_t> silent =
        convert(wav(1, 2, 48000, 16, pcm16(cancel)), wav2snd::kBoardFrameRateHz);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));
}

TEST(Wav2Snd, OvershootIsClipped) {
    // Float ±2.0 is twice full scale in each direction.
    const std::vector<int16_t> out = convert(wav(3, 1, 8000, 32,
                                                 [] {
                                                     std::vector<uint8_t> b;
                                                     for (float v : {2.0f, -2.0f}) {
                                                         uint32_t w;
                                                         std::memcpy(&w, &v, 4);
                                                         put32(b, w);
                                                     }
                                                     return b;
                                                 }()),
                                             8000);
    ASSERT_EQ(out.size(), 2u);
    // Output saturates at the int16 limits instead of wrapping.
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

TEST(Wav2Snd, UnreadableFilesAreRefusedWithAReason) {
    const std::vector<uint8_t> empty = wav(1, 1, 8000, 16, {});
    // With empty data, the file's last 8 bytes are exactly the data chunk's tag and size.
    const std::vector<uint8_t> no_data(empty.begin(), empty.end() - 8);  // no data chunk header
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{'R', 'I', 'F', 'F'}, "not a RIFF WAVE file"},
        {wav(2, 1, 8000, 4, {1, 2}), "unsupported sample format"},
        {wav(3, 1, 8000, 16, {1, 2}), "unsupported sample format"},
        {no_data, "no data chunk"},
        {wav(1, 1, 8000, 16, {}), "no samples"},
    };
    for (const auto& [file, reason] : cases) {
        wav2snd::Audio audio;
        std::vector<int16_t> out;
        std::string error;
        // Short-circuit evaluation runs the conversion only after a successful parse, so either
        // stage may supply the reason.
        const bool ok = wav2snd::parse_wav(file, audio, error) &&
                        wav2snd::to_snd_samples(audio, wav2snd::kBoardFrameRateHz, out, error);
        EXPECT_FALSE(ok) << reason;
        // The reason only has to appear somewhere within the error text.
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

}  // namespace
