// The Lottie thread: one loop serving the requests and the tasks' frame timers. The animations are
// rendered by rlottie; the file is read through the standard library's calls (the storage bridge)
// and handed over as text, with its slots inlined (lottie_slots.h), since rlottie knows no slots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lottie_service_i.h"
#include "lottie_slots.h"

namespace {

constexpr const char* TAG = "Lottie";
constexpr uint32_t kQueueLength = 1;
// The largest file read; an animation for these displays is a few kilobytes.
constexpr long kMaxFileSize = 1024 * 1024;

// The file's whole text through fopen/fread, or false.
bool read_file(const char* path, std::string* text) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size >= 0 && size <= kMaxFileSize && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        text->resize(static_cast<size_t>(size));
        ok = std::fread(text->data(), 1, text->size(), file) == text->size();
    }
    std::fclose(file);
    return ok;
}

// The animation of `source` with its slots and the overrides inlined, or null.
std::unique_ptr<rlottie::Animation> load(const std::string& source, const std::string& overrides) {
    std::string text;
    if (!lottie_slots_inline(source, overrides, &text)) return nullptr;
    // No cache: the same text may come again with other slot values.
    return rlottie::Animation::loadFromData(std::move(text), "", "", false);
}

void render(LottieServiceTask* task) {
    const LottieServiceTaskInfo& info = task->info;
    std::memset(task->canvas_buf, 0, info.canvas_buf_size);
    rlottie::Surface surface(task->canvas_buf, static_cast<size_t>(info.canvas_width),
                             static_cast<size_t>(info.canvas_height),
                             static_cast<size_t>(info.canvas_width) * sizeof(uint32_t));
    task->animation->renderSync(static_cast<size_t>(std::lround(task->current_frame)), surface);
    task->callback(task->canvas_buf, task->callback_context);
}

void update(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    if (!task->animation) return;  // no file yet, or freed with this update still queued
    const uint32_t now = tamo_get_tick();
    task->current_frame += static_cast<float>(now - task->last_frame_time) / 1000.0f * task->fps;
    task->last_frame_time = now;
    if (task->current_frame > task->max_frame) task->current_frame -= task->max_frame;
    render(task);
}

void destroy(void* context) {
    delete static_cast<LottieServiceTask*>(context);
}

LottieServiceTask* task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                              void* context) {
    auto* task = new LottieServiceTask{};
    task->owner = service;
    task->timer = tamo_event_loop_timer_alloc(service->event_loop, update,
                                              TamoEventLoopTimerTypePeriodic, task);
    task->callback = callback;
    task->callback_context = context;
    return task;
}

void task_free(LottieServiceTask* task) {
    tamo_event_loop_timer_free(task->timer);
    task->animation.reset();
    memmgr_free(task->canvas_buf);
    task->canvas_buf = nullptr;
    // An update pended by a start may still be queued: the task goes after it, and without an
    // animation that update draws nothing.
    tamo_event_loop_pend_callback(task->owner->event_loop, destroy, task);
}

void drop_source(LottieServiceTask* task) {
    tamo_event_loop_timer_stop(task->timer);
    task->animation.reset();
    task->source.clear();
    task->slot_overrides.clear();
}

bool set_source(LottieServiceTask* task, const char* path) {
    drop_source(task);
    std::string source;
    if (!read_file(path, &source)) {
        TAMO_LOG_W(TAG, "Can't read %s", path);
        return false;
    }
    std::unique_ptr<rlottie::Animation> animation = load(source, "");
    size_t width = 0, height = 0;
    if (animation) animation->size(width, height);
    const size_t frames = animation ? animation->totalFrame() : 0;
    const double fps = animation ? animation->frameRate() : 0;
    if (!animation || width == 0 || height == 0 || frames == 0 || !(fps > 0)) {
        TAMO_LOG_W(TAG, "Not a Lottie animation: %s", path);
        return false;
    }
    task->animation = std::move(animation);
    task->source = std::move(source);
    // The frame rate is the file's: rlottie's duration counts one frame less than the file has.
    task->fps = static_cast<float>(fps);
    task->max_frame = static_cast<float>(frames - 1);
    task->current_frame = 0;
    task->info.canvas_width = static_cast<int32_t>(width);
    task->info.canvas_height = static_cast<int32_t>(height);
    task->info.canvas_buf_size = width * height * sizeof(uint32_t);
    task->canvas_buf =
        static_cast<uint32_t*>(memmgr_realloc(task->canvas_buf, task->info.canvas_buf_size));
    return true;
}

bool override_slot(LottieServiceTask* task, const char* slot_text) {
    if (!task->animation) return false;
    std::string overrides = task->slot_overrides;
    if (!lottie_slots_merge(&overrides, slot_text)) {
        TAMO_LOG_W(TAG, "Bad slot text");
        return false;
    }
    std::unique_ptr<rlottie::Animation> animation = load(task->source, overrides);
    if (!animation) return false;
    task->animation = std::move(animation);
    task->slot_overrides = std::move(overrides);
    return true;
}

bool start(LottieServiceTask* task) {
    if (!task->animation) return false;
    task->last_frame_time = tamo_get_tick();
    if (std::ceil(task->max_frame) > 0) {
        const auto period = static_cast<uint32_t>(1000.0f / task->fps);
        tamo_event_loop_timer_start(task->timer, std::max<uint32_t>(period, 1));
    }
    tamo_event_loop_pend_callback(task->owner->event_loop, update, task);
    return true;
}

void handle_message(void* object, void* context) {
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) ==
               TamoStatusOk);
    LottieServiceResult& result = *message.result;
    switch (message.type) {
        case LottieServiceRequestTypeAlloc:
            result.task = task_alloc(service, message.request.alloc.callback,
                                     message.request.alloc.callback_context);
            break;
        case LottieServiceRequestTypeFree:
            task_free(message.request.task.task);
            break;
        case LottieServiceRequestTypeSetSource:
            result.value =
                set_source(message.request.set_source.task, message.request.set_source.file_path);
            break;
        case LottieServiceRequestTypeOverrideSlot:
            result.value = override_slot(message.request.override_slot.task,
                                         message.request.override_slot.slot_str);
            break;
        case LottieServiceRequestTypeGetInfo: {
            LottieServiceTask* task = message.request.get_info.task;
            result.value = task->animation != nullptr;
            if (result.value) *message.request.get_info.task_info = task->info;
            break;
        }
        case LottieServiceRequestTypeStart:
            result.value = start(message.request.task.task);
            break;
        default:
            tamo_crash("Unknown Lottie request");
    }
    tamo_api_lock_release(message.lock);
}

}  // namespace

int32_t lottie_srv(void*) {
    auto* service = static_cast<LottieService*>(memmgr_calloc(1, sizeof(LottieService)));
    service->event_loop = tamo_event_loop_alloc();
    service->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(LottieServiceMessage));
    tamo_event_loop_subscribe_message_queue(service->event_loop, service->message_queue,
                                            TamoEventLoopEventIn, handle_message, service);
    // rlottie renders on the calling thread (renderSync) and keeps no model cache here.
    rlottie::configureModelCacheSize(0);
    tamo_record_create(RECORD_LOTTIE, service);
    for (;;)
        tamo_event_loop_run(service->event_loop);
}
