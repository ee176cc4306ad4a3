// Test harness of the simulated CPU: boots the host kernel, runs a function as a task, and shuts
// the kernel down again, so that tests run firmware code exactly as it runs on the device.
#pragma once

#include <functional>

enum SimClock {
    SimClockVirtual,  // deterministic: time jumps to the next deadline when every task is blocked
    SimClockReal,     // the tick follows the host's monotonic clock
};

// Boots the kernel, runs `entry(arg)` as a task "Harness" at priority 16, and returns its result
// once it has returned and the kernel is shut down. Every other task is stopped at that point.
int sim_harness_run(int (*entry)(void* arg), void* arg, SimClock clock);

namespace sim {

// The same for a C++ callable.
int run(const std::function<int()>& body, SimClock clock = SimClockVirtual);

// Runs `body` on a booted core: the core is initialised (tamo_init, once per process), the log
// goes to the host's standard error, and an "Init" thread at priority 4 reaps ended threads, as
// on the device; the serial port control runs, with the log on no serial port. The body runs as a
// TamoThread "Test" (appid "harness") at priority 16.
int run_booted(const std::function<int()>& body, SimClock clock = SimClockVirtual);

}  // namespace sim
