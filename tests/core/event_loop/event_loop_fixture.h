// What the event-loop tests share: a loop on the test thread and a log of what ran when.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"

namespace evtest {

// Entries read "<what>@<tick>".
struct Trace {
    std::vector<std::string> entries;

    void add(const std::string& what) {
        entries.push_back(what + "@" + std::to_string(tamo_get_tick()));
    }
};

// A loop owned by the test thread, the trace, and timers freed when the test ends.
struct Fixture {
    TamoEventLoop* loop = nullptr;
    Trace trace;
    std::vector<TamoEventLoopTimer*> timers;

    TamoEventLoopTimer* timer(TamoEventLoopTimerCallback callback, void* context,
                              TamoEventLoopTimerType type = TamoEventLoopTimerTypeOnce) {
        timers.push_back(tamo_event_loop_timer_alloc(loop, callback, type, context));
        return timers.back();
    }

    // Stops the loop `ticks` after the loop next applies timer requests.
    void stop_after(uint32_t ticks) {
        tamo_event_loop_timer_start(
            timer([](void* context) { tamo_event_loop_stop(static_cast<TamoEventLoop*>(context)); },
                  loop),
            ticks);
    }
};

// Runs `body` on a booted core in virtual time with a fresh fixture; the body sets the loop up
// and runs it; its timers and the loop are freed afterwards.
template <typename Body>
void with_loop(Body body) {
    sim::run_booted([&] {
        Fixture fixture;
        fixture.loop = tamo_event_loop_alloc();
        body(fixture);
        for (TamoEventLoopTimer* timer : fixture.timers)
            tamo_event_loop_timer_free(timer);
        tamo_event_loop_free(fixture.loop);
        return 0;
    });
}

class EventLoopDeath : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

inline auto crashes() {
    return ::testing::ExitedWithCode(hostboard::kCrashExitStatus);
}

}  // namespace evtest
