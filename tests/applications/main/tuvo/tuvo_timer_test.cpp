// The focus timer engine in virtual time: whole sessions as a user lives them, with the exact
// events (types, payloads and times) that the application receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim_harness.h"
#include "tamo.h"
#include "tuvo_timer.h"

namespace {

// The virtual tick is one millisecond, so all times in this file are in ms.
constexpr uint32_t kSecond = 1000;
constexpr uint32_t kMinute = 60 * kSecond;

std::string describe(const TuvoTimerEvent& event) {
    // Indexed by enum value, so these must follow the order of TuvoTimerMode and TuvoTimerState.
    static const char* const modes[] = {"Infinite", "Simple", "Interval"};
    static const char* const states[] = {"Idle", "Work", "Rest"};
    switch (event.type) {
        case TuvoTimerEventTypeTick:
            // Both figures are whole seconds: counted so far in the interval, and left in it.
            return "Tick " + std::to_string(event.time.elapsed_s) + "/" +
                   std::to_string(event.time.remain_s);
        case TuvoTimerEventTypeModeChanged:
            return std::string("Mode ") + modes[event.mode];
        case TuvoTimerEventTypeStateChanged:
            return std::string("State ") + states[event.state];
        case TuvoTimerEventTypeIntervalEnded:
            return event.is_force_ended ? "Ended forced" : "Ended";
        default:
            return "?";
    }
}

// One recorded event: the virtual time since the session began, in ms, and what it said.
struct Seen {
    uint32_t at;
    std::string what;
    // Defaulted equality lets whole event lists be compared with EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "@" << seen.at << " " << seen.what;
}

// The engine with a listener that records every event, as the application would see it, and a
// virtual clock measured from `begin()`. Lives on the test thread.
class Session {
  public:
    explicit Session(const TuvoTimerConfig& config = tuvo_timer_config_default)
        : timer_(tuvo_timer_alloc()), ended_(tamo_event_flag_alloc()) {
        // The longest session here records 4205 ticks plus 7 changes, well under this capacity;
        // take() and clear() keep the capacity.
        seen_.reserve(16384);  // the listener runs on the engine thread and must not allocate
        // Configured before the listener is attached, and the clock starts only after both.
        tuvo_timer_set_config(timer_, &config);
        tuvo_timer_set_callback(timer_, on_event, this);
        begin();
    }
    ~Session() {
        // Detached before freeing, so no event can reach this Session while it is being destroyed.
        tuvo_timer_set_callback(timer_, nullptr, nullptr);
        tuvo_timer_free(timer_);
        tamo_event_flag_free(ended_);
    }
    // Not copyable: the engine holds `this` as the listener context.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TuvoTimer* timer() { return timer_; }

    // Restarts the session clock and forgets what was seen.
    void begin() {
        origin_ = tamo_get_tick();
        seen_.clear();
    }
    // Unsigned subtraction, so the result stays right even if the tick counter wraps between
    // origin_ and now.
    uint32_t now() const { return tamo_get_tick() - origin_; }
    void sleep_until(uint32_t at) {
        // Times are absolute from begin(); a target already passed fails the test and returns
        // without sleeping.
        ASSERT_GE(at, now());
        tamo_delay_tick(at - now());
    }
    void sleep_for(uint32_t ms) { tamo_delay_tick(ms); }
    // Waits (in virtual time, without limit) for the next IntervalEnded.
    void wait_for_end() { tamo_event_flag_wait(ended_, 1, TamoFlagWaitAny, TamoWaitForever); }

    const std::vector<Seen>& seen() const { return seen_; }
    // Returns the events seen so far and clears them, so the next comparison sees only what came
    // after.
    std::vector<Seen> take() {
        std::vector<Seen> all = seen_;
        seen_.clear();
        return all;
    }
    // Everything but the ticks.
    std::vector<Seen> changes() const {
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.what.rfind("Tick", 0) != 0) out.push_back(s);
        return out;
    }
    std::vector<Seen> ticks() const {
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.what.rfind("Tick", 0) == 0) out.push_back(s);
        return out;
    }

    TuvoTimerState state() { return tuvo_timer_get_state(timer_); }
    TuvoTimerCycles cycles() {
        TuvoTimerCycles cycles{};
        tuvo_timer_get_cycles(timer_, &cycles);
        return cycles;
    }

  private:
    // Runs on the engine's thread; the time is taken when the event is delivered, so `at` shows
    // when the engine sent it.
    static void on_event(const TuvoTimerEvent* event, void* context) {
        auto* self = static_cast<Session*>(context);
        self->seen_.push_back({tamo_get_tick() - self->origin_, describe(*event)});
        if (event->type == TuvoTimerEventTypeIntervalEnded) tamo_event_flag_set(self->ended_, 1);
    }

    TuvoTimer* timer_;
    TamoEventFlag* ended_;
    // Virtual tick at the last begin(); every Seen::at is measured from it.
    uint32_t origin_ = 0;
    std::vector<Seen> seen_;
};

// Each call boots a fresh simulated core, so the engine, clock and log state do not carry over
// between calls.
void run(const std::function<void()>& body) {
    sim::run_booted([&] {
        body();
        return 0;
    });
}

// The engine defaults with one change; tests state only what differs.
TuvoTimerConfig config_with(const std::function<void(TuvoTimerConfig&)>& change) {
    TuvoTimerConfig config = tuvo_timer_config_default;
    change(config);
    return config;
}

std::string tick(uint32_t elapsed, uint32_t remain) {
    return "Tick " + std::to_string(elapsed) + "/" + std::to_string(remain);
}

// A countdown of `length_s` that began at `from` ticks once a second down to 0.
void expect_countdown(const std::vector<Seen>& ticks, uint32_t from, uint32_t length_s) {
    // E.g. from 0 with length 3: ticks at 1000 "1/2", 2000 "2/1", 3000 "3/0"; the starting
    // full-length tick must have been removed first.
    ASSERT_EQ(ticks.size(), length_s);
    for (uint32_t i = 0; i < length_s; ++i) {
        ASSERT_EQ(ticks[i], (Seen{from + (i + 1) * kSecond, tick(i + 1, length_s - i - 1)}));
    }
}

struct LogLines {
    std::string text;
    static void handler(const uint8_t* data, size_t size, void* context) {
        // Log output arrives in byte chunks that need not be whole lines, so chunks are appended
        // and searched as one text.
        static_cast<LogLines*>(context)->text.append(reinterpret_cast<const char*>(data), size);
    }
    bool has(const std::string& line) const { return text.find(line) != std::string::npos; }
};

TEST(TuvoTimer, StartsWithTheDefaultsAndNamesItsModes) {
    run([] {
        Session session;
        TuvoTimerConfig config{};
        tuvo_timer_get_config(session.timer(), &config);
        EXPECT_EQ(config.mode, TuvoTimerModeInterval);
        EXPECT_EQ(config.time_mn, 20u);
        EXPECT_EQ(config.work_time_mn, 20u);
        EXPECT_EQ(config.rest_time_mn, 5u);
        EXPECT_EQ(config.cycle_count, 3u);
        // Unlike a loaded settings record, the engine's own default has intervals enabled.
        EXPECT_TRUE(config.enable_intervals);
        EXPECT_FALSE(config.enable_autostart);
        EXPECT_FALSE(config.enable_demo_mode);
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
        EXPECT_EQ(session.cycles().done_count, 0u);
        EXPECT_EQ(session.cycles().total_count, 3u);

        const char* const* names = tuvo_timer_get_mode_names();
        // The open-ended mode shows as "Off".
        EXPECT_STREQ(names[TuvoTimerModeInfinite], "Off");
        EXPECT_STREQ(names[TuvoTimerModeSimple], "Simple");
        EXPECT_STREQ(names[TuvoTimerModeInterval], "Interval");
        // Allocating and configuring the engine send no events; the first ones come with Start.
        EXPECT_TRUE(session.seen().empty());
    });
}

// 3 x (20 min work + 5 min rest) without autostart: every interval that counts down to 0 ends
// one second after its last Tick and waits, already in the next state, for Start.
TEST(TuvoTimer, IntervalSessionWithoutAutostartWaitsForStartAfterEachInterval) {
    run([] {
        LogLines log;
        // Captures the engine's log so a real start ("Started") can be told apart from a resume
        // ("Resumed").
        tamo_log_add_handler({LogLines::handler, &log});
        Session session;
        tuvo_timer_start(session.timer());
        EXPECT_TRUE(log.has("Started"));

        // For each interval: the state the engine waits in afterwards, the interval's length in
        // seconds, and the completed cycle count by then; a cycle counts when its work interval
        // ends.
        const struct {
            TuvoTimerState next;
            uint32_t length_s;
            uint32_t done;
        } steps[] = {
            {TuvoTimerStateRest, 1200, 1}, {TuvoTimerStateWork, 300, 1},
            {TuvoTimerStateRest, 1200, 2}, {TuvoTimerStateWork, 300, 2},
            {TuvoTimerStateIdle, 1200, 3},
        };
        // The StateChanged that opens the running interval; after each step it becomes the state
        // the engine was left waiting in.
        std::string running = "State Work";
        bool resume = false;  // the first interval began with the run above
        for (const auto& step : steps) {
            if (resume) {
                // Resuming a waiting interval: the events of a start, but no new run.
                log.text.clear();
                // Restarts the clock at the resume, so each interval's times start from 0.
                session.begin();
                tuvo_timer_start(session.timer());
                EXPECT_TRUE(log.has("Resumed"));
                EXPECT_FALSE(log.has("Started"));
            }
            resume = true;
            session.wait_for_end();
            // An interval of n seconds ends at n + 1 seconds: e.g. 1200 s of work ends at 1201000
            // ms, one second after its "1200/0" tick.
            const uint32_t end = (step.length_s + 1) * kSecond;
            EXPECT_EQ(session.now(), end);
            // Each resume repeats the Mode and State events of a start.
            EXPECT_EQ(session.changes(),
                      (std::vector<Seen>{{0, "Mode Interval"}, {0, running}, {end, "Ended"}}));
            std::vector<Seen> ticks = session.ticks();
            ASSERT_EQ(ticks.front(), (Seen{0, tick(0, step.length_s)}));
            ticks.erase(ticks.begin());
            expect_countdown(ticks, 0, step.length_s);
            EXPECT_EQ(session.state(), step.next);
            EXPECT_EQ(session.cycles().done_count, step.done);
            running = step.next == TuvoTimerStateRest ? "State Rest" : "State Work";

            // A waiting interval does not count, and neither skip nor add time applies to it.
            session.sleep_for(10 * kMinute);
            tuvo_timer_skip(session.timer());
            tuvo_timer_add_time(session.timer(), 5);
            EXPECT_EQ(session.state(), step.next);
            EXPECT_EQ(session.now(), end + 10 * kMinute);
            EXPECT_EQ(session.seen().back().at, end);
        }
        EXPECT_EQ(session.cycles().done_count, 3u);
        // Removed before `log` goes out of scope, so the handler never points at a dead object.
        tamo_log_remove_handler({LogLines::handler, &log});
    });
}

// With autostart the whole session runs from one Start: Work, Rest, Work, Rest, Work, Idle.
TEST(TuvoTimer, IntervalSessionWithAutostartRunsToItsEndFromOneStart) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) { c.enable_autostart = true; }));
        tuvo_timer_start(session.timer());

        // Read the cycles in the middle of each rest.
        session.sleep_until(1201 * kSecond + 150 * kSecond);
        EXPECT_EQ(session.state(), TuvoTimerStateRest);
        EXPECT_EQ(session.cycles().done_count, 1u);
        // 1502 s is one work plus one rest (1201 + 301); one more work of 1201 s and 150 s into
        // the second rest.
        session.sleep_until(1502 * kSecond + 1201 * kSecond + 150 * kSecond);
        EXPECT_EQ(session.state(), TuvoTimerStateRest);
        EXPECT_EQ(session.cycles().done_count, 2u);

        session.wait_for_end();
        // Each interval of n seconds lasts n + 1: n ticks, then one period to the change.
        const uint32_t w = 1201 * kSecond;
        const uint32_t r = 301 * kSecond;
        EXPECT_EQ(session.changes(), (std::vector<Seen>{
                                         {0, "Mode Interval"},
                                         {0, "State Work"},
                                         {w, "State Rest"},
                                         {w + r, "State Work"},
                                         {2 * w + r, "State Rest"},
                                         {2 * w + 2 * r, "State Work"},
                                         {3 * w + 2 * r, "Ended"},
                                     }));
        // 3 × 1201 + 2 × 301 = 4205 s.
        EXPECT_EQ(session.now(), 3 * w + 2 * r);
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
        EXPECT_EQ(session.cycles().done_count, 3u);
        // Every interval begins with a full-length Tick at its StateChanged.
        size_t full_ticks = 0;
        for (const Seen& s : session.ticks())
            full_ticks += s.what == tick(0, 1200) || s.what == tick(0, 300);
        EXPECT_EQ(full_ticks, 5u);
        // 5 opening ticks plus one per counted second: 3 × 1200 + 2 × 300.
        EXPECT_EQ(session.ticks().size(), 5u + 3 * 1200 + 2 * 300);
    });
}

TEST(TuvoTimer, PauseKeepsTheRemainingTimeAndResumeCountsAFullSecondLater) {
    run([] {
        Session session;
        tuvo_timer_start(session.timer());
        // Half a second in, 10 ticks counted.
        session.sleep_until(10 * kSecond + 500);
        // Pausing keeps the count and drops the half second already run.
        tuvo_timer_toggle(session.timer());  // paused with 1190 s left
        session.sleep_until(10 * kMinute);
        EXPECT_EQ(session.seen().back(), (Seen{10 * kSecond, tick(10, 1190)}));
        const size_t before = session.seen().size();
        // After the resume, counting starts fresh: the next tick comes one full second later, at
        // 601 s, not at the old half-second phase.
        tuvo_timer_toggle(session.timer());
        EXPECT_EQ(session.seen().size(), before);  // neither toggle sends an event
        session.sleep_until(10 * kMinute + 2 * kSecond + 500);
        const std::vector<Seen> all = session.seen();
        EXPECT_EQ(std::vector<Seen>(all.begin() + before, all.end()),
                  (std::vector<Seen>{{10 * kMinute + kSecond, tick(11, 1189)},
                                     {10 * kMinute + 2 * kSecond, tick(12, 1188)}}));
        EXPECT_EQ(session.state(), TuvoTimerStateWork);
    });
}

TEST(TuvoTimer, SkipMovesOnAtOnceAndEndsTheSequenceFromTheLastWork) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) { c.cycle_count = 2; }));
        tuvo_timer_start(session.timer());
        session.sleep_until(5 * kSecond + 500);
        session.begin();
        // A skip counts the work cycle done even without autostart, and the rest starts at once
        // with its full-length tick.
        tuvo_timer_skip(session.timer());  // Work -> Rest, counting although autostart is off
        EXPECT_EQ(session.take(), (std::vector<Seen>{{0, "State Rest"}, {0, tick(0, 300)}}));
        EXPECT_EQ(session.cycles().done_count, 1u);
        // The rest counts from the skip: ticks at 1 s and 2 s after it.
        session.sleep_until(2 * kSecond + 500);
        EXPECT_EQ(session.take(),
                  (std::vector<Seen>{{kSecond, tick(1, 299)}, {2 * kSecond, tick(2, 298)}}));

        // A skipped rest starts the last work at once; the cycle count is unchanged because only
        // work completes a cycle.
        tuvo_timer_skip(session.timer());  // Rest -> the last Work
        const uint32_t at = 2 * kSecond + 500;
        EXPECT_EQ(session.take(), (std::vector<Seen>{{at, "State Work"}, {at, tick(0, 1200)}}));
        EXPECT_EQ(session.cycles().done_count, 1u);

        // With 2 of 2 cycles reached by skipping the last work, the run ends at once, marked as
        // forced, and counts the cycle.
        tuvo_timer_skip(session.timer());  // the last Work ends the sequence
        EXPECT_EQ(session.take(), (std::vector<Seen>{{at, "Ended forced"}}));
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
        EXPECT_EQ(session.cycles().done_count, 2u);
        session.sleep_for(5 * kMinute);
        EXPECT_TRUE(session.seen().empty());
    });
}

// Add time in Simple mode: (length, seconds counted first, amount, remaining time afterwards).
TEST(TuvoTimer, AddTimeSnapsToTheGridOfTheAmountWithinFiveMinutesAndADay) {
    // Worked cases: 10 min after 150 s has 450 s left; +5 gives the next multiple of 300 above it,
    // 600, and −5 the one below, 300; 600 left and −5 gives 300; 470 left and ±10 moves on the 600
    // grid to 600, with 0 raised to the 300 floor; 86300 or 86400 left and +5 stop at 86400.
    const struct {
        uint32_t length_mn;
        uint32_t counted_s;
        int32_t amount_mn;
        uint32_t remain_after;
    } cases[] = {
        {10, 150, +5, 600},     {10, 150, -5, 300},   {10, 0, -5, 300},    {5, 0, -5, 300},
        {1440, 100, +5, 86400}, {1440, 0, +5, 86400}, {1, 60, +5, 300},    {10, 0, +5, 900},
        {30, 0, -5, 1500},      {10, 130, -10, 300},  {10, 130, +10, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length_mn) + " min, " + std::to_string(c.counted_s) +
                     " s counted, " + std::to_string(c.amount_mn) + " min");
        run([&] {
            Session session(config_with([&](TuvoTimerConfig& config) {
                config.mode = TuvoTimerModeSimple;
                config.time_mn = c.length_mn;
            }));
            tuvo_timer_start(session.timer());
            // Half a second past the last counted second.
            session.sleep_until(c.counted_s * kSecond + 500);
            session.begin();
            tuvo_timer_add_time(session.timer(), c.amount_mn);
            // Counting restarts: the next step comes a full second after the change.
            session.sleep_until(kSecond + 500);
            // The elapsed figure keeps its value; only the remaining time changes, and a tick
            // reports the new value at once.
            EXPECT_EQ(session.take(),
                      (std::vector<Seen>{{0, tick(c.counted_s, c.remain_after)},
                                         {kSecond, tick(c.counted_s + 1, c.remain_after - 1)}}));
        });
    }
}

TEST(TuvoTimer, AddTimeThatDoesNotApplyIsIgnored) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) {
            c.mode = TuvoTimerModeSimple;
            c.time_mn = 5;
        }));
        // Idle: nothing counts.
        tuvo_timer_add_time(session.timer(), 5);
        tuvo_timer_skip(session.timer());
        tuvo_timer_toggle(session.timer());
        session.sleep_for(10 * kSecond);
        EXPECT_TRUE(session.seen().empty());
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);

        tuvo_timer_start(session.timer());
        // The session clock includes the 10 idle seconds, so the start was at 10 s and this is
        // 10.5 s into the countdown.
        session.sleep_until(10 * kSecond + 10 * kSecond + 500);  // 290 s left
        session.begin();
        // With 290 s left, −5 would go below five minutes and is ignored, as is an amount of 0.
        tuvo_timer_add_time(session.timer(), -5);  // less than 5 minutes left
        tuvo_timer_add_time(session.timer(), 0);   // no amount
        EXPECT_TRUE(session.seen().empty());
        session.sleep_until(400);
        // Ignored calls leave the count's phase alone: the next tick still comes at the old
        // half-second offset, 500 ms after begin().
        EXPECT_TRUE(session.seen().empty());  // and the count kept its phase
        session.sleep_until(kSecond);
        EXPECT_EQ(session.take(), (std::vector<Seen>{{500, tick(11, 289)}}));

        // Paused: neither add time nor skip applies.
        tuvo_timer_toggle(session.timer());
        tuvo_timer_add_time(session.timer(), 5);
        tuvo_timer_skip(session.timer());
        session.sleep_for(kMinute);
        EXPECT_TRUE(session.seen().empty());
        EXPECT_EQ(session.state(), TuvoTimerStateWork);
    });
}

// The open-ended mode: no ticks until add-time makes it a five-minute Simple countdown.
TEST(TuvoTimer, AddTimeTurnsTheOpenEndedModeIntoAFiveMinuteCountdown) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) { c.mode = TuvoTimerModeInfinite; }));
        tuvo_timer_start(session.timer());
        // The opening tick shows the 20-minute length, but no ticks follow.
        EXPECT_EQ(session.take(),
                  (std::vector<Seen>{{0, "Mode Infinite"}, {0, "State Work"}, {0, tick(0, 1200)}}));
        session.sleep_until(2 * 60 * kMinute);
        tuvo_timer_add_time(session.timer(), -5);
        tuvo_timer_add_time(session.timer(), 0);
        // Two hours with no ticks, and negative or zero amounts do nothing in this mode.
        EXPECT_TRUE(session.seen().empty());
        EXPECT_EQ(session.state(), TuvoTimerStateWork);

        session.begin();
        // The run turns into a Simple countdown of 300 s whatever the amount.
        tuvo_timer_add_time(session.timer(), 25);  // any positive amount gives 5 minutes
        EXPECT_EQ(session.take(),
                  (std::vector<Seen>{{0, "Mode Simple"}, {0, "State Work"}, {0, tick(0, 300)}}));
        session.wait_for_end();
        expect_countdown(session.ticks(), 0, 300);
        // Ends at 301 s like any 300-second interval.
        EXPECT_EQ(session.changes(), (std::vector<Seen>{{301 * kSecond, "Ended"}}));
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);

        TuvoTimerConfig config{};
        tuvo_timer_get_config(session.timer(), &config);
        // The change to Simple applies only to that run; the stored mode stays open-ended.
        EXPECT_EQ(config.mode, TuvoTimerModeInfinite);
        session.begin();
        tuvo_timer_start(session.timer());  // the configured mode again
        EXPECT_EQ(session.changes().front(), (Seen{0, "Mode Infinite"}));

        // Skip ends an open-ended run.
        session.begin();
        // In the open-ended mode a skip ends the run at once instead of moving to another state.
        tuvo_timer_skip(session.timer());
        EXPECT_EQ(session.take(), (std::vector<Seen>{{0, "Ended forced"}}));
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
    });
}

TEST(TuvoTimer, DemoModeCountsDownInLargeSteps) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) {
            c.enable_demo_mode = true;
            c.enable_autostart = true;
        }));
        tuvo_timer_start(session.timer());
        session.sleep_until(28 * kSecond + 500);
        std::vector<uint32_t> remaining;
        for (const Seen& s : session.ticks()) {
            unsigned elapsed = 0;
            unsigned remain = 0;
            ASSERT_EQ(std::sscanf(s.what.c_str(), "Tick %u/%u", &elapsed, &remain), 2);
            // Each tick still sums to the full 1200 s: only the step size changes.
            EXPECT_EQ(elapsed + remain, 1200u);
            EXPECT_EQ(s.at, static_cast<uint32_t>(remaining.size()) * kSecond);
            remaining.push_back(remain);
        }
        std::vector<uint32_t> expected;
        // One tick per real second: remaining falls by 60 from 1200 to 60 (20 ticks at 0–19 s),
        // then 30, 15, 10, 5, 4, 3, 2, 1, 0 at 20–28 s.
        for (uint32_t r = 1200; r >= 60; r -= 60)
            expected.push_back(r);
        for (uint32_t r : {30u, 15u, 10u, 5u, 4u, 3u, 2u, 1u, 0u})
            expected.push_back(r);
        EXPECT_EQ(remaining, expected);
        // One second after reaching 0 the rest begins.
        session.sleep_until(29 * kSecond + 500);
        // The rest follows 29 s after the start instead of 1201 s.
        EXPECT_EQ(session.changes().back(), (Seen{29 * kSecond, "State Rest"}));
        EXPECT_EQ(session.ticks().back(), (Seen{29 * kSecond, tick(0, 300)}));
    });
}

TEST(TuvoTimer, StopReturnsToIdleSilentlyAndTheNextStartBeginsANewRun) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) { c.enable_autostart = true; }));
        tuvo_timer_start(session.timer());
        session.sleep_until(1201 * kSecond + 10 * kSecond + 500);  // in the first rest
        EXPECT_EQ(session.cycles().done_count, 1u);
        session.begin();
        // Stopping sends no event.
        tuvo_timer_stop(session.timer());
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
        session.sleep_for(10 * kMinute);
        EXPECT_TRUE(session.seen().empty());

        session.begin();
        tuvo_timer_start(session.timer());
        EXPECT_EQ(session.take(),
                  (std::vector<Seen>{{0, "Mode Interval"}, {0, "State Work"}, {0, tick(0, 1200)}}));
        // A new run starts the cycle count from 0.
        EXPECT_EQ(session.cycles().done_count, 0u);
    });
}

TEST(TuvoTimer, SetConfigDuringARunTakesEffectAtTheNextStart) {
    run([] {
        Session session;
        tuvo_timer_start(session.timer());
        session.sleep_until(100 * kSecond + 500);
        const TuvoTimerConfig simple = config_with([](TuvoTimerConfig& c) {
            c.mode = TuvoTimerModeSimple;
            c.time_mn = 7;
            c.work_time_mn = 1;
            c.cycle_count = 1;
        });
        // The cycle total follows the new configuration at once, but the running countdown keeps
        // its 1200-second length.
        tuvo_timer_set_config(session.timer(), &simple);
        session.sleep_until(101 * kSecond + 500);
        EXPECT_EQ(session.seen().back(), (Seen{101 * kSecond, tick(101, 1099)}));
        EXPECT_EQ(session.cycles().total_count, 1u);

        tuvo_timer_stop(session.timer());
        session.begin();
        tuvo_timer_start(session.timer());
        // The new configuration applies at the next Start: 7 minutes is 420 s.
        EXPECT_EQ(session.take(),
                  (std::vector<Seen>{{0, "Mode Simple"}, {0, "State Work"}, {0, tick(0, 420)}}));
    });
}

// A length of 0 minutes ends on the first count step; a cycle count of 0 makes the first work
// interval the last.
TEST(TuvoTimer, ZeroLengthsAndCyclesEndAtTheFirstStep) {
    run([] {
        Session session(config_with([](TuvoTimerConfig& c) {
            c.work_time_mn = 0;
            c.cycle_count = 0;
        }));
        tuvo_timer_start(session.timer());
        session.wait_for_end();
        // A zero-length work ticks "0/0" at the start and ends one second later; with 0 cycles
        // that first work completes the run.
        EXPECT_EQ(
            session.take(),
            (std::vector<Seen>{
                {0, "Mode Interval"}, {0, "State Work"}, {0, tick(0, 0)}, {kSecond, "Ended"}}));
        EXPECT_EQ(session.state(), TuvoTimerStateIdle);
        // The one work interval that ran is counted.
        EXPECT_EQ(session.cycles().done_count, 1u);
    });
}

TEST(TuvoTimer, LogsEachStepUnderItsTag) {
    run([] {
        LogLines log;
        // Debug level so that the "Current state" lines are logged too; set back to Info
        // afterwards.
        tamo_log_set_level(TamoLogLevelDebug);
        tamo_log_add_handler({LogLines::handler, &log});
        {
            Session session(config_with([](TuvoTimerConfig& c) {
                c.mode = TuvoTimerModeSimple;
                c.time_mn = 5;
            }));
            tuvo_timer_start(session.timer());
            tuvo_timer_toggle(session.timer());
            tuvo_timer_toggle(session.timer());
            tuvo_timer_add_time(session.timer(), 5);
            session.wait_for_end();
            tuvo_timer_stop(session.timer());
        }
        tamo_log_remove_handler({LogLines::handler, &log});
        tamo_log_set_level(TamoLogLevelInfo);

        // Each line's message, in order, without the tick and level header.
        std::vector<std::string> messages;
        size_t at = 0;
        while ((at = log.text.find("[TuvoTimer] ", at)) != std::string::npos) {
            // "\033[0m" is four characters; the message starts after the colour reset that follows
            // the tag.
            size_t begin = log.text.find("\033[0m", at) + 4;  // past the colour reset
            size_t end = log.text.find("\r\n", begin);
            messages.push_back(log.text.substr(begin, end - begin));
            at = end;
        }
        // Add time in Simple mode logs "Interval override" and then the current state again.
        EXPECT_EQ(messages,
                  (std::vector<std::string>{
                      "Starting", "Mode changed: Simple", "Current state: Idle",
                      "State changed: Work", "Started", "Paused", "Resumed", "Interval override",
                      "Current state: Work", "Interval ended: Idle", "Stopped"}));
    });
}

TEST(TuvoTimerDeathTest, MisuseCrashes) {
    // The threadsafe style re-runs the test binary in the child, so each death statement runs in a
    // fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run([] { tuvo_timer_start(nullptr); }), "tamo_check failed");
    EXPECT_DEATH(run([] {
                     Session session;
                     tuvo_timer_get_config(session.timer(), nullptr);
                 }),
                 "tamo_check failed");
    EXPECT_DEATH(run([] {
                     Session session;
                     // The check fails here because the caller is the test thread, not the
                     // engine's own thread.
                     tuvo_timer_next_state(session.timer(), true);  // not on the engine thread
                 }),
                 "tamo_check failed");
}

}  // namespace
