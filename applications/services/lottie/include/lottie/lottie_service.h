// The Lottie service: vector animations rendered on a thread of their own ("LottieSrv", record
// "lottie"), away from the GUI thread. Each task has an animation, a frame buffer of
// width x height premultiplied ARGB8888 pixels and a periodic timer at the animation's own frame
// rate; every rendered frame goes to the task's callback.
//
// Thread context: the calls post one request to the service and block until it answered; any
// thread but the service's own, never an interrupt. The callback runs on the service thread with
// the frame buffer, which stays the task's (valid until the next frame or the task's free).
//
// Misuse crashes: a null service, task, path, slot text or info.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

typedef void (*LottieServiceTaskCallback)(const uint32_t* frame, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    size_t canvas_buf_size;  // bytes: width x height x 4
} LottieServiceTaskInfo;

// The service thread's entry (row "LottieSrv" of the services table). Never returns.
int32_t lottie_srv(void* context);

// A task without a source; its callback gets each frame with `context`.
LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context);
// Stops the task and frees it with its animation and buffer; no callback follows the return.
void lottie_service_task_free(LottieServiceTask* task);
// Loads a Lottie JSON file from storage ("/ext/...", or an alias of the calling thread) and sizes
// the frame buffer to it; stops a running task. False, with the previous source gone, for a missing
// file, a file that is not a Lottie animation (no JSON, no layers, no frames).
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);
// Gives slots new values: `slot_text` is a JSON object of slots as in the file's "slots"
// (`{"fill": {"p": {"a": 0, "k": [0, 0, 1]}}}`). Overrides add up until the next source; the next
// frame shows them. False, and nothing changed, before a source or for text that is not such an
// object.
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_text);
// False before a source is loaded.
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
// Renders the first frame at once and, for more than one frame, every 1000 / fps ms after.
// False before a source is loaded.
bool lottie_service_task_start(LottieServiceTask* task);
