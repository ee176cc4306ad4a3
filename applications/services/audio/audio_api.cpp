// The service's calls: each posts a message to the service thread; play and get-volume wait for
// the answer.
#include "audio_i.h"

namespace {

// Waits only when the message carries a lock. Stop and set-volume have none, so they return as
// soon as the message is queued. All calls block while the 8-message queue is full.
void send(Audio* audio, AudioMessage* message) {
    tamo_check(tamo_message_queue_put(audio->message_queue, message, TamoWaitForever) ==
               TamoStatusOk);
    if (message->lock) tamo_api_lock_wait_and_free(message->lock);
}

}  // namespace

bool audio_play_file(Audio* audio, const char* path) {
    // Only the pointer is queued, not the string. The string must therefore outlive the call, and
    // the lock wait ensures that it does.
    tamo_check(audio && path);
    bool result = false;
    AudioMessage message{};
    message.type = AudioMessageTypePlayFile;
    message.lock = tamo_api_lock_alloc();
    message.result = &result;
    message.path = path;
    send(audio, &message);
    return result;
}

void audio_stop(Audio* audio) {
    tamo_check(audio);
    AudioMessage message{};
    message.type = AudioMessageTypeStop;
    // With no lock, this returns before the service has even set `should_stop`.
    send(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    // A NaN volume also crashes here, because both comparisons are false for NaN.
    tamo_check(audio && volume >= 0.0f && volume <= 1.0f);
    AudioMessage message{};
    message.type = AudioMessageTypeSetVolume;
    message.volume = volume;
    send(audio, &message);
}

float audio_get_volume(Audio* audio) {
    tamo_check(audio);
    float volume = 0.0f;
    AudioMessage message{};
    message.type = AudioMessageTypeGetVolume;
    message.lock = tamo_api_lock_alloc();
    // This points at a local, which is why this message needs a lock and a wait.
    message.volume_out = &volume;
    send(audio, &message);
    return volume;
}

TamoPubSub* audio_get_pubsub(Audio* audio) {
    tamo_check(audio);
    // Read without a message. The hub is created in `audio_srv` before the record exists and is
    // not replaced afterwards.
    return audio->event_pubsub;
}
