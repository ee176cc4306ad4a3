// The Lottie service's objects and requests; shared by the service thread and its calls.
#pragma once

#include <rlottie.h>

#include <memory>
#include <string>

#include "lottie/lottie_service.h"
#include "tamo.h"

typedef enum : uint8_t {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
    LottieServiceRequestTypeMax = 6,
} LottieServiceRequestType;

// Where the handler writes its answer.
union LottieServiceResult {
    LottieServiceTask* task;
    bool value;
};

struct LottieServiceMessage {
    LottieServiceRequestType type;
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* callback_context;
        } alloc;
        struct {
            LottieServiceTask* task;
        } task;
        struct {
            LottieServiceTask* task;
            const char* file_path;
        } set_source;
        struct {
            LottieServiceTask* task;
            const char* slot_str;
        } override_slot;
        struct {
            LottieServiceTask* task;
            LottieServiceTaskInfo* task_info;
        } get_info;
    } request;
    LottieServiceResult* result;
    TamoApiLock lock;
};

struct LottieService {
    TamoEventLoop* event_loop;
    TamoMessageQueue* message_queue;
};

struct LottieServiceTask {
    LottieService* owner;
    TamoEventLoopTimer* timer;
    uint32_t* canvas_buf;  // premultiplied ARGB8888, width x height; null until a source is loaded
    std::unique_ptr<rlottie::Animation> animation;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    float max_frame;  // total frames - 1
    float current_frame;
    uint32_t last_frame_time;  // ticks
    // The file's text and the slot overrides so far: a new override loads the animation again.
    std::string source;
    std::string slot_overrides;
};
