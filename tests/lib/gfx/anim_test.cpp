// Animations: path values against an independent floating-point evaluation, the timeline of
// delays, playback and repeats in virtual time, callbacks, and deletion.
#include "gfx/anim.h"

#include <cmath>
#include <string>
#include <vector>

#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// The curve from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2), in plain doubles.
double cubic(double p1, double p2, double s) {
    return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
}

double bezier_progress(double x1, double y1, double x2, double y2, double x) {
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (cubic(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return cubic(y1, y2, hi);
}

// Expected value of each path; control points in 1/1024 as the paths are specified.
int32_t expected(AnimPathType type, int32_t from, int32_t to, double t, double duration,
                 const double* cp = nullptr) {
    const double s = std::min(t / duration, 1.0);
    double p = s;
    switch (type) {
        case AnimPathType::Linear:
            break;
        case AnimPathType::Step:
            p = s < 1 ? 0 : 1;
            break;
        case AnimPathType::EaseIn:
            p = bezier_progress(0.42, 0, 1, 1, s);
            break;
        case AnimPathType::EaseOut:
            p = bezier_progress(0, 0, 0.58, 1, s);
            break;
        case AnimPathType::EaseInOut:
            p = bezier_progress(0.42, 0, 0.58, 1, s);
            break;
        case AnimPathType::Bezier:
            p = bezier_progress(cp[0] / 1024, cp[1] / 1024, cp[2] / 1024, cp[3] / 1024, s);
            break;
    }
    return from + static_cast<int32_t>(std::round((to - from) * p));
}

TEST(GfxAnimPath, ValuesAtFixedTimes) {
    // The standard ease curves use 430/1024 and 594/1024 for 0.42 and 0.58; the expectation uses
    // the exact decimals, which a 1/1024 rounding of the control points does not move by a unit at
    // these ranges.
    const double overshoot_big[] = {614, 0, 307, 3072};
    const double overshoot_small[] = {378, 0, 307, 1822};
    struct Case {
        AnimPathType type;
        const double* cp;
        int32_t from;
        int32_t to;
    };
    const Case cases[] = {
        {AnimPathType::Linear, nullptr, 0, 255},
        {AnimPathType::Linear, nullptr, 255, 0},
        {AnimPathType::Linear, nullptr, -4, -1},
        {AnimPathType::Step, nullptr, 0, 255},
        {AnimPathType::EaseIn, nullptr, 0, 255},
        {AnimPathType::EaseOut, nullptr, 0, 255},
        {AnimPathType::EaseInOut, nullptr, 255, 0},
        {AnimPathType::Bezier, overshoot_big, -4, -1},
        {AnimPathType::Bezier, overshoot_big, 0, 1000},
        {AnimPathType::Bezier, overshoot_small, 10, 70},
    };
    const uint32_t duration = 333;
    for (const Case& c : cases) {
        AnimPath path{c.type};
        if (c.cp != nullptr) {
            path = anim_path_bezier(static_cast<int32_t>(c.cp[0]), static_cast<int32_t>(c.cp[1]),
                                    static_cast<int32_t>(c.cp[2]), static_cast<int32_t>(c.cp[3]));
        }
        for (uint32_t t : {0u, 16u, 50u, 83u, 100u, 166u, 200u, 250u, 300u, 332u, 333u, 400u}) {
            EXPECT_EQ(anim_path_value(path, c.from, c.to, t, duration),
                      expected(c.type, c.from, c.to, t, duration, c.cp))
                << "path " << static_cast<int>(c.type) << " t " << t;
        }
    }
}

TEST(GfxAnimPath, BezierOvershootsAndSettles) {
    // Both curves of the focus timer pass beyond their end value before settling on it.
    const double curves[2][4] = {{614, 0, 307, 3072}, {378, 0, 307, 1822}};
    for (const auto& cp : curves) {
        const AnimPath path =
            anim_path_bezier(static_cast<int32_t>(cp[0]), static_cast<int32_t>(cp[1]),
                             static_cast<int32_t>(cp[2]), static_cast<int32_t>(cp[3]));
        int32_t peak = INT32_MIN;
        int32_t expected_peak = INT32_MIN;
        for (uint32_t t = 0; t <= 500; ++t) {
            peak = std::max(peak, anim_path_value(path, 0, 1000, t, 500));
            expected_peak =
                std::max(expected_peak, expected(AnimPathType::Bezier, 0, 1000, t, 500, cp));
        }
        EXPECT_EQ(peak, expected_peak);
        EXPECT_GT(peak, 1000);
        EXPECT_EQ(anim_path_value(path, 0, 1000, 500, 500), 1000);
    }
}

struct Recorder {
    std::vector<std::pair<uint32_t, int32_t>> values;  // (ms since start, value)
    std::vector<std::string> events;
    uint32_t t0 = 0;
};
Recorder rec;

void record_exec(void*, int32_t v) {
    rec.values.emplace_back(GfxTest::now_ms - rec.t0, v);
}

class GfxAnim : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        rec = Recorder{};
        rec.t0 = now_ms;
    }
};

TEST_F(GfxAnim, TimelineOfDelaysPlaybackAndRepeats) {
    // 0 -> 100 in 200 ms after 100 ms; 50 ms at the end, back in 100 ms; twice, 30 ms apart.
    Anim a;
    anim_init(a);
    a.exec_cb = record_exec;
    a.start_value = 0;
    a.end_value = 100;
    a.delay = 100;
    a.duration = 200;
    a.playback_delay = 50;
    a.playback_duration = 100;
    a.repeat_count = 2;
    a.repeat_delay = 30;
    a.start_cb = [](Anim*) {
        rec.events.push_back("start@" + std::to_string(GfxTest::now_ms - rec.t0));
    };
    a.completed_cb = [](Anim*) { rec.events.push_back("completed"); };
    a.deleted_cb = [](Anim*) { rec.events.push_back("deleted"); };
    anim_start(a);
    EXPECT_EQ(anim_get_playtime(a), 100u + 2 * 350 + 30);
    // The value at each moment of the timeline, worked out independently.
    const auto value_at = [](int64_t t) -> int32_t {
        t -= 100;
        for (int run = 0; run < 2; ++run) {
            if (t < 200) return t < 0 ? 0 : static_cast<int32_t>(std::lround(t * 100.0 / 200));
            t -= 200;
            if (t < 50) return 100;
            t -= 50;
            if (t < 100) return 100 - static_cast<int32_t>(std::lround(t * 100.0 / 100));
            t -= 100;
            if (run == 0 && t < 30) return 0;
            t -= 30;
        }
        return 0;
    };
    for (int frame = 0; frame < 60; ++frame)
        advance(16);
    ASSERT_FALSE(rec.values.empty());
    EXPECT_EQ(rec.values.front(), (std::pair<uint32_t, int32_t>{0, 0}));  // early apply
    int32_t last = 0;
    for (uint32_t t = 16; t <= 60 * 16; t += 16) {
        for (const auto& [when, v] : rec.values) {
            if (when == t) last = v;
        }
        EXPECT_EQ(last, value_at(t)) << "at " << t << " ms";
    }
    EXPECT_EQ(rec.events, (std::vector<std::string>{"start@112", "completed", "deleted"}));
    EXPECT_EQ(anim_count_running(), 0u);
    // Only changes reach the exec callback.
    for (size_t i = 1; i < rec.values.size(); ++i)
        EXPECT_NE(rec.values[i].second, rec.values[i - 1].second) << i;
}

TEST_F(GfxAnim, ForeverUntilDeletedByVariableAndCallback) {
    int var_a = 0;
    int var_b = 0;
    Anim a;
    anim_init(a);
    a.exec_cb = record_exec;
    a.duration = 100;
    a.playback_duration = 100;
    a.repeat_count = kAnimRepeatInfinite;
    a.deleted_cb = [](Anim* an) { rec.events.push_back(an->var == nullptr ? "?" : "deleted"); };
    a.completed_cb = [](Anim*) { rec.events.push_back("completed"); };
    a.var = &var_a;
    anim_start(a);
    a.var = &var_b;
    anim_start(a);
    anim_start(a);  // restarting replaces the running one of the same variable and callback
    EXPECT_EQ(anim_count_running(), 2u);
    EXPECT_EQ(rec.events, std::vector<std::string>{"deleted"});
    for (int i = 0; i < 200; ++i)
        advance(16);
    EXPECT_EQ(anim_count_running(), 2u);
    EXPECT_FALSE(anim_delete(&var_a, [](void*, int32_t) {}));  // other callback: no match
    EXPECT_TRUE(anim_delete(&var_a, record_exec));
    EXPECT_EQ(anim_get(&var_a, nullptr), nullptr);
    EXPECT_NE(anim_get(&var_b, nullptr), nullptr);
    EXPECT_TRUE(anim_delete(&var_b, nullptr));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"deleted", "deleted", "deleted"}));
    EXPECT_EQ(anim_count_running(), 0u);
}

TEST_F(GfxAnim, CallbacksMayDeleteAndRestartAnimations) {
    static int var = 0;
    Anim a;
    anim_init(a);
    a.var = &var;
    a.duration = 50;
    // The exec callback deletes its own animation halfway.
    a.exec_cb = [](void* v, int32_t value) {
        rec.values.emplace_back(0, value);
        if (value >= 50) anim_delete(v, nullptr);
    };
    anim_start(a);
    for (int i = 0; i < 10; ++i)
        advance(16);
    EXPECT_EQ(anim_count_running(), 0u);
    EXPECT_GE(rec.values.back().second, 50);
    EXPECT_LT(rec.values.back().second, 100);
    // A completed callback that starts the next step of a chain.
    rec.values.clear();
    Anim chain;
    anim_init(chain);
    chain.var = &var;
    chain.duration = 32;
    chain.exec_cb = record_exec;
    chain.user_data = nullptr;
    chain.completed_cb = [](Anim* done) {
        if (done->end_value == 100) {
            Anim next = *done;
            next.start_value = 100;
            next.end_value = 200;
            anim_start(next);
        }
    };
    anim_start(chain);
    for (int i = 0; i < 10; ++i)
        advance(16);
    ASSERT_FALSE(rec.values.empty());
    EXPECT_EQ(rec.values.back().second, 200);
    EXPECT_EQ(anim_count_running(), 0u);
}

TEST_F(GfxAnim, FrameShowsTheValueOfItsOwnTime) {
    // The animation timer runs before the refresh in the same handler run, so every flushed frame
    // already holds the position of its tick.
    Object* scr = display_get_screen_active(front);
    obj_set_style_bg_opa(scr, kOpaCover);
    obj_set_style_bg_color(scr, kColorBlack);
    Object* dot = obj_create(scr);
    obj_set_size(dot, 1, 1);
    obj_set_style_bg_opa(dot, kOpaCover);
    obj_set_style_bg_color(dot, kColorWhite);
    refresh();
    Anim a;
    anim_init(a);
    a.var = dot;
    a.exec_cb = [](void* o, int32_t x) { obj_set_x(static_cast<Object*>(o), x); };
    a.start_value = 0;
    a.end_value = 71;
    a.duration = 71 * 16;
    anim_start(a);
    for (int frame = 1; frame <= 71; ++frame) {
        advance(16);
        ASSERT_EQ(gfx_test::rgb_at(front, frame, 0), 0xFFFFFFu) << frame;
        ASSERT_EQ(gfx_test::rgb_at(front, frame - 1, 0), 0u) << frame;
    }
}

}  // namespace
