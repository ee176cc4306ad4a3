// Host-only controls of the simulated CPU: which clock the kernel runs on, and simulated
// interrupts. Board models and the test harness use this header; portable code never does.
//
// One simulated CPU: every task is a host thread, but exactly one of them runs at a time and it is
// always the highest-priority ready one. Task switches and interrupt delivery happen at kernel
// calls; code that computes without calling the kernel is not preempted.
#pragma once

#include <cstdint>

namespace hostkernel {

enum class Clock : uint8_t {
    // Time stands still while a task runs and jumps to the next deadline once every task is
    // blocked, no interrupt is pending and no task is inside a blocking host call.
    Virtual,
    // The tick follows the host's monotonic clock.
    Real,
};

struct Config {
    Clock clock = Clock::Real;
    // A task that keeps the CPU this long without a kernel call is reported on standard error.
    uint32_t hog_report_ms = 10000;
    // Virtual clock: treat "every task blocked without a timeout, no interrupt line attached, no
    // host call running" as a fatal deadlock instead of waiting for a stop request (tests).
    bool fatal_when_stuck = false;
};

// Chooses the clock and limits for the next scheduler run. Only while the scheduler is not running.
void configure(const Config& config);
Clock clock();

// Ends the scheduler run from outside (Ctrl-C of the simulated device): the running task stops at
// its next kernel call and start_scheduler() returns. Any thread; not async-signal-safe.
void request_stop();

// True on the host thread of the running task, including interrupt handlers running there: the
// thread that runs firmware code right now. Any thread.
bool on_simulated_cpu();

// Host code that runs on a task's thread (the kernel itself, board models in simulated
// interrupts) marks itself with this scope, so that what it allocates stays host memory and never
// counts against the firmware's heap. Nests.
class HostCodeScope {
  public:
    HostCodeScope();
    ~HostCodeScope();
    HostCodeScope(const HostCodeScope&) = delete;
    HostCodeScope& operator=(const HostCodeScope&) = delete;
};
// Marks the calling thread as running firmware code while no scheduler runs: the boot path before
// the scheduler starts (main of the simulated device, core set-up in tests). Nests.
class FirmwareBootScope {
  public:
    FirmwareBootScope();
    ~FirmwareBootScope();
    FirmwareBootScope(const FirmwareBootScope&) = delete;
    FirmwareBootScope& operator=(const FirmwareBootScope&) = delete;
};

// True when firmware code is calling: on the running task's thread, or on a thread inside a
// FirmwareBootScope before the scheduler runs; never inside a HostCodeScope.
bool running_firmware_code();

// Simulated interrupt lines. Host-side models never call the kernel: they raise a line, and its
// handler runs in interrupt context on the simulated CPU at the next kernel call of the running
// task (or at once when the CPU is idle). A line raised again before it ran runs once, as a pending
// bit. Lower line numbers run first.
inline constexpr unsigned kIrqLineCount = 128;
using IrqHandler = void (*)(void* context);

// Attaches a handler and a name (shown in crash reports) to a line. Any thread.
void irq_attach(unsigned line, const char* name, IrqHandler handler, void* context);
void irq_detach(unsigned line);
// Marks a line pending. Any host thread, any time, including interrupt handlers.
void irq_raise(unsigned line);
// Raises a line and, when called by the running task with interrupts unmasked, runs it before
// returning (what a peripheral register write that fires an interrupt does on the device).
void irq_trigger(unsigned line);
// Raises a line once kernel time (kport::time_us) reaches `time_us`: what a peripheral that runs
// on its own clock (a DMA paced by an audio frame clock, a UART shifting bytes) does. On the
// virtual clock, time jumps to the earliest such moment when every task waits, as it does to a
// task's timeout. One moment per line: a new one replaces the old. A time already reached raises
// the line at the next kernel call. Any thread.
void irq_raise_at(unsigned line, uint64_t time_us);
// Forgets the moment of a line (a pending raise stays pending). Any thread.
void irq_cancel_timed(unsigned line);
// Kernel time in microseconds, on the clock the kernel runs on. Any thread.
uint64_t now_us();

// Host-side work that will end in an interrupt (a peer model computing its answer on its own
// thread). While any is open, the virtual clock does not jump ahead, so the answer arrives at the
// simulated time it was asked for. Any thread; every begin needs its end.
void host_work_begin();
void host_work_end();
// The line whose handler is running, or -1 outside interrupts.
int irq_active();
const char* irq_name(unsigned line);

}  // namespace hostkernel
