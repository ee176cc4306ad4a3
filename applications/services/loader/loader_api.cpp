// The loader's requests: each posts one message and waits for the loader thread's answer.
#include "loader_i.h"

namespace {

// Gives the message a fresh api lock, queues it (waiting as long as the queue is full) and blocks
// until the loader thread releases the lock. The message and any result it points to live on the
// caller's stack, so the caller must not return before that release.
void send_and_wait(Loader* loader, LoaderMessage& message) {
    tamo_check(loader);
    message.api_lock = tamo_api_lock_alloc();
    tamo_check(tamo_message_queue_put(loader->queue, &message, TamoWaitForever) == TamoStatusOk);
    tamo_api_lock_wait_and_free(message.api_lock);
}

// The result starts zeroed and is read only after the wait. Whatever the loader thread wrote
// through bool_value before releasing the lock is what the caller gets.
bool ask_bool(Loader* loader, LoaderMessage& message) {
    LoaderMessageBoolResult result{};
    message.bool_value = &result;
    send_and_wait(loader, message);
    return result.value;
}

LoaderStatus ask_status(Loader* loader, LoaderMessage& message) {
    LoaderMessageLoaderStatusResult result{};
    message.status_value = &result;
    send_and_wait(loader, message);
    return result.value;
}

}  // namespace

// Only the pointers are queued. Since the call blocks until the loader answers, name and args need
// to stay valid only for this call. error_message may be null.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args,
                          TamoString* error_message) {
    tamo_check(name);
    LoaderMessage message{};
    message.type = LoaderMessageTypeStart;
    message.start = {name, args, error_message};
    return ask_status(loader, message);
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeStop;
    return ask_status(loader, message);
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeIsLocked;
    return ask_bool(loader, message);
}

bool loader_get_application_name(Loader* loader, TamoString* name) {
    tamo_check(name);
    LoaderMessage message{};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    return ask_bool(loader, message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.signal = {signal, arg};
    return ask_bool(loader, message);
}

bool loader_lock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeLock;
    return ask_bool(loader, message);
}

// No result pointer is set because unlock has no answer. The call still waits, so the unlock has
// been handled when it returns.
void loader_unlock(Loader* loader) {
    LoaderMessage message{};
    message.type = LoaderMessageTypeUnlock;
    send_and_wait(loader, message);
}

// Read directly from the object without posting a message.
TamoPubSub* loader_get_pubsub(Loader* loader) {
    tamo_check(loader);
    return loader->pubsub;
}
