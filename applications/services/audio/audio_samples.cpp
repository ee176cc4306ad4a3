// Loading the sample buffer: straight from the file into the DMA buffer, scaled in place.
#include <cmath>
#include <cstring>

#include "audio_i.h"

void audio_scale_samples(int16_t* samples, size_t count, float volume) {
    if (volume >= 1.0f) return;  // full volume: bit-exact
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(std::lroundf(static_cast<float>(samples[i]) * volume));
    }
}

bool audio_load_data(Audio* audio, AudioBufferIndex fill) {
    size_t offset_samples = 0;
    size_t count_samples = 0;
    switch (fill) {
        case AudioBufferIndexPing:
            count_samples = kAudioHalfSamples;
            break;
        case AudioBufferIndexPong:
            offset_samples = kAudioHalfSamples;
            count_samples = kAudioHalfSamples;
            break;
        case AudioBufferIndexBoth:
            count_samples = kAudioBufferSamples;
            break;
        default:
            tamo_crash("Invalid fill type");
    }
    int16_t* part = audio->buffer + offset_samples;
    const size_t asked = count_samples * sizeof(int16_t);
    const size_t got = storage_file_read(audio->file, part, asked);
    if (got == 0) {
        // The sound has ended: what the DMA sends until it is stopped is silence, not the half's
        // old samples again.
        std::memset(part, 0, asked);
        return false;
    }
    // An odd last byte stays the low byte of a final sample whose high byte is the silence below,
    // and is not scaled.
    audio_scale_samples(part, got / sizeof(int16_t), audio->volume);
    if (got < asked) std::memset(reinterpret_cast<uint8_t*>(part) + got, 0, asked - got);
    return true;
}
