// The simulated sound path, as tests and tuvobox-sim see it: what the speaker played, the
// amplifier's control-pin timeline, and the WAV recording. The firmware reaches these models only
// through core/hal/tamo_hal_audio.h.
//
// SAI1 block A clocks frames at the rate its configuration gives (kernel clock / (256 x MCKDIV));
// a GPDMA channel paced by it fetches each half of its block as that half starts to play and
// raises its half-transfer and transfer-complete interrupts at the real frame times, in simulated
// time. The NS4168 model hears every frame; while its control pin is high it plays slot 0.
//
// Thread context: call these while the firmware is stopped, or from the simulated CPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostaudio {

struct PinEdge {
    uint64_t time_us;  // kernel time
    bool high;
};

// The samples the speaker played since the last clear, one per frame, in order.
const std::vector<int16_t>& played_samples();
// Kernel time (us) of the first and just past the last frame played since the last clear.
uint64_t first_played_us();
uint64_t last_played_end_us();
// Frames that reached the amplifier while it was shut down.
uint64_t frames_while_amplifier_off();
// Every change of the amplifier's control pin since the last clear.
const std::vector<PinEdge>& amplifier_pin_edges();
// Rising edges of the last power-up pulse train (the high-pass setting it chose).
unsigned amplifier_power_up_edges();
// The frame rate of the SAI's configuration in Hz (0 before it is configured).
double frame_rate_hz();

// A fault of every enabled DMA channel serving SAI1 block A (a TamoHalGpdmaFlag error bit, as a
// bus error or a bad request would set it): the flag is set and the channel's interrupt raised.
void raise_dma_fault(uint32_t flag);

// Forgets what was played and the pin timeline.
void clear_recording();
// From now on, also writes what the speaker plays into `path` as a 16-bit mono WAV file at the
// frame rate (rounded to whole Hz); the file is complete after every write. False (nothing
// recorded) when it cannot be created.
bool record_to_wav(const std::string& path);

// A freshly powered board: SAI, DMA channels and amplifier back to reset, recording cleared and
// the WAV file closed. Only while the firmware is stopped.
void reset_board();

}  // namespace hostaudio
