// Animations: a value that moves from a start to an end value over time, handed to an exec
// callback on every step.
//
// Fill an Anim (anim_init() sets the defaults), then anim_start() copies it into the running set.
// The running animations are stepped by one library timer ("the animation timer", period
// kAnimPeriodMs) inside timer_handler(), before the displays refresh in the same run, so a frame
// always shows the values of its own time. Elapsed time is carried over exactly between phases:
// an animation of 666 ms ends 666 ms after its start even though steps come every 16 ms.
//
// Timeline of one run: `delay` ms of waiting, then `duration` ms from start to end; with a
// playback duration, `playback_delay` ms of waiting at the end value and `playback_duration` ms
// back to the start value; then, while repeats are left, `repeat_delay` ms of waiting and the
// whole again. `repeat_count` counts the runs (1: once; kAnimRepeatInfinite: forever; 0 counts as
// once).
//
// Value at time t of a phase of length T: v = from + round((to - from) * p(t / T)), rounding
// halves away from zero, with the progress p of the path (exact for Linear and Step; Bezier
// curves are solved in fixed point to about 2^-20):
//   Linear     p = s
//   Step       p = 0 until the end of the phase, then 1
//   EaseIn     cubic Bezier (kEaseInX1, 0, 1024, 1024)
//   EaseOut    cubic Bezier (0, 0, kEaseOutX2, 1024)
//   EaseInOut  cubic Bezier (kEaseInX1, 0, kEaseOutX2, 1024)
//   Bezier     cubic Bezier with the control points given in 1/1024 units
// A cubic Bezier (x1, y1, x2, y2) is the curve from (0, 0) to (1, 1) with control points
// (x1, y1) and (x2, y2) (in 1/1024 units); p(s) is the curve's y where its x equals s. x1 and x2
// must lie in 0..1024; y1 and y2 may leave 0..1024 to overshoot (y2 = 3072 rises to about 1.3).
//
// Callbacks: start_cb when the animation leaves its first delay (with early_apply, the start
// value is set at anim_start() already); exec_cb with each changed value; completed_cb after the
// last value of the last run; deleted_cb whenever the animation goes away, completed or deleted.
// Callbacks may start and delete animations (also their own).
//
// Thread context: library lock held (callbacks run with it held).
#pragma once

#include <cstdint>

namespace gfx {

struct Anim;

using AnimExecCallback = void (*)(void* var, int32_t value);
using AnimCallback = void (*)(Anim* anim);

// Step period of the animation timer in milliseconds.
inline constexpr uint32_t kAnimPeriodMs = 16;
inline constexpr uint32_t kAnimRepeatInfinite = 0xFFFFFFFF;
// The x control points of the standard ease curves, in 1/1024 (0.42 and 0.58).
inline constexpr int32_t kEaseInX1 = 430;
inline constexpr int32_t kEaseOutX2 = 594;

enum class AnimPathType : uint8_t { Linear, Step, EaseIn, EaseOut, EaseInOut, Bezier };

struct AnimPath {
    AnimPathType type = AnimPathType::Linear;
    int32_t x1 = 0;  // Bezier control points in 1/1024
    int32_t y1 = 0;
    int32_t x2 = 1024;
    int32_t y2 = 1024;
};

constexpr AnimPath anim_path_bezier(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return AnimPath{AnimPathType::Bezier, x1, y1, x2, y2};
}

// The value of an animation from `from` to `to` along path at time t of `duration` ms.
int32_t anim_path_value(const AnimPath& path, int32_t from, int32_t to, uint32_t t,
                        uint32_t duration);

struct Anim {
    void* var = nullptr;  // handed to exec_cb; with exec_cb it names the animation
    AnimExecCallback exec_cb = nullptr;
    int32_t start_value = 0;
    int32_t end_value = 100;
    uint32_t duration = 500;
    uint32_t delay = 0;
    uint32_t playback_duration = 0;  // 0: no way back
    uint32_t playback_delay = 0;
    uint32_t repeat_count = 1;
    uint32_t repeat_delay = 0;
    AnimPath path;
    bool early_apply = true;  // set the start value when started, even during the delay
    AnimCallback start_cb = nullptr;
    AnimCallback completed_cb = nullptr;
    AnimCallback deleted_cb = nullptr;
    void* user_data = nullptr;
};

// The defaults above.
void anim_init(Anim& a);

// Starts a copy of `a` and returns the running copy (valid until it completes or is deleted).
// An animation with the same var and exec_cb that is already running is deleted first (a
// non-null exec_cb is required; a null var is allowed).
Anim* anim_start(const Anim& a);
// Deletes the running animations of var with exec_cb; a null exec_cb matches every callback of
// var. Their deleted_cb runs; completed_cb does not. Returns whether any was running.
bool anim_delete(void* var, AnimExecCallback exec_cb);
// Deletes every running animation (deleted_cb runs).
void anim_delete_all();
// The running animation of var with exec_cb (null: any callback of var), or null.
Anim* anim_get(void* var, AnimExecCallback exec_cb);
uint32_t anim_count_running();
// The whole play time of `a` in ms (delay, both ways, all repeats); kAnimRepeatInfinite when it
// repeats forever.
uint32_t anim_get_playtime(const Anim& a);

}  // namespace gfx
