// The Lottie animation module: a task of the Lottie service feeds the widget's own frame buffer,
// which its canvas shows.
#include "view_modules/lottie_animation.h"

#include <cstring>

#include "gfx/canvas.h"
#include "gfx/core.h"
#include "lottie/lottie_service.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct LottieAnimation : WidgetObject {
    gfx::Object* canvas = nullptr;
    uint8_t* canvas_buf = nullptr;  // the widget's own copy of the latest frame
    size_t canvas_buf_size = 0;
    LottieServiceTask* lottie_task = nullptr;
};

namespace {

// How long a frame may wait for the library; a GUI operation that takes longer costs the frame.
constexpr uint32_t kFrameLockTimeoutMs = 16;

// On the Lottie thread.
void copy_frame(const uint32_t* frame, void* context) {
    auto* self = static_cast<LottieAnimation*>(context);
    if (!gfx::lock_timeout(kFrameLockTimeoutMs)) return;
    if (self->canvas_buf) {
        std::memcpy(self->canvas_buf, frame, self->canvas_buf_size);
        gfx::obj_invalidate(self->canvas);
    }
    gfx::unlock();
}

void constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* self = static_cast<LottieAnimation*>(obj);
    auto* service = static_cast<LottieService*>(tamo_record_open(RECORD_LOTTIE));
    self->canvas = gfx::canvas_create(obj);
    self->lottie_task = lottie_service_task_alloc(service, copy_frame, self);
}

void destructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* self = static_cast<LottieAnimation*>(obj);
    // The canvas is gone already: a frame that comes before the task ends finds no buffer.
    uint8_t* buffer = self->canvas_buf;
    self->canvas_buf = nullptr;
    lottie_service_task_free(self->lottie_task);
    memmgr_free(buffer);
    tamo_record_close(RECORD_LOTTIE);
}

const gfx::ObjectClass lottie_animation_class{
    .name = "widget-lottie-animation",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<LottieAnimation>,
    .constructor = constructor,
    .destructor = destructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

LottieAnimation* checked(LottieAnimation* animation) {
    tamo_check(animation);
    return animation;
}

}  // namespace

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    return static_cast<LottieAnimation*>(
        widget_create_object(lottie_animation_class, LvThemeClassCount, parent));
}

void lottie_animation_free(LottieAnimation* animation) {
    gfx::obj_delete(checked(animation));
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    return widget_from_obj(checked(animation));
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    LottieAnimation* self = checked(animation);
    tamo_check(path);
    if (!lottie_service_task_set_source(self->lottie_task, path)) {
        // The task stopped with the attempt; what the canvas still shows is cleared.
        if (self->canvas_buf) {
            std::memset(self->canvas_buf, 0, self->canvas_buf_size);
            gfx::obj_invalidate(self->canvas);
        }
        return false;
    }
    LottieServiceTaskInfo info;
    tamo_check(lottie_service_task_get_info(self->lottie_task, &info));
    self->canvas_buf =
        static_cast<uint8_t*>(memmgr_realloc(self->canvas_buf, info.canvas_buf_size));
    self->canvas_buf_size = info.canvas_buf_size;
    std::memset(self->canvas_buf, 0, self->canvas_buf_size);
    gfx::canvas_set_buffer(self->canvas, self->canvas_buf, info.canvas_width, info.canvas_height,
                           gfx::ColorFormat::ARGB8888);
    return lottie_service_task_start(self->lottie_task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_text) {
    LottieAnimation* self = checked(animation);
    if (!slot_text) return false;
    return lottie_service_task_override_slot(self->lottie_task, slot_text);
}
