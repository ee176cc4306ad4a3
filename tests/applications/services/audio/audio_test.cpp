// The audio service on a booted core with the storage service, playing through the SAI driver into
// the board models: what the amplifier hears is compared sample by sample with the file, in
// virtual time.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio_i.h"
#include "core_test_support.h"
#include "hal/tamo_hal_audio.h"
#include "host_audio.h"
#include "storage_fixture.h"
#include "tamo_hal_sai.h"

namespace {

// One frame of the SAI at 160 MHz / (256 x 14): 22.4 us.
constexpr double kFrameUs = 22.4;
constexpr size_t kHalf = kAudioHalfSamples;

// Samples covering the whole range, with the rounding cases of halving (odd values, both signs).
std::vector<int16_t> pattern(size_t count, unsigned seed) {
    std::vector<int16_t> samples(count);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(x >> 16);
    }
    if (count > 3) {
        samples[0] = -32768;
        samples[1] = -3;
        samples[2] = 3;
    }
    return samples;
}

std::string bytes_of(const std::vector<int16_t>& samples, size_t byte_count) {
    std::string bytes(byte_count, '\0');
    std::memcpy(bytes.data(), samples.data(), std::min(byte_count, samples.size() * 2));
    return bytes;
}

int16_t scaled(int16_t sample, float volume) {
    return volume >= 1.0f ? sample
                          : static_cast<int16_t>(std::lround(static_cast<double>(sample) * volume));
}

// What a file of `byte_count` bytes sounds like at `volume`: the scaled samples, an odd last byte
// as an unscaled sample with high byte 0.
std::vector<int16_t> expected_sound(const std::vector<int16_t>& samples, size_t byte_count,
                                    float volume) {
    std::vector<int16_t> sound;
    for (size_t i = 0; i < byte_count / 2; ++i)
        sound.push_back(scaled(samples[i], volume));
    if (byte_count % 2) {
        sound.push_back(
            static_cast<int16_t>(static_cast<uint16_t>(samples[byte_count / 2]) & 0xFF));
    }
    return sound;
}

// The sound runs until the half after the one whose load found the end of the file: the first
// two halves come from the first load, each later half from one more load.
size_t halves_played(size_t sample_count) {
    const size_t after_first_load = sample_count > 2 * kHalf ? sample_count - 2 * kHalf : 0;
    return 2 + (after_first_load + kHalf - 1) / kHalf;
}

class AudioTest : public StorageFixture {
  protected:
    void SetUp() override {
        StorageFixture::SetUp();
        hostaudio::reset_board();
    }

    // The storage and audio services started as at boot, after the board's SAI set-up.
    // With `log`, every log line of the run is captured there.
    void run_audio(const std::function<void(Storage*, Audio*)>& body,
                   coretest::LogCapture* log = nullptr) {
        run([&](Storage* storage) {
            if (log) tamo_log_add_handler(log->as_handler());
            ASSERT_TRUE(tamo_hal_sai_init());
            const CorvanInternalApplication row{audio_srv, "AudioSrv", "audio", 2048, 0};
            corvan_start_services(&row, 1);
            auto* audio = static_cast<Audio*>(tamo_record_open(RECORD_AUDIO));
            body(storage, audio);
            tamo_record_close(RECORD_AUDIO);
            tamo_record_destroy(RECORD_AUDIO);
            // The service holds "storage" for its lifetime, which ends with this run.
            tamo_record_close(RECORD_STORAGE);
            if (log) tamo_log_remove_handler(log->as_handler());
        });
    }

    // Waits in virtual time until a sound of `samples` samples has surely ended.
    static void wait_for_sound(size_t samples) {
        tamo_delay_ms(static_cast<uint32_t>((samples + 4 * kHalf) * kFrameUs / 1000) + 50);
    }
};

// Plays `bytes` from a file and checks what the amplifier heard, and when it was powered.
void expect_played(Storage* storage, Audio* audio, const std::string& bytes,
                   const std::vector<int16_t>& sound, const char* label) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(write_text(storage, "/ext/test.snd", bytes));
    hostaudio::clear_recording();
    const uint64_t asked_us = hostkernel::now_us();
    ASSERT_TRUE(audio_play_file(audio, "/ext/test.snd"));
    tamo_delay_ms(static_cast<uint32_t>((sound.size() + 4 * kHalf) * kFrameUs / 1000) + 50);

    const std::vector<int16_t>& played = hostaudio::played_samples();
    const size_t expected_length = halves_played(sound.size()) * kHalf;
    ASSERT_GE(played.size(), expected_length);
    // The stop at the last half event lets a few frames of silence more through, never more.
    EXPECT_LE(played.size(), expected_length + 8);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), played.begin()));
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(sound.size()), played.end(),
                            [](int16_t s) { return s == 0; }));
    EXPECT_EQ(hostaudio::frames_while_amplifier_off(), 0u);

    // The amplifier: off until asked, powered up with four edges (65 Hz high-pass), settled for
    // 10 ms before the first frame, off again once the last frame has been sent.
    const std::vector<hostaudio::PinEdge>& edges = hostaudio::amplifier_pin_edges();
    ASSERT_EQ(edges.size(), 8u);
    EXPECT_GE(edges.front().time_us, asked_us);
    for (size_t i = 0; i < edges.size(); ++i)
        EXPECT_EQ(edges[i].high, i % 2 == 0 ? true : false) << "edge " << i;
    EXPECT_EQ(edges[0].time_us - asked_us >= 120, true);
    EXPECT_EQ(hostaudio::amplifier_power_up_edges(), 4u);
    EXPECT_GE(hostaudio::first_played_us(), edges[6].time_us + 10000);
    EXPECT_LE(hostaudio::last_played_end_us(), edges[7].time_us);
    // Frames follow each other at the board's frame rate, with no gap at the half boundaries.
    EXPECT_NEAR(static_cast<double>(hostaudio::last_played_end_us() - hostaudio::first_played_us()),
                played.size() * kFrameUs, 2.0);
}

TEST_F(AudioTest, FilesPlayEndToEndScaledByTheVolume) {
    struct Case {
        const char* label;
        size_t bytes;
        float volume;
    };
    const Case cases[] = {
        {"shorter than a half", 100, 1.0f},
        {"exactly one buffer", 2 * kAudioBufferSamples, 1.0f},
        {"many buffers, half volume", 5 * 2 * kAudioBufferSamples + 2000, 0.5f},
        {"odd length, half volume", 101, 0.5f},
        {"one byte past a buffer", 2 * kAudioBufferSamples + 1, 1.0f},
        {"silent", 4 * kHalf, 0.0f},
    };
    run_audio([&](Storage* storage, Audio* audio) {
        unsigned seed = 1;
        for (const Case& c : cases) {
            audio_set_volume(audio, c.volume);
            const std::vector<int16_t> samples = pattern(c.bytes / 2 + 1, seed++);
            expect_played(storage, audio, bytes_of(samples, c.bytes),
                          expected_sound(samples, c.bytes, c.volume), c.label);
        }
    });
}

TEST_F(AudioTest, BoardClockGivesTheRealFrameRate) {
    coretest::LogCapture log;
    run_audio([](Storage*, Audio*) {}, &log);
    EXPECT_NE(log.text().find("mckdiv: 14, real_freq: 44642\r\n"), std::string::npos);
    EXPECT_NE(log.text().find("error: 1.23%\r\n"), std::string::npos);
    EXPECT_NEAR(hostaudio::frame_rate_hz(), 160e6 / (256 * 14), 1e-6);
    // The divider rule: the integer part, one more when the first decimal is 9.
    EXPECT_EQ(tamo_hal_sai_master_divider(160000000), 14u);
    EXPECT_EQ(tamo_hal_sai_master_divider(256 * 44100 * 14 + 256 * 44100 * 95 / 100), 15u);
    EXPECT_EQ(tamo_hal_sai_master_divider(256 * 44100 * 14 + 256 * 44100 * 85 / 100), 14u);
}

TEST_F(AudioTest, SecondPlayReplacesTheFirstAndStopEndsAtTheNextHalf) {
    const std::vector<int16_t> first = pattern(20 * kHalf, 7);
    const std::vector<int16_t> second = pattern(kHalf / 2, 8);
    run_audio([&](Storage* storage, Audio* audio) {
        ASSERT_TRUE(write_text(storage, "/ext/first.snd", bytes_of(first, first.size() * 2)));
        ASSERT_TRUE(write_text(storage, "/ext/second.snd", bytes_of(second, second.size() * 2)));

        // Cut mid-sound: the first sound up to the cut, then the whole second one.
        ASSERT_TRUE(audio_play_file(audio, "/ext/first.snd"));
        tamo_delay_ms(100);
        ASSERT_TRUE(audio_play_file(audio, "/ext/second.snd"));
        tamo_delay_ms(300);
        const std::vector<int16_t>& played = hostaudio::played_samples();
        const auto cut = static_cast<size_t>(
            std::mismatch(first.begin(), first.end(), played.begin()).first - first.begin());
        EXPECT_GT(cut, 3 * kHalf / 2);  // about 89 ms of the first sound
        EXPECT_LT(cut, 5 * kHalf / 2);
        ASSERT_GE(played.size(), cut + second.size());
        EXPECT_TRUE(
            std::equal(second.begin(), second.end(), played.begin() + static_cast<long>(cut)));
        // The amplifier was switched off between the two sounds and on again.
        EXPECT_EQ(hostaudio::amplifier_pin_edges().size(), 16u);
        EXPECT_FALSE(hostaudio::amplifier_pin_edges().back().high);

        // Stop: the half playing when asked is the last one heard.
        hostaudio::clear_recording();
        ASSERT_TRUE(audio_play_file(audio, "/ext/first.snd"));
        tamo_delay_ms(10);
        audio_stop(audio);
        tamo_delay_ms(200);
        EXPECT_GE(hostaudio::played_samples().size(), kHalf);
        EXPECT_LE(hostaudio::played_samples().size(), kHalf + 8);
        EXPECT_TRUE(std::equal(hostaudio::played_samples().begin(),
                               hostaudio::played_samples().end(), first.begin()));
        EXPECT_FALSE(hostaudio::amplifier_pin_edges().back().high);

        // A stop while idle changes nothing; the next sound plays in full.
        audio_stop(audio);
        tamo_delay_ms(100);
        hostaudio::clear_recording();
        ASSERT_TRUE(audio_play_file(audio, "/ext/second.snd"));
        tamo_delay_ms(300);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), hostaudio::played_samples().begin()));
    });
}

// The simulated device's --audio-out: the recording holds exactly what the speaker played, at the
// board's rate, and is a complete file while the device still runs.
TEST_F(AudioTest, SpeakerRecordingIsAWavFileOfWhatPlayed) {
    const std::string wav = state_ + "/speaker.wav";
    ASSERT_TRUE(hostaudio::record_to_wav(wav));
    const std::vector<int16_t> sound = pattern(3 * kHalf, 5);
    std::string recorded;
    run_audio([&](Storage* storage, Audio* audio) {
        ASSERT_TRUE(write_text(storage, "/ext/s.snd", bytes_of(sound, sound.size() * 2)));
        ASSERT_TRUE(audio_play_file(audio, "/ext/s.snd"));
        wait_for_sound(sound.size());
        std::ifstream in(wav, std::ios::binary);
        recorded.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    hostaudio::reset_board();  // closes the recording
    const std::vector<int16_t>& played = hostaudio::played_samples();
    ASSERT_EQ(recorded.size(), 44 + 2 * sound.size());  // it ends on a half boundary
    uint32_t rate = 0, data_bytes = 0;
    std::memcpy(&rate, recorded.data() + 24, 4);
    std::memcpy(&data_bytes, recorded.data() + 40, 4);
    EXPECT_EQ(rate, 44643u);
    EXPECT_EQ(data_bytes, 2 * sound.size());
    std::vector<int16_t> samples(sound.size());
    std::memcpy(samples.data(), recorded.data() + 44, 2 * samples.size());
    EXPECT_EQ(samples, sound);
    EXPECT_TRUE(played.empty());  // the board was reset
}

// A play request that reaches the service together with a half event of the sound it replaces: the
// event belongs to the old sound and must not refill the new one.
TEST_F(AudioTest, HalfEventOfAReplacedSoundIsNotAppliedToTheNewOne) {
    const std::vector<int16_t> first = pattern(20 * kHalf, 9);
    const std::vector<int16_t> second = pattern(8 * kHalf, 10);
    run_audio([&](Storage* storage, Audio* audio) {
        ASSERT_TRUE(write_text(storage, "/ext/first.snd", bytes_of(first, first.size() * 2)));
        ASSERT_TRUE(write_text(storage, "/ext/second.snd", bytes_of(second, second.size() * 2)));
        ASSERT_TRUE(audio_play_file(audio, "/ext/first.snd"));
        // Busy past the first half event: it is pending when the next request arrives.
        tamo_thread_set_current_priority(TamoThreadPriorityHighest);
        tamo_delay_us(static_cast<uint32_t>(kHalf * kFrameUs) + 1000);
        hostaudio::clear_recording();
        ASSERT_TRUE(audio_play_file(audio, "/ext/second.snd"));
        tamo_thread_set_current_priority(TamoThreadPriorityNormal);
        wait_for_sound(second.size());
        const std::vector<int16_t>& played = hostaudio::played_samples();
        // What the first sound still sent before the cut, then the whole second sound.
        const auto start =
            std::search(played.begin(), played.end(), second.begin(), second.begin() + 64);
        ASSERT_NE(start, played.end());
        ASSERT_GE(static_cast<size_t>(played.end() - start), second.size());
        EXPECT_TRUE(std::equal(second.begin(), second.end(), start));
    });
}

TEST_F(AudioTest, MissingAndEmptyFilesAreRefused) {
    coretest::LogCapture log;
    run_audio(
        [&](Storage* storage, Audio* audio) {
            ASSERT_TRUE(write_text(storage, "/ext/empty.snd", ""));
            EXPECT_FALSE(audio_play_file(audio, "/ext/missing.snd"));
            EXPECT_FALSE(audio_play_file(audio, "/ext/empty.snd"));
            // The file of a refused play is closed again: it can be replaced at once.
            EXPECT_TRUE(write_text(storage, "/ext/empty.snd", "ab"));
            tamo_delay_ms(200);
        },
        &log);
    EXPECT_NE(log.text().find("Failed to open file: /ext/missing.snd\r\n"), std::string::npos);
    EXPECT_NE(log.text().find("Failed to load file data: /ext/empty.snd\r\n"), std::string::npos);
    EXPECT_TRUE(hostaudio::played_samples().empty());
    EXPECT_TRUE(hostaudio::amplifier_pin_edges().empty());
}

TEST_F(AudioTest, VolumeIsAnnouncedSavedAndKeptAcrossARestart) {
    run_audio([&](Storage* storage, Audio* audio) {
        EXPECT_EQ(audio_get_volume(audio), 1.0f);  // no file yet
        int announced = 0;
        TamoPubSubSubscription* subscription = tamo_pubsub_subscribe(
            audio_get_pubsub(audio),
            [](const void* message, void* context) {
                EXPECT_EQ(static_cast<const AudioEvent*>(message)->type, AudioEventVolumeUpdate);
                ++*static_cast<int*>(context);
            },
            &announced);
        audio_set_volume(audio, 0.25f);
        EXPECT_EQ(audio_get_volume(audio), 0.25f);
        EXPECT_EQ(announced, 1);
        tamo_pubsub_unsubscribe(audio_get_pubsub(audio), subscription);
        EXPECT_EQ(read_text(storage, "/ext/apps_data/audio/audio.json"),
                  "{\n\t\"volume\":\t0.25\n}");
    });
    // The next boot on the same card.
    run_audio([](Storage*, Audio* audio) { EXPECT_EQ(audio_get_volume(audio), 0.25f); });
}

TEST_F(AudioTest, VolumeFileOutsideTheRangeIsClamped) {
    const std::pair<const char*, float> files[] = {
        {"{\"volume\": 7}", 1.0f},
        {"{\"volume\": -2}", 0.0f},
        {"{\"volume\": \"loud\"}", 1.0f},
    };
    for (const auto& [text, volume] : files) {
        run([&](Storage* storage) {
            run_as("audio", [&] { ASSERT_TRUE(write_text(storage, "/data/audio.json", text)); });
        });
        run_audio(
            [&](Storage*, Audio* audio) { EXPECT_EQ(audio_get_volume(audio), volume) << text; });
    }
}

TEST(AudioSamples, ScalingRoundsHalvesAwayFromZero) {
    struct Case {
        int16_t in;
        float volume;
        int16_t out;
    };
    const Case cases[] = {
        {-3, 0.5f, -2},   {3, 0.5f, 2},        {-32768, 0.5f, -16384}, {32767, 0.5f, 16384},
        {1, 0.25f, 0},    {-2, 0.25f, -1},     {12345, 1.0f, 12345},   {-32768, 1.0f, -32768},
        {32767, 0.0f, 0}, {1000, 0.999f, 999},
    };
    for (const Case& c : cases) {
        int16_t sample = c.in;
        audio_scale_samples(&sample, 1, c.volume);
        EXPECT_EQ(sample, c.out) << c.in << " x " << c.volume;
    }
}

using AudioDeathTest = AudioTest;

TEST_F(AudioDeathTest, VolumeOutsideTheRangeStopsTheSystem) {
    EXPECT_DEATH(run_audio([](Storage*, Audio* audio) { audio_set_volume(audio, 1.5f); }),
                 "tamo_check failed");
}

// The service must refill a half while the other plays; a thread that keeps the processor for
// longer than a half lets both halves fall due at once.
TEST_F(AudioDeathTest, FallingAHalfBehindStopsTheSystem) {
    const std::vector<int16_t> sound = pattern(20 * kHalf, 3);
    EXPECT_DEATH(
        run_audio([&](Storage* storage, Audio* audio) {
            ASSERT_TRUE(write_text(storage, "/ext/long.snd", bytes_of(sound, sound.size() * 2)));
            ASSERT_TRUE(audio_play_file(audio, "/ext/long.snd"));
            tamo_thread_set_current_priority(TamoThreadPriorityHighest);
            tamo_delay_us(150000);  // busy: the service cannot run
            tamo_thread_set_current_priority(TamoThreadPriorityNormal);
            tamo_delay_ms(100);
        }),
        "Possible SAI underrun");
}

TEST_F(AudioDeathTest, DmaFaultsStopTheSystemWithTheirMessage) {
    const std::pair<uint32_t, const char*> faults[] = {
        {TamoHalGpdmaFlagTriggerOverrun, "SAI DMA trigger overrun"},
        {TamoHalGpdmaFlagUserSettingError, "SAI DMA user setting error Hi"},
        {TamoHalGpdmaFlagUpdateLinkError, "SAI DMA user setting error Lo"},
        {TamoHalGpdmaFlagDataTransferError, "SAI DMA data transfer error"},
    };
    const std::vector<int16_t> sound = pattern(4 * kHalf, 4);
    for (const auto& [flag, message] : faults) {
        EXPECT_DEATH(
            run_audio([&](Storage* storage, Audio* audio) {
                ASSERT_TRUE(write_text(storage, "/ext/s.snd", bytes_of(sound, sound.size() * 2)));
                ASSERT_TRUE(audio_play_file(audio, "/ext/s.snd"));
                hostaudio::raise_dma_fault(flag);
                tamo_delay_ms(10);
            }),
            message);
    }
}

}  // namespace
