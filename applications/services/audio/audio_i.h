// The audio service's private state and messages, shared by its sources, tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
#include "storage/storage.h"
#include "tamo.h"

#define AUDIO_VOLUME_PATH "/data/audio.json"
#define AUDIO_VOLUME_KEY "volume"

inline constexpr size_t kAudioBufferSamples = 4096;  // 8192 bytes: the ping half, then pong
inline constexpr size_t kAudioHalfSamples = kAudioBufferSamples / 2;
inline constexpr uint32_t kAudioQueueLength = 8;

// Also the bits of the service's custom event: bit 0 refills ping, bit 1 refills pong.
typedef enum : uint8_t {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef enum : uint8_t {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    TamoApiLock lock;  // null: the caller does not wait
    bool* result;      // null: no result wanted
    union {
        const char* path;   // PlayFile
        float volume;       // SetVolume
        float* volume_out;  // GetVolume
    };
} AudioMessage;

struct Audio {
    TamoEventLoop* event_loop;
    TamoMessageQueue* message_queue;
    Storage* storage;
    File* file;
    TamoPubSub* event_pubsub;
    int16_t buffer[kAudioBufferSamples];  // the DMA source
    float volume;
    bool should_stop;
    // The halves sent since the last refill, as AudioBufferIndex bits: set by the DMA interrupt,
    // taken by the service thread, cleared when a sound is cut, so that a half event of a cut
    // sound still waiting in the loop refills nothing.
    uint32_t halves_sent;
};

// Replaces each sample by sample x volume, rounded to the nearest integer (halves away from zero).
// Volume 1.0 leaves the samples untouched.
void audio_scale_samples(int16_t* samples, size_t count, float volume);

// Reads the next part of the file into the part of the buffer `fill` names (ping: the first
// half, pong: the second, both: the whole buffer) and scales it by the volume; the rest of a part
// the file does not fill becomes silence. False when nothing came (end of file or a read error);
// the whole part is then silence.
bool audio_load_data(Audio* audio, AudioBufferIndex fill);
