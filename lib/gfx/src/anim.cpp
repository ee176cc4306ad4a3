// Animations and the animation timer.
#include "gfx/anim.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "internal.h"

namespace gfx {

using detail::check;

namespace {

// Fixed point of the Bezier solver: curve coordinates and the curve parameter in Q20 / Q30.
constexpr int kCoordShift = 20;
constexpr int kParamShift = 30;
constexpr int64_t kOne = int64_t{1} << kCoordShift;

// Interpolates from a to b at s/2^30, where s = 2^29 is one half. For a = 0 and b = kOne the
// result is kOne/2. The product fits int64 because the values are Q20 and the parameter is at most
// 2^30.
int64_t lerp(int64_t a, int64_t b, int64_t s) {
    return a + (((b - a) * s) >> kParamShift);
}

// x or y of the curve 0, p1, p2, 1 (Q20) at parameter s (Q30), by de Casteljau.
int64_t bezier_at(int64_t p1, int64_t p2, int64_t s) {
    const int64_t a = lerp(0, p1, s);
    const int64_t b = lerp(p1, p2, s);
    const int64_t c = lerp(p2, kOne, s);
    return lerp(lerp(a, b, s), lerp(b, c, s), s);
}

// y (Q20) of the curve where its x is `x` (Q20); x1 and x2 in 0..1024 make x rise monotonically.
int64_t bezier_y_at_x(const AnimPath& p, int64_t x) {
    // Control points come in 0..1024 units, and shifting by 10 turns them into Q20. So 1024
    // becomes kOne and 512 becomes half of it.
    const int64_t x1 = int64_t{p.x1} << (kCoordShift - 10);
    const int64_t x2 = int64_t{p.x2} << (kCoordShift - 10);
    int64_t lo = 0;
    int64_t hi = int64_t{1} << kParamShift;
    // Bisects the parameter, keeping x(lo) < x <= x(hi) until the two are one step of 2^-30 apart.
    // y is then read at hi.
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (bezier_at(x1, x2, mid) < x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return bezier_at(int64_t{p.y1} << (kCoordShift - 10), int64_t{p.y2} << (kCoordShift - 10), hi);
}

// round(num / den) with halves away from zero; den > 0.
int64_t round_div(int64_t num, int64_t den) {
    // 5/2 gives 3 and -5/2 gives -3, so negative values mirror the positive side.
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

// The named ease paths become Bezier curves with fixed control points. A Bezier path and any other
// type pass through unchanged.
AnimPath curve_of(const AnimPath& p) {
    switch (p.type) {
        case AnimPathType::EaseIn:
            return anim_path_bezier(kEaseInX1, 0, 1024, 1024);
        case AnimPathType::EaseOut:
            return anim_path_bezier(0, 0, kEaseOutX2, 1024);
        case AnimPathType::EaseInOut:
            return anim_path_bezier(kEaseInX1, 0, kEaseOutX2, 1024);
        default:
            return p;
    }
}

// One live animation: the caller's Anim plus its playback state. act_time counts from the start of
// the current forward or backward phase. Delays are entered by subtracting them, so the value
// stays negative until the phase begins.
struct Running {
    Anim a;
    int64_t act_time = 0;  // ms into the current phase; negative while waiting
    uint32_t last_tick = 0;
    // Counts the runs still to play, including the current one. kAnimRepeatInfinite never counts
    // down.
    uint32_t runs_left = 1;
    bool backwards = false;  // in the playback phase
    bool started = false;
    bool deleted = false;
    bool has_value = false;
    int32_t value = 0;
};

struct AnimState {
    std::vector<std::unique_ptr<Running>> running;
    Timer* timer = nullptr;
    // While walking is above 0, entries are only flagged deleted, so indices and references held
    // by a walk stay valid. Entries are unique_ptr, so a push_back made from a callback never
    // moves a Running.
    uint32_t walking = 0;  // nesting of walks over `running`; erasing waits for 0
};

AnimState& state() {
    static AnimState s;
    return s;
}

void apply(Running& r, int32_t v) {
    // exec_cb runs only when the value changes. The first apply always calls it because has_value
    // starts false.
    if (r.has_value && r.value == v) return;
    r.has_value = true;
    r.value = v;
    r.a.exec_cb(r.a.var, v);
}

void sweep() {
    auto& s = state();
    // Nothing is erased inside a walk; the outermost walk sweeps when it ends. An empty list
    // deletes the timer, and anim_start later creates a new one.
    if (s.walking > 0) return;
    std::erase_if(s.running, [](const auto& r) { return r->deleted; });
    if (s.running.empty() && s.timer != nullptr) {
        timer_delete(s.timer);
        s.timer = nullptr;
    }
}

// Removes r; its deleted_cb runs (after completed_cb when it completed).
void finish(Running& r, bool completed) {
    // deleted is set before the callbacks so a callback that deletes the same var does not finish
    // this entry twice. walking keeps the entry, whose Anim the callbacks get, from being erased
    // meanwhile.
    if (r.deleted) return;
    r.deleted = true;
    ++state().walking;
    if (completed && r.a.completed_cb != nullptr) r.a.completed_cb(&r.a);
    if (r.a.deleted_cb != nullptr) r.a.deleted_cb(&r.a);
    --state().walking;
}

void step(Running& r) {
    const uint32_t now = tick_get();
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
    r.act_time += now - r.last_tick;
    r.last_tick = now;
    // One step may pass through several phases. Take duration 100, playback_duration 50,
    // playback_delay 20 and act_time 130: the forward phase ends on end_value, the delay leaves 10
    // ms, and the backward value is drawn at 10 ms. A zero-length phase applies at once, which is
    // why anim_start refuses an endless animation of zero total length.
    while (!r.deleted && r.act_time >= 0) {
        if (!r.started) {
            r.started = true;
            // start_cb fires once, when the initial delay has run out. The loop then re-checks
            // deleted, since the callback may have removed the animation.
            if (r.a.start_cb != nullptr) r.a.start_cb(&r.a);
            continue;
        }
        const uint32_t len = r.backwards ? r.a.playback_duration : r.a.duration;
        const int32_t from = r.backwards ? r.a.end_value : r.a.start_value;
        const int32_t to = r.backwards ? r.a.start_value : r.a.end_value;
        if (r.act_time < len) {
            apply(r, anim_path_value(r.a.path, from, to, static_cast<uint32_t>(r.act_time), len));
            return;
        }
        apply(r, to);
        // exec_cb inside apply may have deleted this animation.
        if (r.deleted) return;
        r.act_time -= len;
        if (!r.backwards && r.a.playback_duration > 0) {
            r.backwards = true;
            r.act_time -= r.a.playback_delay;
        } else if (r.runs_left == kAnimRepeatInfinite || r.runs_left > 1) {
            if (r.runs_left != kAnimRepeatInfinite) --r.runs_left;
            r.backwards = false;
            r.act_time -= r.a.repeat_delay;
        } else {
            finish(r, true);
        }
    }
}

void anim_timer_cb(Timer*) {
    auto& s = state();
    ++s.walking;
    // Animations started by callbacks during this walk wait for the next step.
    const size_t n = s.running.size();
    for (size_t i = 0; i < n; ++i) {
        Running& r = *s.running[i];
        if (!r.deleted) step(r);
    }
    --s.walking;
    sweep();
}

}  // namespace

namespace detail {

// Drops every animation without running start, completed or deleted callbacks.
void anims_delete_all_silently() {
    auto& s = state();
    s.running.clear();
    s.timer = nullptr;  // deleted with the other timers
}

}  // namespace detail

int32_t anim_path_value(const AnimPath& path, int32_t from, int32_t to, uint32_t t,
                        uint32_t duration) {
    // Also covers a duration of 0, so the divisions below never divide by zero.
    if (t >= duration) return to;
    const int64_t delta = int64_t{to} - from;
    switch (path.type) {
        case AnimPathType::Linear:
            // Example: from 0 to 100 at t 1 of 3 ms gives round(100/3) = 33.
            return static_cast<int32_t>(from + round_div(delta * t, duration));
        case AnimPathType::Step:
            // Step holds from until t reaches duration, where the check above returns to.
            return from;
        default: {
            const int64_t x = (int64_t{t} << kCoordShift) / duration;
            const int64_t y = bezier_y_at_x(curve_of(path), x);
            return static_cast<int32_t>(from + round_div(delta * y, kOne));
        }
    }
}

void anim_init(Anim& a) {
    a = Anim{};
}

Anim* anim_start(const Anim& a) {
    check(a.exec_cb != nullptr, "gfx: animation without exec callback");
    const AnimPath& p = a.path;
    check(
        p.type != AnimPathType::Bezier || (p.x1 >= 0 && p.x1 <= 1024 && p.x2 >= 0 && p.x2 <= 1024),
        "gfx: Bezier x control points outside 0..1024");
    check(a.repeat_count != kAnimRepeatInfinite ||
              uint64_t{a.duration} + a.playback_duration + a.playback_delay + a.repeat_delay > 0,
          "gfx: endless animation of zero length");
    // Removes any animation on the same var and exec_cb, calling deleted_cb but not completed_cb.
    // Each such pair therefore has at most one live animation.
    anim_delete(a.var, a.exec_cb);
    auto& s = state();
    auto r = std::make_unique<Running>();
    r->a = a;
    r->act_time = -static_cast<int64_t>(a.delay);
    r->last_tick = tick_get();
    // A repeat_count of 0 plays once, like 1.
    r->runs_left = a.repeat_count == 0 ? 1 : a.repeat_count;
    Running* started = r.get();
    s.running.push_back(std::move(r));
    if (s.timer == nullptr) {
        s.timer = timer_create(anim_timer_cb, kAnimPeriodMs, nullptr);
        detail::timer_move_to_front(s.timer);
    }
    // early_apply writes start_value right away instead of after the delay.
    if (a.early_apply) apply(*started, a.start_value);
    // Points at the library's copy, not at a. It stays valid until the animation ends and a sweep
    // erases it.
    return &started->a;
}

bool anim_delete(void* var, AnimExecCallback exec_cb) {
    auto& s = state();
    bool found = false;
    ++s.walking;
    for (size_t i = 0; i < s.running.size(); ++i) {
        Running& r = *s.running[i];
        // A null exec_cb matches every animation on var.
        if (r.deleted || r.a.var != var || (exec_cb != nullptr && r.a.exec_cb != exec_cb)) continue;
        found = true;
        finish(r, false);
    }
    --s.walking;
    sweep();
    return found;
}

void anim_delete_all() {
    auto& s = state();
    ++s.walking;
    for (size_t i = 0; i < s.running.size(); ++i)
        finish(*s.running[i], false);
    --s.walking;
    sweep();
}

Anim* anim_get(void* var, AnimExecCallback exec_cb) {
    for (auto& r : state().running) {
        if (!r->deleted && r->a.var == var && (exec_cb == nullptr || r->a.exec_cb == exec_cb))
            return &r->a;
    }
    return nullptr;
}

uint32_t anim_count_running() {
    const auto& running = state().running;
    return static_cast<uint32_t>(
        std::count_if(running.begin(), running.end(), [](const auto& r) { return !r->deleted; }));
}

uint32_t anim_get_playtime(const Anim& a) {
    // Example: delay 10, duration 100, playback 50 after a delay of 20, repeat_count 3 and
    // repeat_delay 5. Each run is 170 ms, and the total is 10 + 510 + 10 = 530 ms.
    if (a.repeat_count == kAnimRepeatInfinite) return kAnimRepeatInfinite;
    const uint64_t run = uint64_t{a.duration} +
                         (a.playback_duration > 0 ? a.playback_delay + a.playback_duration : 0);
    const uint64_t runs = a.repeat_count == 0 ? 1 : a.repeat_count;
    const uint64_t total = a.delay + run * runs + uint64_t{a.repeat_delay} * (runs - 1);
    // Capped one below kAnimRepeatInfinite so a long finite animation is never reported as
    // endless.
    return static_cast<uint32_t>(std::min<uint64_t>(total, kAnimRepeatInfinite - 1));
}

}  // namespace gfx
