// Library timers.
#include <algorithm>

#include "internal.h"

namespace gfx {

using detail::check;

// Per-timer state, one heap object for each timer; the handle that timer_create returns is this
// pointer.
class Timer {
  public:
    // Called with the timer itself. A null callback still counts as a run and still uses up a
    // repeat.
    TimerCallback cb = nullptr;
    uint32_t period = 0;
    // Tick of the last run, or of creation, timer_reset or timer_ready; remaining() measures the
    // wait from it.
    uint32_t last_run = 0;
    // Lowered by one per run, but only while it is positive. Reaching zero ends the timer: it is
    // deleted, or paused if auto_delete is false.
    int32_t repeat = kTimerRepeatForever;
    void* user_data = nullptr;
    bool paused = false;
    bool auto_delete = true;
    // Set by timer_delete. While the handler runs, the object stays in the list until the end of
    // the handler frees it.
    bool deleted = false;
    bool runs_last = false;  // a display refresh: after every other timer due in the same call
};

namespace {

struct TimerList {
    // Kept in creation order unless timer_move_to_front reorders it; the handler walks it in this
    // order.
    std::vector<Timer*> timers;
    bool running = false;  // inside timer_handler
    bool changed = false;  // a timer was created or deleted during the run
};

TimerList& list() {
    static TimerList l;
    return l;
}

// Rejects null and timers already marked deleted; the const_cast lets the const getters share this
// check.
Timer* checked(const Timer* t) {
    check(t != nullptr && !t->deleted, "gfx: null or deleted timer");
    return const_cast<Timer*>(t);
}

uint32_t remaining(const Timer* t, uint32_t now) {
    // Unsigned subtraction stays correct across tick wrap: last_run 0xFFFFFFF0 and now 0x10 give
    // elapsed 0x20. A period of 0 is due on every call.
    const uint32_t elapsed = now - t->last_run;
    return elapsed >= t->period ? 0 : t->period - elapsed;
}

// Runs the timer if due; returns whether it ran.
bool run_if_due(Timer* t) {
    if (t->deleted || t->paused) return false;
    const uint32_t now = tick_get();
    if (remaining(t, now) > 0) return false;
    // Set before the callback, so a callback that calls timer_reset or timer_ready overrides it.
    t->last_run = now;
    if (t->repeat > 0) --t->repeat;
    if (t->cb != nullptr) t->cb(t);
    // A callback that deleted its own timer has already set deleted, so this check skips the
    // timer. Inside the handler, timer_delete only marks the timer, so t is still valid here.
    if (!t->deleted && t->repeat == 0) {
        if (t->auto_delete) {
            timer_delete(t);
        } else {
            t->paused = true;
        }
    }
    return true;
}

}  // namespace

namespace detail {

void timers_delete_all() {
    // Frees every timer, marked or not, and empties the list.
    auto& l = list();
    for (Timer* t : l.timers)
        delete t;
    l.timers.clear();
}

void timer_run_last(Timer* timer) {
    checked(timer)->runs_last = true;
}

void timer_move_to_front(Timer* timer) {
    auto& timers = list().timers;
    auto it = std::find(timers.begin(), timers.end(), checked(timer));
    // Moves the found element to the front and keeps the others in order: [A,B,C,D] with C gives
    // [C,A,B,D].
    std::rotate(timers.begin(), it, it + 1);
    list().changed = true;
}

}  // namespace detail

Timer* timer_create(TimerCallback cb, uint32_t period, void* user_data) {
    auto* t = new Timer();
    t->cb = cb;
    t->period = period;
    t->user_data = user_data;
    // The first run comes one full period after creation.
    t->last_run = tick_get();
    list().timers.push_back(t);
    list().changed = true;
    return t;
}

void timer_delete(Timer* timer) {
    checked(timer)->deleted = true;
    auto& l = list();
    l.changed = true;
    // Outside the handler the timer is freed at once. Inside it, the handler's snapshot may still
    // hold the pointer, so freeing waits until the handler ends.
    if (!l.running) {
        std::erase(l.timers, timer);
        delete timer;
    }
}

void timer_pause(Timer* timer) {
    checked(timer)->paused = true;
}

void timer_resume(Timer* timer) {
    checked(timer)->paused = false;
}

bool timer_is_paused(const Timer* timer) {
    return checked(timer)->paused;
}

void timer_ready(Timer* timer) {
    // Puts last_run one tick more than a period back: now 100 and period 30 give 69, so elapsed is
    // 31, remaining is 0 and the next handler call runs it.
    checked(timer)->last_run = tick_get() - timer->period - 1;
}

void timer_reset(Timer* timer) {
    checked(timer)->last_run = tick_get();
}

void timer_set_period(Timer* timer, uint32_t period) {
    checked(timer)->period = period;
}

uint32_t timer_get_period(const Timer* timer) {
    return checked(timer)->period;
}

void timer_set_cb(Timer* timer, TimerCallback cb) {
    checked(timer)->cb = cb;
}

void timer_set_repeat_count(Timer* timer, int32_t count) {
    checked(timer)->repeat = count;
}

void timer_set_auto_delete(Timer* timer, bool auto_delete) {
    checked(timer)->auto_delete = auto_delete;
}

void* timer_get_user_data(const Timer* timer) {
    return checked(timer)->user_data;
}

void timer_set_user_data(Timer* timer, void* user_data) {
    checked(timer)->user_data = user_data;
}

uint32_t timer_handler() {
    auto& l = list();
    lock();
    // Rejects nested calls, such as a callback that calls the handler itself.
    check(!l.running, "gfx: timer handler entered twice");
    l.running = true;
    // Every timer gets at most one run per call. A callback that creates or deletes timers
    // restarts the walk, skipping timers that already ran. The display refreshes come last, so
    // a frame shows everything the other timers changed at its tick.
    std::vector<Timer*> done;
    for (const bool last_pass : {false, true}) {
        bool restart = true;
        while (restart) {
            restart = false;
            l.changed = false;
            // A copy, because callbacks may change the list; each restart takes a fresh copy.
            const std::vector<Timer*> snapshot = l.timers;
            for (Timer* t : snapshot) {
                if (t->runs_last != last_pass) continue;
                // done is shared by both passes and by every restart, which keeps a timer to one
                // run per call.
                if (std::find(done.begin(), done.end(), t) != done.end()) continue;
                if (run_if_due(t)) done.push_back(t);
                if (l.changed) {
                    restart = true;
                    break;
                }
            }
        }
    }
    l.running = false;
    // Frees the timers deleted during the walk, now that no snapshot refers to them.
    std::erase_if(l.timers, [](Timer* t) {
        if (!t->deleted) return false;
        delete t;
        return true;
    });
    // The wait until the next due timer is capped at 1000 ticks. Paused timers are left out, and a
    // timer already due gives 0.
    uint32_t next = 1000;
    const uint32_t now = tick_get();
    for (const Timer* t : l.timers) {
        if (!t->paused) next = std::min(next, remaining(t, now));
    }
    unlock();
    return next;
}

}  // namespace gfx
