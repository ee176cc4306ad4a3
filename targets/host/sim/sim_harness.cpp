/*
 * Runs one function as the only task of the host kernel. sim_harness_run configures the clock,
 * creates a static task that calls the entry, stores its result and ends the scheduler, then
 * starts the scheduler. start_scheduler returns once that task has ended it. sim::run passes a
 * std::function's address as the task argument.
 */
#include "sim_harness.h"

#include "host_kernel.h"
#include "kernel_port.h"

namespace {

struct HarnessRun {
    int (*entry)(void*);
    void* arg;
    int result;
};

kport::TaskBlock harness_task_block;
constexpr unsigned kHarnessPriority = 16;
constexpr uint32_t kHarnessStackWords = 2048;

void harness_task(void* argument) {
    auto* run = static_cast<HarnessRun*>(argument);
    run->result = run->entry(run->arg);
    // Ending the scheduler here is what lets start_scheduler return in sim_harness_run, which then
    // reads the result from its own stack.
    kport::end_scheduler();
}

}  // namespace

int sim_harness_run(int (*entry)(void* arg), void* arg, SimClock clock) {
    hostkernel::Config config;
    config.clock = clock == SimClockVirtual ? hostkernel::Clock::Virtual : hostkernel::Clock::Real;
    config.fatal_when_stuck = true;
    hostkernel::configure(config);
    HarnessRun run{entry, arg, 0};
    kport::task_create_static(&harness_task_block, harness_task, "Harness", kHarnessStackWords,
                              &run, kHarnessPriority, nullptr);
    kport::start_scheduler();
    return run.result;
}

namespace sim {

int run(const std::function<int()>& body, SimClock clock) {
    // The const_cast only fits the void* argument; the lambda calls the function through a const
    // pointer again.
    return sim_harness_run(
        [](void* arg) { return (*static_cast<const std::function<int()>*>(arg))(); },
        const_cast<std::function<int()>*>(&body), clock);
}

}  // namespace sim
