// Event-loop timers and the tick in virtual time: requests applied at the next pass, ordering,
// phase-keeping periodic timers, freeing from a callback, the catching-up tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "event_loop_fixture.h"

namespace {

using evtest::Fixture;
using evtest::with_loop;
using testing::ElementsAre;

struct Named {
    Fixture* f;
    const char* name;
    // Lets one callback take up virtual time the way slow work would on the device.
    uint32_t hold = 0;  // ticks the callback keeps the loop busy
    TamoEventLoopTimer* timer = nullptr;
};

void trace_named(void* context) {
    auto* named = static_cast<Named*>(context);
    named->f->trace.add(named->name);
    // The hold applies only once and is then reset, so later calls return at once.
    if (named->hold != 0) {
        tamo_delay_tick(named->hold);
        named->hold = 0;
    }
}

// The timer fires at 10 and holds the loop until 45; the missed periods at 20, 30 and 40 collapse
// into one late call at 45, and after that the phase of multiples of 10 is kept, giving 50 and 60
// before the stop at 65.
TEST(EventLoopTimer, PeriodicTimerSkipsMissedPeriodsAndKeepsItsPhase) {
    with_loop([](Fixture& f) {
        Named periodic{&f, "p", 35};
        tamo_event_loop_timer_start(f.timer(trace_named, &periodic, TamoEventLoopTimerTypePeriodic),
                                    10);
        f.stop_after(65);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("p@10", "p@45", "p@50", "p@60"));
    });
}

// Before the run, the later start of 500 replaces the start of 100; the requests are applied at
// the first pass at tick 7, so the timer fires at 507.
TEST(EventLoopTimer, RequestsTakeEffectAtTheNextPassAndTheLastOneWins) {
    with_loop([](Fixture& f) {
        Named stopped{&f, "stopped"};
        Named restarted{&f, "restarted"};
        stopped.timer = f.timer(trace_named, &stopped);
        restarted.timer = f.timer(trace_named, &restarted);
        tamo_event_loop_timer_start(restarted.timer, 100);
        tamo_event_loop_timer_start(restarted.timer, 500);
        // Started and stopped within one callback: it never fires.
        tamo_event_loop_pend_callback(
            f.loop,
            [](void* context) {
                // A start followed by a stop in the same callback leaves the timer stopped once
                // the requests are applied.
                auto* timer = static_cast<Named*>(context)->timer;
                tamo_event_loop_timer_start(timer, 100);
                tamo_event_loop_timer_stop(timer);
            },
            &stopped);
        f.stop_after(1000);
        tamo_delay_tick(7);  // the period counts from when the loop applies the request
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("restarted@507"));
        EXPECT_EQ(tamo_event_loop_timer_get_interval(restarted.timer), 500u);
    });
}

// Timers due at the same tick fire in the order they were started, c then a then b, and not by
// name or allocation order.
TEST(EventLoopTimer, EqualTimersFireInStartOrderOnePerPass) {
    with_loop([](Fixture& f) {
        Named a{&f, "a"}, b{&f, "b"}, c{&f, "c"};
        Named* named[] = {&c, &a, &b};
        for (Named* n : named)
            tamo_event_loop_timer_start(f.timer(trace_named, n), 10);
        // A pending callback queued between the firings shows that each took its own pass.
        tamo_event_loop_timer_start(
            f.timer(
                [](void* context) {
                    tamo_event_loop_pend_callback(
                        static_cast<Fixture*>(context)->loop,
                        [](void* c) { static_cast<Fixture*>(c)->trace.add("pend"); }, context);
                },
                &f),
            5);
        f.stop_after(20);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("pend@5", "c@10", "a@10", "b@10"));
    });
}

// The order follows due times, 20 before 30, not the order in which the timers were started.
TEST(EventLoopTimer, ShorterTimerStartedLaterFiresFirst) {
    with_loop([](Fixture& f) {
        Named slow{&f, "slow"}, fast{&f, "fast"};
        tamo_event_loop_timer_start(f.timer(trace_named, &slow), 30);
        tamo_event_loop_timer_start(f.timer(trace_named, &fast), 20);
        f.stop_after(40);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("fast@20", "slow@30"));
    });
}

// The periodic timer frees itself in its first call, so there is no call at 20 or later; it is
// left out of fixture.timers so it is not freed twice.
TEST(EventLoopTimer, TimerFreedInItsOwnCallbackIsNotCalledAgain) {
    with_loop([](Fixture& f) {
        Named self{&f, "self"};
        self.timer = tamo_event_loop_timer_alloc(
            f.loop,
            [](void* context) {
                trace_named(context);
                tamo_event_loop_timer_free(static_cast<Named*>(context)->timer);
            },
            TamoEventLoopTimerTypePeriodic, &self);
        tamo_event_loop_timer_start(self.timer, 10);
        f.stop_after(50);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("self@10"));
        // Had the timer not been released, freeing the loop would crash.
    });
}

// Both timers fall due at 10; the first one readies the semaphore, and that callback, served in
// the pass where the victim is due, stops it before it fires.
TEST(EventLoopTimer, StopRequestedInTheSamePassAsTheTimerFallsDueWins) {
    struct Context {
        Fixture* f;
        TamoSemaphore* semaphore;
        TamoEventLoopTimer* victim;
    };
    with_loop([](Fixture& f) {
        Named victim{&f, "victim"};
        Context context{&f, tamo_semaphore_alloc(1, 0), nullptr};
        // The first timer to fall due readies the semaphore; its callback, served in the pass in
        // which the second timer is due, stops that timer.
        tamo_event_loop_timer_start(
            f.timer([](void* c) { tamo_semaphore_release(static_cast<Context*>(c)->semaphore); },
                    &context),
            10);
        context.victim = f.timer(trace_named, &victim);
        tamo_event_loop_timer_start(context.victim, 10);
        tamo_event_loop_subscribe_semaphore(
            f.loop, context.semaphore, TamoEventLoopEventIn,
            [](void* object, void* c) {
                tamo_semaphore_acquire(static_cast<TamoSemaphore*>(object), 0);
                tamo_event_loop_timer_stop(static_cast<Context*>(c)->victim);
            },
            &context);
        f.stop_after(30);
        tamo_event_loop_run(f.loop);

        EXPECT_TRUE(f.trace.entries.empty());
        tamo_event_loop_unsubscribe(f.loop, context.semaphore);
        tamo_semaphore_free(context.semaphore);
    });
}

// The stop at 30 is applied at the next pass, and the remaining time is counted from the tick the
// last run ended: 100 minus 40 gives 60, not 100 minus 30.
TEST(EventLoopTimer, RemainingTimeOfAStoppedTimerComesFromItsLastRun) {
    with_loop([](Fixture& f) {
        Named stopped{&f, "stopped"};
        stopped.timer = f.timer(trace_named, &stopped);
        tamo_event_loop_timer_start(stopped.timer, 100);
        tamo_event_loop_timer_start(
            f.timer(
                [](void* timer) {
                    tamo_event_loop_timer_stop(static_cast<TamoEventLoopTimer*>(timer));
                },
                stopped.timer),
            30);
        f.stop_after(40);
        tamo_event_loop_run(f.loop);

        EXPECT_TRUE(f.trace.entries.empty());
        EXPECT_EQ(tamo_event_loop_timer_get_remaining_time(stopped.timer), 60u);
        EXPECT_EQ(tamo_event_loop_timer_get_interval(stopped.timer), 100u);
        // The restart reuses the 100-tick interval from tick 40, so the timer fires at 140, before
        // the stop at 190.
        tamo_event_loop_timer_restart(stopped.timer);
        f.stop_after(150);
        tamo_event_loop_run(f.loop);
        EXPECT_THAT(f.trace.entries, ElementsAre("stopped@140"));
    });
}

// The first pass delays to 3500, so the ticks due at 1000, 2000 and 3000 come late, one per pass,
// all at 3500; the next one stays in phase at 4000, and the fourth call stops the loop.
TEST(EventLoopTimer, TickThatFellBehindCatchesUpOnePassAtATime) {
    with_loop([](Fixture& f) {
        tamo_event_loop_tick_set(
            f.loop, 1000,
            [](void* context) {
                auto* fixture = static_cast<Fixture*>(context);
                fixture->trace.add("tick");
                if (fixture->trace.entries.size() == 4) tamo_event_loop_stop(fixture->loop);
            },
            &f);
        tamo_event_loop_pend_callback(
            f.loop, [](void*) { tamo_delay_tick(3500); }, nullptr);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries,
                    ElementsAre("tick@3500", "tick@3500", "tick@3500", "tick@4000"));
        // Clears the tick before with_loop frees the loop.
        tamo_event_loop_tick_set(f.loop, 0, nullptr, nullptr);
    });
}

// A periodic timer with interval 0 fires in every pass, yet virtual time still advances, so
// "later" fires at 20 and the loop stops at 50; a pass count above 50 means several passes per
// tick.
TEST(EventLoopTimer, PeriodicTimerOfIntervalZeroLetsTimeRunOnAndOtherTimersFire) {
    with_loop([](Fixture& f) {
        struct Busy {
            Fixture* f;
            uint32_t passes = 0;
        } busy{&f};
        tamo_event_loop_timer_start(f.timer([](void* c) { ++static_cast<Busy*>(c)->passes; }, &busy,
                                            TamoEventLoopTimerTypePeriodic),
                                    0);
        Named later{&f, "later"};
        tamo_event_loop_timer_start(f.timer(trace_named, &later), 20);
        f.stop_after(50);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("later@20"));
        EXPECT_EQ(tamo_get_tick(), 50u);
        EXPECT_GT(busy.passes, 50u);
    });
}

// The tick period counts from the start of run at 30, not from the set call at 0, giving ticks at
// 130 and 230; the stop, applied at tick 30, ends the run at 280, before the third tick.
TEST(EventLoopTimer, TickPeriodCountsFromTheStartOfRun) {
    with_loop([](Fixture& f) {
        tamo_event_loop_tick_set(
            f.loop, 100, [](void* c) { static_cast<Fixture*>(c)->trace.add("tick"); }, &f);
        tamo_delay_tick(30);
        f.stop_after(250);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("tick@130", "tick@230"));
    });
}

}  // namespace
