// The service's calls: each posts one request and waits for the service thread's answer.
#include "lottie_service_i.h"

namespace {

// The message is a copy owned by this frame. The handler writes into the local result before
// releasing the lock, so returning it by value after the wait is sound. Fields the handler does
// not set stay zero.
LottieServiceResult request(LottieService* service, LottieServiceMessage message) {
    LottieServiceResult result{};
    message.result = &result;
    message.lock = tamo_api_lock_alloc();
    tamo_check(tamo_message_queue_put(service->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
    tamo_api_lock_wait_and_free(message.lock);
    return result;
}

// Each request struct in the union starts with the task pointer. Later stores to file_path,
// slot_str or task_info leave this task in place.
LottieServiceMessage for_task(LottieServiceRequestType type, LottieServiceTask* task) {
    tamo_check(task);
    LottieServiceMessage message{};
    message.type = type;
    message.request.task.task = task;
    return message;
}

}  // namespace

// The task is created on the service thread. Its timer belongs to that thread's event loop.
LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context) {
    tamo_check(service && callback);
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc = {callback, context};
    return request(service, message).task;
}

// owner is read before the request goes out. Once this returns, the task is handed to a deferred
// delete and must not be used again.
void lottie_service_task_free(LottieServiceTask* task) {
    request(task->owner, for_task(LottieServiceRequestTypeFree, task));
}

// The service thread reads the path during the wait, so the caller's string needs to live only for
// this call.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    tamo_check(file_path);
    LottieServiceMessage message = for_task(LottieServiceRequestTypeSetSource, task);
    message.request.set_source.file_path = file_path;
    return request(task->owner, message).value;
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_text) {
    tamo_check(slot_text);
    LottieServiceMessage message = for_task(LottieServiceRequestTypeOverrideSlot, task);
    message.request.override_slot.slot_str = slot_text;
    return request(task->owner, message).value;
}

// info is filled only when the answer is true.
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    tamo_check(info);
    LottieServiceMessage message = for_task(LottieServiceRequestTypeGetInfo, task);
    message.request.get_info.task_info = info;
    return request(task->owner, message).value;
}

bool lottie_service_task_start(LottieServiceTask* task) {
    return request(task->owner, for_task(LottieServiceRequestTypeStart, task)).value;
}
