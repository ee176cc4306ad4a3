// Library timers and the periodic handler.
//
// Timers run only inside timer_handler(), which the system calls periodically from its GUI
// thread; it takes the library lock, runs every due timer (including each display's refresh
// timer, display.h; those run after all other due timers, so a frame shows what they changed at
// its tick) and releases the lock. A timer is due when at least `period` milliseconds of
// the tick (core.h) have passed since it last ran; it then runs once, however late.
//
// Thread context: timer_handler() must be called without the lock held; every other call needs
// the lock (timer callbacks already hold it).
#pragma once

#include <cstdint>

namespace gfx {

class Timer;
using TimerCallback = void (*)(Timer* timer);

// Repeat count meaning "forever".
inline constexpr int32_t kTimerRepeatForever = -1;

// Creates a running timer that calls cb every `period` ms, forever, first after one period.
Timer* timer_create(TimerCallback cb, uint32_t period, void* user_data);
// Deletes the timer (also allowed from its own callback).
void timer_delete(Timer* timer);
void timer_pause(Timer* timer);
// Resumes a paused timer; the period counts from its last run.
void timer_resume(Timer* timer);
bool timer_is_paused(const Timer* timer);
// Makes the timer due at the next timer_handler() call.
void timer_ready(Timer* timer);
// Restarts the period from now.
void timer_reset(Timer* timer);
void timer_set_period(Timer* timer, uint32_t period);
uint32_t timer_get_period(const Timer* timer);
void timer_set_cb(Timer* timer, TimerCallback cb);
// After `count` more runs the timer stops (kTimerRepeatForever: never); when it stops it is
// deleted, unless auto-delete is off, in which case it is paused.
void timer_set_repeat_count(Timer* timer, int32_t count);
void timer_set_auto_delete(Timer* timer, bool auto_delete);
void* timer_get_user_data(const Timer* timer);
void timer_set_user_data(Timer* timer, void* user_data);

// Runs due timers under the library lock. Returns the milliseconds until the next timer is due
// (at most 1000; 1000 when no timer runs).
uint32_t timer_handler();

}  // namespace gfx
