// Internals of the host kernel: the task control block, wait lists and the scheduler core that the
// object implementations (queues, semaphores, event groups, stream buffers, timers) build on.
//
// Ownership of the simulated CPU: kernel state is touched only by the host thread that owns the
// CPU (the running task, or an interrupt handler running on its thread). Handing the CPU from one
// task to another goes through per-thread parking spots, which order all memory accesses. Host
// threads that are not tasks touch only the inbox (pending interrupt lines, finished host calls),
// under its own mutex.
#pragma once

#include <pthread.h>
#include <atomic>
#include <csetjmp>
#include <cstdint>

#include "base/tamo_intrusive_list.h"
#include "host_kernel.h"
#include "kernel_port.h"
#include "parking.h"

namespace hostkernel::detail {

inline constexpr uint64_t kNoDeadline = UINT64_MAX;

struct Task;

// The host thread that carries one task. It outlives the task's control block: a deleted task's
// thread still has to wake, leave and be joined, so it owns its own parking spot.
struct HostThread {
    pthread_t thread{};
    Parking run;
    std::atomic<bool> killed{false};
    std::atomic<bool> exited{false};
    // True while this thread runs the simulated CPU. Only the CPU owner writes it (its own, when
    // it hands the CPU on, and the next owner's, while that one is parked), so any thread can tell
    // from its own flag whether it is the CPU without reading the scheduler's state.
    std::atomic<bool> on_cpu{false};
    // True while the thread runs a blocking host call, which the end of a run interrupts.
    std::atomic<bool> in_host_call{false};
    std::jmp_buf exit_point{};
    bool exit_point_set = false;
    Task* task = nullptr;  // cleared (under the inbox mutex) when the task is deleted
    kport::TaskEntry entry = nullptr;
    void* argument = nullptr;
    uintptr_t stack_low = 0;  // painted host stack
    size_t stack_size = 0;
    // The task's own use starts below this; set (release) once the stack below is painted.
    std::atomic<uintptr_t> stack_painted_top{0};
};

enum class NotifyState : uint8_t { Idle, Waiting, Pending };

struct Task {
    uint32_t magic = 0;
    char name[kport::kTaskNameLength] = {};
    kport::TaskState state = kport::TaskState::Invalid;
    unsigned base_priority = 0;
    unsigned priority = 0;  // effective: base raised by inheritance
    unsigned number = 0;
    tamo::ListHook<Task> sched_link;  // ready list of its priority
    tamo::ListHook<Task> delay_link;  // the delayed list, while a timeout runs
    tamo::ListHook<Task> event_link;  // the wait list of the object it waits on
    tamo::ListHook<Task> all_link;    // every live task
    struct WaitList* waiting_on = nullptr;
    uint64_t wake_tick = kNoDeadline;
    bool woken_by_event = false;
    bool in_host_call = false;

    uint32_t notify_value[kport::kNotifySlotCount] = {};
    NotifyState notify_state[kport::kNotifySlotCount] = {};
    int notify_wait_index = -1;  // slot the task is blocked on, or -1
    void* local[kport::kLocalSlotCount] = {};

    // What an event-group waiter waits for, and the bits that released it.
    uint32_t wait_bits = 0;
    bool wait_all = false;
    bool wait_clear = false;
    uint32_t event_result = 0;

    struct Mutex* held_mutexes = nullptr;  // singly linked through Mutex::next_held
    Task** stream_wait_slot = nullptr;     // a stream buffer's waiting reader/writer slot
    HostThread* host = nullptr;
    uint64_t run_time_ns = 0;
    uint64_t switched_in_ns = 0;
    void* firmware_stack = nullptr;
    uint32_t firmware_stack_words = 0;
    bool stack_use_reported = false;
};

// Tasks waiting on an object, highest priority first, first come first served among equals.
struct WaitList {
    tamo::IntrusiveList<Task, &Task::event_link> tasks;
    Task* highest() const { return tasks.front(); }
};

struct Mutex;

// Reports on standard error, once per task, a task whose host stack use, scaled to the device,
// exceeds its firmware stack (a task that would overflow on the board).
void check_stack_use(Task* t);

// Fatal misuse: "<call>: <problem> (task <name>)".
[[noreturn]] void fail(const char* call, const char* problem);

// Every public call starts with one of these. They check who calls (a task of the running
// scheduler, an interrupt handler, or anyone before the scheduler starts) and, at task level,
// form a preemption point where pending interrupts run and time slices end.
void enter_task_call(const char* call);  // task-level call; fatal in an interrupt
void enter_isr_call(const char* call);   // call allowed in interrupts as well

Task* current();
uint64_t now_tick();
bool scheduler_running();

// Blocks the running task until it is woken by `wake` or `timeout` ticks pass. `list` (may be
// null) is the wait list to join. Returns true when woken by an event.
bool block_current(const char* call, WaitList* list, kport::Tick timeout);
// Same with an absolute deadline in ticks (kNoDeadline: none).
bool block_current_until(const char* call, WaitList* list, uint64_t deadline);
// Makes a blocked task ready again (an event), leaving its wait list and the delayed list. Returns
// true when it outranks the running task (a switch is due).
bool wake(Task* task);
// Wakes the highest-priority waiter of `list`; returns it or null.
Task* wake_highest(WaitList& list);
// After waking tasks: switches at once when a higher-priority task is ready and switching is
// allowed; otherwise remembers that a switch is due (end of interrupt, critical section or
// suspend).
void preempt_if_needed();
// Effective priority changes (priority inheritance and task_set_priority).
void set_effective_priority(Task* task, unsigned priority);
// Re-derives a task's priority from its base and the waiters of the mutexes it holds.
void refresh_inherited_priority(Task* task);

// Forgets a task that is going away from every object it waits on or holds (end of a run).
void detach_from_objects(Task* task);

// Deadline helper: absolute tick for a relative timeout.
uint64_t deadline_after(kport::Tick timeout);
// Remaining ticks to `deadline`, or 0 when it has passed.
kport::Tick remaining_until(uint64_t deadline);

const kport::Hooks& hooks();

// Ends the scheduler run from the CPU owner's thread, which then leaves for good.
[[noreturn]] void end_run_from_cpu();

// Timer task start-up, run by start_scheduler() once the idle task exists.
void start_timer_task();
void reset_timers();

Task* task_from_handle(kport::TaskHandle handle, const char* call);

struct Mutex {
    WaitList* waiters = nullptr;  // the tasks waiting to take it
    Task* holder = nullptr;
    uint32_t recursion = 0;
    Mutex* next_held = nullptr;
};

}  // namespace hostkernel::detail
