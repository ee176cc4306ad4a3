// Between the models of the sound path: the SAI hands each frame it sends to the amplifier.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostaudio::detail {

// `count` frames whose slot-0 samples are `samples`, starting at `start_ps` (kernel time in
// picoseconds), one every `period_ps`. `decodable`: the frame format is one the amplifier reads.
void amplifier_receive(const int16_t* samples, size_t count, uint64_t start_ps, uint64_t period_ps,
                       bool decodable);
void amplifier_set_frame_rate(double hz);
void amplifier_reset();
void sai_reset();

}  // namespace hostaudio::detail
