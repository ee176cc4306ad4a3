// The NS4168 amplifier and its control pin (PC7). The pin held low shuts the amplifier down; a
// long low followed by rising edges powers it up, the number of edges choosing the high-pass
// filter. While the pin is high the amplifier plays slot 0 of every frame it hears.
#include <cmath>

#include "audio_model.h"
#include "hal/tamo_hal_audio.h"
#include "host_audio.h"
#include "host_gpdma.h"
#include "host_kernel.h"
#include "tamo.h"
#include "wav_writer.h"

namespace hostaudio {
namespace {

// A low at least this long ends a pulse train: the next rising edge starts a new power-up.
constexpr uint64_t kShutdownLowUs = 20;

struct Amplifier {
    bool pin_configured = false;
    bool pin_high = false;
    uint64_t pin_changed_us = 0;
    unsigned edges_in_train = 0;
    std::vector<PinEdge> edges;
    std::vector<int16_t> played;
    uint64_t first_played_us = 0;
    uint64_t last_played_end_us = 0;
    uint64_t frames_while_off = 0;
    double frame_rate_hz = 0;
    WavWriter wav;
    std::string wav_path;
};

Amplifier amplifier;

}  // namespace

namespace detail {

void amplifier_receive(const int16_t* samples, size_t count, uint64_t start_ps, uint64_t period_ps,
                       bool decodable) {
    if (count == 0) return;
    if (!amplifier.pin_high || !decodable) {
        amplifier.frames_while_off += count;
        return;
    }
    if (amplifier.played.empty()) amplifier.first_played_us = start_ps / 1000000u;
    amplifier.last_played_end_us = (start_ps + count * period_ps) / 1000000u;
    amplifier.played.insert(amplifier.played.end(), samples, samples + count);
    if (amplifier.wav.is_open() && !amplifier.wav.append(samples, count)) {
        std::fprintf(stderr, "audio: cannot write %s; recording stopped\n",
                     amplifier.wav_path.c_str());
    }
}

void amplifier_set_frame_rate(double hz) {
    amplifier.frame_rate_hz = hz;
    if (amplifier.wav.is_open())
        amplifier.wav.set_sample_rate(static_cast<uint32_t>(std::lround(hz)));
}

void amplifier_reset() {
    amplifier.wav.close();
    amplifier.pin_configured = amplifier.pin_high = false;
    amplifier.pin_changed_us = 0;
    amplifier.edges_in_train = 0;
    amplifier.frame_rate_hz = 0;
}

}  // namespace detail

const std::vector<int16_t>& played_samples() {
    return amplifier.played;
}
uint64_t first_played_us() {
    return amplifier.first_played_us;
}
uint64_t last_played_end_us() {
    return amplifier.last_played_end_us;
}
uint64_t frames_while_amplifier_off() {
    return amplifier.frames_while_off;
}
const std::vector<PinEdge>& amplifier_pin_edges() {
    return amplifier.edges;
}
unsigned amplifier_power_up_edges() {
    return amplifier.edges_in_train;
}
double frame_rate_hz() {
    return amplifier.frame_rate_hz;
}

void clear_recording() {
    amplifier.played.clear();
    amplifier.edges.clear();
    amplifier.first_played_us = amplifier.last_played_end_us = 0;
    amplifier.frames_while_off = 0;
}

bool record_to_wav(const std::string& path) {
    // The board's frame rate once the SAI is configured; the nominal rate until then.
    const double rate = amplifier.frame_rate_hz > 0 ? amplifier.frame_rate_hz : 44100.0;
    amplifier.wav_path = path;
    return amplifier.wav.open(path, static_cast<uint32_t>(std::lround(rate)));
}

void reset_board() {
    hostgpdma::reset();
    detail::sai_reset();
    detail::amplifier_reset();
    clear_recording();
}

}  // namespace hostaudio

using hostaudio::amplifier;

void tamo_hal_audio_amplifier_pin_init() {
    amplifier.pin_configured = true;
    amplifier.pin_high = false;
}

void tamo_hal_audio_amplifier_pin_write(bool high) {
    tamo_check(amplifier.pin_configured);
    if (high == amplifier.pin_high) return;
    hostkernel::HostCodeScope host_memory;
    const uint64_t now = hostkernel::now_us();
    if (high) {
        const bool train_starts = now - amplifier.pin_changed_us >= hostaudio::kShutdownLowUs;
        amplifier.edges_in_train = train_starts ? 1 : amplifier.edges_in_train + 1;
    }
    amplifier.pin_high = high;
    amplifier.pin_changed_us = now;
    amplifier.edges.push_back({now, high});
}
