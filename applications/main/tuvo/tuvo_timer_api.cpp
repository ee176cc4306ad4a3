// The requests: each posts one message to the engine thread and waits until it has been handled.
#include "tuvo_timer_i.h"

namespace {

// The message and whatever its data points to live on this stack until the engine sets the lock.
void send_request(const TuvoTimer* instance, TuvoTimerMessageType type,
                  TuvoTimerMessageData data = {}) {
    // A null instance crashes here, on the caller's thread, before anything is queued.
    tamo_check(instance);
    // Each request gets a lock of its own. The engine sets it once the message is handled, so the
    // wait below ends only after every read and write through `data` is done.
    TuvoTimerMessage message{.type = type, .data = data, .lock = tamo_api_lock_alloc()};
    // Blocks while the queue is full. Any status other than Ok crashes, instead of waiting on a
    // lock that nobody would ever set.
    tamo_check(tamo_message_queue_put(instance->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
    // This wait makes each request synchronous. Called from the engine thread, it would block the
    // only thread that could set the lock.
    tamo_api_lock_wait_and_free(message.lock);
}

}  // namespace

TuvoTimer* tuvo_timer_alloc() {
    // Value-initialized: every pointer is null and every flag false, so the callback starts out
    // absent and events are dropped until one is set.
    auto* instance = new TuvoTimer{};
    instance->thread =
        tamo_thread_alloc_ex("TuvoTimer", kTuvoTimerStackSize, tuvo_timer_thread, instance);
    // Requests need the engine's queue and loop, which its thread creates itself.
    instance->ready = tamo_api_lock_alloc();
    tamo_thread_start(instance->thread);
    tamo_api_lock_wait_and_free(instance->ready);
    // Cleared so that no freed lock stays reachable through the record.
    instance->ready = nullptr;
    return instance;
}

void tuvo_timer_free(TuvoTimer* instance) {
    tamo_check(instance);
    // Joining from the engine thread would wait for itself to end.
    tamo_check(tamo_thread_get_current() != instance->thread);
    tamo_event_loop_stop(instance->event_loop);
    // The engine thread still uses the record until it ends, so the join must come before the
    // thread and the record are freed.
    tamo_thread_join(instance->thread);
    tamo_thread_free(instance->thread);
    delete instance;
}

void tuvo_timer_start(TuvoTimer* instance) {
    send_request(instance, TuvoTimerMessageTypeStart);
}

void tuvo_timer_stop(TuvoTimer* instance) {
    send_request(instance, TuvoTimerMessageTypeStop);
}

void tuvo_timer_toggle(TuvoTimer* instance) {
    send_request(instance, TuvoTimerMessageTypeToggle);
}

void tuvo_timer_skip(TuvoTimer* instance) {
    send_request(instance, TuvoTimerMessageTypeSkip);
}

void tuvo_timer_add_time(TuvoTimer* instance, int32_t add_time_mn) {
    // The amount travels by value in the union; nothing outlives the call.
    send_request(instance, TuvoTimerMessageTypeAddTime, {.add_time_mn = add_time_mn});
}

TuvoTimerState tuvo_timer_get_state(const TuvoTimer* instance) {
    TuvoTimerState state = TuvoTimerStateIdle;
    // The engine writes through this pointer into the local before it sets the lock.
    send_request(instance, TuvoTimerMessageTypeGetState, {.state = &state});
    return state;
}

void tuvo_timer_get_cycles(const TuvoTimer* instance, TuvoTimerCycles* cycles) {
    // A null output pointer crashes on the caller's thread instead of on the engine thread.
    tamo_check(cycles);
    send_request(instance, TuvoTimerMessageTypeGetCycles, {.cycles = cycles});
}

void tuvo_timer_get_config(const TuvoTimer* instance, TuvoTimerConfig* config) {
    tamo_check(config);
    send_request(instance, TuvoTimerMessageTypeGetConfig, {.config = config});
}

void tuvo_timer_set_config(const TuvoTimer* instance, const TuvoTimerConfig* config) {
    tamo_check(config);
    send_request(instance, TuvoTimerMessageTypeSetConfig, {.config_c = config});
}

void tuvo_timer_set_callback(TuvoTimer* instance, TuvoTimerCallback callback, void* context) {
    const TuvoTimerCallbackInfo info{.callback = callback, .context = context};
    // `info` is a local that exists only for this call. A null callback is sent like any other
    // value.
    send_request(instance, TuvoTimerMessageTypeSetCallback, {.callback_info = &info});
}
