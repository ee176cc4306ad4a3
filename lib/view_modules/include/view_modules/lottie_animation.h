// The Lottie animation module (class "widget-lottie-animation", size content): a canvas that
// shows the frames the Lottie service renders (lottie/lottie_service.h). The widget keeps its own
// copy of each frame, written on the Lottie thread under the graphics library lock; a frame that
// cannot get the lock within 16 ms is dropped, not queued.
//
// Thread context: under the GUI lock, on a thread other than the Lottie service's. The calls wait
// for the Lottie service (record "lottie", which must exist or come to exist). A null widget, path
// or parent is a contract violation.
#pragma once

#include "view_modules/widget.h"

typedef struct LottieAnimation LottieAnimation;

LottieAnimation* lottie_animation_alloc(Widget* parent);
// Stops the animation; no frame reaches the widget afterwards.
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);
// Loads the file (a storage path) and plays it at its own frame rate, looping. False when the file
// is no Lottie animation: the widget then shows nothing.
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
// New slot values (see lottie_service_task_override_slot); false for a null text.
bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_text);
