// The scheduler's own state and helpers, shared by the files of the scheduler (scheduler.cpp,
// tasks.cpp, host_controls.cpp). Only the CPU owner touches the state, except the inbox (under its
// mutex) and the watchdog's atomics.
#pragma once

#include <array>
#include <bitset>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_internal.h"

namespace hostkernel::detail {

constexpr uint32_t kTaskMagic = 0x7A5C0DE5;
constexpr unsigned char kStackPaint = 0xA5;
// Host code needs far more stack than the device's figures; sanitizers need more again.
#if defined(TUVOBOX_SANITIZE)
constexpr size_t kHostStackMinimum = 1024 * 1024;
#else
constexpr size_t kHostStackMinimum = 256 * 1024;
#endif
constexpr size_t kHostStackFactor = 8;
// How many bytes of host stack the same code needs per byte of device stack. Measured on an idle
// booted device (services started, then stopped after 8 s): the largest ratio of a core thread's
// host stack use to its firmware stack size was 5.6 with the sanitizers (SerialControlDriver;
// StatusLightsSrv 5.4) and 3.4 without (StatusLightsSrv, optimised build). Rounded up, so a thread
// the core sized tightly is not reported and a task that would overflow its stack on the device is.
#if defined(TUVOBOX_SANITIZE)
constexpr size_t kHostStackUseFactor = 6;
#else
constexpr size_t kHostStackUseFactor = 4;
#endif
constexpr size_t kStackGuardSkip = 4096;  // never read the first page of a host stack
constexpr uint32_t kIdleStackWords = 128;
// Virtual clock: what one kernel call of a task, with the work around it, costs the simulated CPU.
// A task that never blocks still lets time pass, one tick per thousand calls, and the same run
// always reaches the same ticks.
constexpr uint64_t kKernelCallCostUs = 1;

static_assert(sizeof(Task) <= sizeof(kport::TaskBlock), "task control block does not fit");
static_assert(alignof(Task) <= alignof(kport::TaskBlock));

struct IrqLine {
    const char* name = nullptr;
    IrqHandler handler = nullptr;
    void* context = nullptr;
};

enum class IdleState {
    Active,    // the idle task runs (or another task holds the CPU)
    Handed,    // the CPU was handed to the idle task, whose thread has not woken yet
    Sleeping,  // the idle task sleeps, waiting for work
};

struct Kernel {
    Config config;
    kport::Hooks hooks;
    kport::SchedulerState scheduler = kport::SchedulerState::NotStarted;
    std::atomic<bool> started{false};  // read by host threads as well

    tamo::IntrusiveList<Task, &Task::sched_link> ready[kport::kPriorityCount];
    tamo::IntrusiveList<Task, &Task::delay_link> delayed;
    tamo::IntrusiveList<Task, &Task::all_link> all;
    Task* current = nullptr;
    Task* idle = nullptr;
    unsigned next_number = 1;

    uint64_t tick = 0;
    uint64_t virtual_us = 0;
    uint64_t slice_tick = 0;
    uint64_t start_ns = 0;

    unsigned critical_nesting = 0;
    unsigned suspend_nesting = 0;
    uint32_t isr_mask = 0;
    bool interrupts_disabled = false;
    bool in_isr = false;
    int active_irq = -1;
    bool yield_pending = false;
    uint64_t isr_time_ns = 0;

    std::vector<HostThread*> graveyard;  // threads of deleted tasks, joined later

    // Inbox: the only state host threads that are not the CPU touch.
    std::mutex inbox_mutex;
    std::condition_variable inbox_cv;
    std::atomic<bool> inbox_pending{false};
    std::bitset<kIrqLineCount> pending_irqs;
    std::vector<HostThread*> finished_host_calls;
    std::atomic<unsigned> host_calls_active{0};
    std::atomic<unsigned> host_work_active{0};  // see host_work_begin
    // What the idle task does with the CPU while it holds it. Only while it does nothing
    // (Handed, Sleeping) may a finished host call take the CPU straight back.
    IdleState idle_state = IdleState::Active;
    bool idle_release_stale = false;  // the idle thread's pending release handed a CPU taken back
    bool stop_requested = false;
    IrqLine irqs[kIrqLineCount];
    unsigned irqs_attached = 0;
    // Moments at which lines raise themselves (kNoDeadline: none), in kernel microseconds, and
    // the earliest of them, readable without the mutex.
    std::array<uint64_t, kIrqLineCount> irq_due_us = [] {
        std::array<uint64_t, kIrqLineCount> none;
        none.fill(kNoDeadline);
        return none;
    }();
    std::atomic<uint64_t> next_irq_due_us{kNoDeadline};

    // End of a scheduler run.
    std::mutex end_mutex;
    std::condition_variable end_cv;
    bool ending = false;

    // Watchdog for tasks that hold the CPU too long.
    std::thread watchdog;
    std::mutex watch_mutex;
    std::condition_variable watch_cv;
    bool watch_stop = false;
    char watch_name[kport::kTaskNameLength] = {};
    std::atomic<uint64_t> watch_since_ns{0};  // 0: nobody is computing
    std::atomic<bool> watch_reported{false};
};

extern Kernel k;
extern thread_local HostThread* tls_host;

// True on the thread that runs the simulated CPU now (the running task or an interrupt handler on
// its thread). Any thread; never reads the scheduler's state.
inline bool calling_thread_owns_cpu() {
    return tls_host != nullptr && tls_host->on_cpu.load(std::memory_order_relaxed);
}

uint64_t host_now_ns();
// True inside a critical section, an interrupt mask or with interrupts disabled (the CPU owner's
// view; in_isr is separate).
bool interrupts_masked_on_cpu();
// True when a task switch may happen now (scheduler running, no interrupt, mask or suspension).
bool can_switch();
void make_ready(Task* t);
Task* highest_ready();
// Timed interrupt lines (under the inbox mutex): raises every line whose moment has come by
// `now_us`, and gives the earliest moment still ahead (kNoDeadline: none).
void raise_due_irqs_locked(uint64_t now_us);
uint64_t earliest_irq_due_locked();
void recompute_earliest_irq_locked();
void clear_timed_irqs_locked();
// Makes `next` the running task; the caller's thread parks unless `park_caller` is false.
void hand_cpu_to(Task* next, bool park_caller);
// Waits until the CPU is handed to this thread; false when the thread is to leave instead.
bool wait_for_cpu(HostThread* self);
void switch_to(Task* next);
// Where a task-level call lets the world in: time, interrupts, time slices, preemption.
void preemption_point();
// Joins the host threads of deleted tasks (all of them, or those that have already left).
void join_graveyard(bool wait_for_all);
[[noreturn]] void leave_thread(HostThread* self);
// Entry of every task's host thread.
void* thread_main(void* argument);

}  // namespace hostkernel::detail
