// Library timers in virtual time.
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// Each run of a timer appends the current virtual time here.
struct Runs {
    std::vector<uint32_t> at;
};

// The shared callback. The timer's user data must be a Runs.
void record(Timer* t) {
    static_cast<Runs*>(timer_get_user_data(t))->at.push_back(GfxTest::now_ms);
}

class GfxTimer : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        // Only the timers under test: stop the displays' refresh timers.
        timer_pause(display_get_refresh_timer(front));
        timer_pause(display_get_refresh_timer(back));
    }
};

TEST_F(GfxTimer, PeriodAndLateRuns) {
    Runs runs;
    Timer* t = timer_create(record, 100, &runs);
    // The clock starts at 1000 ms, as the recorded 1100 shows. At 99 ms the period is not yet
    // complete.
    advance(99);
    EXPECT_TRUE(runs.at.empty());
    advance(1);
    // Reaching 1350 gives one run, not several catch-up runs. The next is due at 1450.
    advance(250);  // late: runs once, and the next period counts from then
    advance(99);
    advance(1);
    EXPECT_EQ(runs.at, (std::vector<uint32_t>{1100, 1350, 1450}));
    timer_delete(t);
}

TEST_F(GfxTimer, RepeatCountPauseResumeReadyAndReset) {
    Runs runs;
    Timer* t = timer_create(record, 10, &runs);
    timer_set_auto_delete(t, false);
    timer_set_repeat_count(t, 2);
    for (int i = 0; i < 5; ++i)
        advance(10);
    EXPECT_EQ(runs.at.size(), 2u);
    EXPECT_TRUE(timer_is_paused(t));
    timer_set_repeat_count(t, kTimerRepeatForever);
    timer_resume(t);
    advance(1);  // more than a period since the last run
    EXPECT_EQ(runs.at.size(), 3u);
    timer_pause(t);
    advance(50);
    EXPECT_EQ(runs.at.size(), 3u);
    timer_resume(t);
    // The reset restarts the period from now, so 9 ms is not enough.
    timer_reset(t);
    advance(9);
    EXPECT_EQ(runs.at.size(), 3u);
    // timer_ready makes the timer due at once. advance(0) runs the handler without moving time.
    timer_ready(t);
    advance(0);
    EXPECT_EQ(runs.at.size(), 4u);
    timer_set_period(t, 1000);
    EXPECT_EQ(timer_get_period(t), 1000u);
    timer_delete(t);
}

TEST_F(GfxTimer, AutoDeleteAndDeletionFromCallbacks) {
    Runs runs;
    Timer* once = timer_create(record, 5, &runs);
    timer_set_repeat_count(once, 1);
    advance(5);
    // The second advance records nothing, because the timer is gone.
    advance(5);
    EXPECT_EQ(runs.at.size(), 1u);  // deleted after its only run
    // A callback that deletes itself and creates another timer.
    static Runs created_runs;
    created_runs.at.clear();
    // The callback deletes its own timer during the run. The timer it creates, with a 1 ms period,
    // runs on the following advance.
    Timer* self = timer_create(
        [](Timer* t) {
            timer_delete(t);
            timer_create(record, 1, &created_runs);
        },
        1, nullptr);
    (void)self;
    advance(1);
    advance(1);
    EXPECT_EQ(created_runs.at.size(), 1u);
}

TEST_F(GfxTimer, HandlerTakesTheLockAndReportsTheNextDueTime) {
    Runs runs;
    Timer* t = timer_create(record, 40, &runs);
    lock_count = 0;
    now_ms += 15;
    // 15 of the 40 ms have passed, so the next run is due in 25 ms. The lock is taken once and
    // fully released.
    EXPECT_EQ(timer_handler(), 25u);
    EXPECT_EQ(lock_count, 1);
    EXPECT_EQ(lock_depth, 0);
    timer_pause(t);
    // With the only timer paused, the handler reports its idle wait of 1000 ms.
    EXPECT_EQ(timer_handler(), 1000u);
}

}  // namespace
