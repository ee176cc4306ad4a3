// The audio thread: one message at a time from its queue, and the refills the DMA interrupt asks
// for through the loop's custom events.
#include <atomic>
#include <cmath>

#include "audio_i.h"
#include "tamo_hal_sai.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* TAG = "Audio";

void sai_half_done(TamoHalSaiEvent event, void* context) {
    // In the DMA interrupt: the half just sent is refilled on the service thread.
    auto* audio = static_cast<Audio*>(context);
    std::atomic_ref(audio->halves_sent).fetch_or(1u << event);
    tamo_event_loop_set_custom_event(audio->event_loop, 1u << event);
}

bool open_file(Audio* audio, const char* path) {
    if (storage_file_is_open(audio->file) && !storage_file_close(audio->file)) return false;
    if (storage_file_open(audio->file, path, FSAM_READ, FSOM_OPEN_EXISTING)) return true;
    storage_file_close(audio->file);
    return false;
}

bool play_file(Audio* audio, const char* path) {
    tamo_hal_sai_stop();
    std::atomic_ref(audio->halves_sent).store(0);
    audio->should_stop = false;
    if (!open_file(audio, path)) {
        TAMO_LOG_E(TAG, "Failed to open file: %s", path);
        return false;
    }
    if (!audio_load_data(audio, AudioBufferIndexBoth)) {
        TAMO_LOG_E(TAG, "Failed to load file data: %s", path);
        // Closed, so that nobody waits for a file that will not play.
        storage_file_close(audio->file);
        return false;
    }
    tamo_hal_sai_start();
    return true;
}

void set_volume(Audio* audio, float volume) {
    audio->volume = volume;
    // A failed write is not reported: the volume still applies until the next start.
    json_config_write_single_number(AUDIO_VOLUME_PATH, AUDIO_VOLUME_KEY, volume);
    const AudioEvent event{AudioEventVolumeUpdate};
    tamo_pubsub_publish(audio->event_pubsub, &event);
}

void handle_message(void* object, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message;
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) ==
               TamoStatusOk);
    bool result = false;
    switch (message.type) {
        case AudioMessageTypePlayFile:
            result = play_file(audio, message.path);
            break;
        case AudioMessageTypeStop:
            audio->should_stop = true;
            break;
        case AudioMessageTypeSetVolume:
            set_volume(audio, message.volume);
            break;
        case AudioMessageTypeGetVolume:
            tamo_check(message.volume_out);
            *message.volume_out = audio->volume;
            break;
        default:
            tamo_crash("Invalid message type");
    }
    if (message.result) *message.result = result;
    if (message.lock) tamo_api_lock_release(message.lock);
}

void handle_half_done(uint32_t, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // The loop's bits may still carry halves of a sound cut since; only those of this one count.
    const uint32_t events = std::atomic_ref(audio->halves_sent).exchange(0);
    if (events == 0) return;
    // A half of a sound that was cut meanwhile by a failed play: nothing plays any more.
    if (!storage_file_is_open(audio->file)) return;
    if (audio->should_stop) {
        tamo_hal_sai_stop();
        storage_file_close(audio->file);
        return;
    }
    if ((events & AudioBufferIndexBoth) == AudioBufferIndexBoth)
        tamo_crash("Possible SAI underrun");
    if (!audio_load_data(audio, static_cast<AudioBufferIndex>(events & AudioBufferIndexBoth))) {
        // End of the file: the half plays silence until the next event stops the SAI.
        audio->should_stop = true;
    }
}

// A volume file edited by hand may hold anything; the scaling needs 0.0..1.0.
float usable_volume(float stored) {
    if (std::isnan(stored)) return 1.0f;
    return std::fmin(std::fmax(stored, 0.0f), 1.0f);
}

}  // namespace

int32_t audio_srv(void*) {
    auto* audio = static_cast<Audio*>(memmgr_calloc(1, sizeof(Audio)));
    audio->event_loop = tamo_event_loop_alloc();
    audio->message_queue = tamo_message_queue_alloc(kAudioQueueLength, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);

    const float default_volume = 1.0f;
    float stored = default_volume;
    json_config_read_single_number(AUDIO_VOLUME_PATH, AUDIO_VOLUME_KEY, &stored, &default_volume);
    audio->volume = usable_volume(stored);

    tamo_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue,
                                            TamoEventLoopEventIn, handle_message, audio);
    tamo_event_loop_set_custom_event_callback(audio->event_loop, handle_half_done, audio);
    tamo_hal_sai_set_buffer(audio->buffer, kAudioBufferSamples);
    tamo_hal_sai_set_callback(sai_half_done, audio);
    audio->event_pubsub = tamo_pubsub_alloc();
    tamo_record_create(RECORD_AUDIO, audio);
    for (;;)
        tamo_event_loop_run(audio->event_loop);
}
