// The audio service: plays ".snd" sound files from storage through the speaker, one at a time, and
// keeps the output volume. Thread "AudioSrv", record "audio".
//
// A ".snd" file is raw sample data: signed 16-bit little-endian samples of one channel, played in
// file order at the SAI frame rate (nominally 44.1 kHz; the board's clocks give 44,642.857 Hz).
// In a file of odd length the last byte is the low byte of a final sample whose high byte is 0.
// An empty file is refused.
//
// The volume (0.0 to 1.0) scales every sample loaded after it is set; it is kept in
// "/ext/apps_data/audio/audio.json" under "volume" and read at service start (1.0 when missing).
//
// Thread context: any thread, never an interrupt, never a callback of the audio hub (it runs on the
// service thread). Play and get-volume block until the service has handled them; stop and
// set-volume return at once. Misuse crashes: a null instance or path, a volume outside 0.0..1.0.
#pragma once

#include <cstdint>

typedef struct Audio Audio;
typedef struct TamoPubSub TamoPubSub;

#define RECORD_AUDIO "audio"

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

// Published on the audio hub, from the service thread.
typedef struct {
    AudioEventType type;
} AudioEvent;

// The service thread's entry (row "AudioSrv" of the services table). Never returns.
int32_t audio_srv(void* context);

// Stops what plays and plays `path` (a full path, normally under "/ext"; "/data" and "/assets"
// would name the audio service's own folders). True when the file was opened, its first 8192
// bytes (or fewer) loaded and playback started; false when it is missing, unreadable or empty.
// The path must stay valid until the call returns. Blocking.
bool audio_play_file(Audio* audio, const char* path);
// Playback ends at the next half-buffer event; harmless when nothing plays.
void audio_stop(Audio* audio);
// Applies to every buffer half loaded afterwards; saved and announced with AudioEventVolumeUpdate.
void audio_set_volume(Audio* audio, float volume);
// Blocking.
float audio_get_volume(Audio* audio);
// The hub of AudioEvent.
TamoPubSub* audio_get_pubsub(Audio* audio);
