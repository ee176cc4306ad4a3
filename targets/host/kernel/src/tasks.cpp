// Tasks of the simulated CPU: creation on host threads with painted stacks, deletion, suspension,
// priorities, local slots, notifications and the run-time snapshot.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "scheduler_state.h"

namespace hostkernel::detail {
namespace {

// Every task thread of the program runs on one host core, the one that created the first: the
// device has a single core and only one task thread runs at a time, so a task switch becomes a
// switch on that core instead of a wake-up across cores (about five times faster on a 2-core
// machine). Host threads started outside the tasks (board models, the board view) stay free to use
// every core; threads a task starts inherit its core, as they would share the device's.
void keep_on_the_simulated_cpu(pthread_attr_t& attr) {
    // Initialised once, on the first call, so every later task thread is pinned to the core of
    // whichever thread created the first task. When sched_getcpu fails it gives -1, and no
    // affinity is set at all.
    static const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&attr, sizeof(one), &one);
}

// Fills the stack from one page above its low end up to 1024 bytes below this function's frame,
// which keeps the loop clear of its own live frame. The painted top is published with release so
// that host_stack_use, which loads it with acquire, sees the paint.
__attribute__((no_sanitize("address"))) void paint_stack(HostThread* h) {
    auto* low = reinterpret_cast<volatile unsigned char*>(h->stack_low + kStackGuardSkip);
    auto* high = static_cast<unsigned char*>(__builtin_frame_address(0)) - 1024;
    for (volatile unsigned char* p = low; p < high; ++p)
        *p = kStackPaint;
    h->stack_painted_top.store(reinterpret_cast<uintptr_t>(high), std::memory_order_release);
}

// Counts the bytes that still hold the paint, upward from the guard skip, and stops at the first
// byte that lost it, so the result is free bytes, not used ones. With 180,000 painted bytes left
// untouched below the deepest use, it returns 180000. It returns 0 with no thread, or with a stack
// no larger than the skip.
__attribute__((no_sanitize("address"))) size_t stack_high_water(const HostThread* h) {
    if (!h || h->stack_size <= kStackGuardSkip) return 0;
    auto* p = reinterpret_cast<const volatile unsigned char*>(h->stack_low + kStackGuardSkip);
    auto* end = reinterpret_cast<const volatile unsigned char*>(h->stack_low + h->stack_size);
    size_t free_bytes = 0;
    while (p + free_bytes < end && p[free_bytes] == kStackPaint)
        ++free_bytes;
    return free_bytes;
}

// A stack overflow faults on the guard page below the thread's stack; the fault handler then needs
// a stack of its own to print the crash report. Threads that already have one (the sanitizer gives
// its threads one) keep it.
class AlternateSignalStack {
  public:
    // When the thread already has an enabled alternate stack, it keeps that one and owns nothing.
    // Otherwise it installs its own 256 KiB stack, and drops the memory again if sigaltstack
    // refuses it.
    AlternateSignalStack() {
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
        memory_ = std::make_unique<unsigned char[]>(kSize);
        stack_t own{};
        own.ss_sp = memory_.get();
        own.ss_size = kSize;
        if (sigaltstack(&own, nullptr) != 0) memory_.reset();
    }
    // Only a stack this object installed is disabled. The body runs before memory_ is destroyed,
    // so the alternate stack never points at freed memory.
    ~AlternateSignalStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    // Copying would leave two owners of one installed stack, each disabling it and freeing its
    // memory.
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    static constexpr size_t kSize = 256 * 1024;  // the report formats and logs on it
    std::unique_ptr<unsigned char[]> memory_;
};

}  // namespace

void* thread_main(void* argument) {
    HostThread* const self = static_cast<HostThread*>(argument);
    // Set first, so calling_thread_owns_cpu answers correctly on this thread from the start.
    tls_host = self;
    std::unique_ptr<AlternateSignalStack> signal_stack;
    {
        hostkernel::HostCodeScope host_memory;
        signal_stack = std::make_unique<AlternateSignalStack>();
    }
    pthread_attr_t attr;
    // Reads the stack the host actually gave the thread, which may differ from the size that was
    // asked for. It paints that stack before the thread first waits for the CPU, so every byte the
    // task later uses loses its paint. If the query fails, nothing is painted.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        self->stack_low = reinterpret_cast<uintptr_t>(addr);
        self->stack_size = size;
        paint_stack(self);
    }
    // A false return from wait_for_cpu means the thread is to leave without ever running its task.
    // A nonzero return from setjmp is a jump back to exit_point, which likewise skips the entry
    // and falls through to the cleanup.
    if (wait_for_cpu(self) && setjmp(self->exit_point) == 0) {
        self->exit_point_set = true;
        self->entry(self->argument);
        // A task entry must never return; returning is reported as a failure.
        fail("task", "task function returned");
    }
    tls_host = nullptr;
    {
        hostkernel::HostCodeScope host_memory;
        signal_stack.reset();
    }
    // Stored last, after the signal stack is released, so anyone who sees exited finds a thread
    // with nothing left to do but return.
    self->exited.store(true);
    return nullptr;
}

// Bytes of host stack the task itself has used: from where painting began down to the lowest
// byte that lost its paint.
static size_t host_stack_use(const HostThread* h) {
    // A painted top of 0 means the stack was never painted, so no use is reported. Example:
    // painting began 250,000 bytes above stack_low and 180,000 bytes are still painted above the
    // 4096-byte skip. The lowest used byte is then at 184,096, which gives a use of 65,904 bytes.
    const uintptr_t top = h ? h->stack_painted_top.load(std::memory_order_acquire) : 0;
    if (top == 0) return 0;
    const uintptr_t lowest = h->stack_low + kStackGuardSkip + stack_high_water(h);
    return top > lowest ? top - lowest : 0;
}

// Reports each task at most once, and skips tasks that gave no firmware stack. Example: 20,000
// bytes of host use divided by 4 is 5,000, which is more than a 1024-word firmware stack of 4,096
// bytes, so the task is reported.
void check_stack_use(Task* t) {
    // The idle task runs the host's clock work, which the device has no counterpart for.
    if (!t || t == k.idle || t->stack_use_reported || t->firmware_stack_words == 0) return;
    const size_t host_use = host_stack_use(t->host);
    const size_t device_estimate = host_use / kHostStackUseFactor;
    const size_t firmware_stack = size_t{t->firmware_stack_words} * 4;
    if (device_estimate <= firmware_stack) return;
    t->stack_use_reported = true;
    std::fprintf(stderr,
                 "kernel: task \"%s\" used %zu bytes of host stack, about %zu on the device, more "
                 "than its firmware stack of %zu bytes\n",
                 t->name, host_use, device_estimate, firmware_stack);
}

}  // namespace hostkernel::detail

namespace kport {

using namespace hostkernel::detail;

// ---------------------------------------------------------------------------------------------
// Tasks.

TaskHandle task_create_static(TaskBlock* block, TaskEntry entry, const char* name,
                              uint32_t stack_words, void* argument, unsigned priority,
                              void* stack) {
    enter_task_call("task_create_static");
    if (!block || !entry) fail("task_create_static", "null block or entry");
    if (priority >= kPriorityCount) fail("task_create_static", "priority out of range");
    // Reaps the threads of deleted tasks that have already left before a new thread is added.
    join_graveyard(false);

    // The Task is built in the caller's block; the static_asserts in the header make sure it fits.
    // The magic is what task_state later uses to tell a block that held a task.
    Task* t = new (block) Task();
    t->magic = kTaskMagic;
    // Truncates the name to the buffer and turns a null name into an empty one.
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    t->base_priority = t->priority = priority;
    t->number = k.next_number++;
    t->firmware_stack = stack;
    t->firmware_stack_words = stack_words;

    hostkernel::HostCodeScope host_memory;
    auto* h = new HostThread();
    h->task = t;
    h->entry = entry;
    h->argument = argument;
    t->host = h;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Example: 256 words is 1024 bytes, times 8 is 8,192, so the 256 KiB minimum wins. 16,384
    // words gives 524,288 bytes, which is above the minimum.
    const size_t wanted = std::max(kHostStackMinimum, size_t{stack_words} * 4 * kHostStackFactor);
    pthread_attr_setstacksize(&attr, wanted);
    keep_on_the_simulated_cpu(attr);
    // The new thread starts at once, paints its stack and then parks in wait_for_cpu until the
    // scheduler hands it the CPU.
    const int rc = pthread_create(&h->thread, &attr, thread_main, h);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail("task_create_static", "the host cannot create another thread");

    k.all.push_back(t);
    make_ready(t);
    // k.started is tested first because k.current is only dereferenced once the scheduler runs.
    if (k.started && t->priority > k.current->priority) k.yield_pending = true;
    preempt_if_needed();
    return block;
}

void task_delete(TaskHandle handle) {
    enter_task_call("task_delete");
    // A null handle means the calling task, and there is none before the scheduler starts.
    if (!handle && !k.started) fail("task_delete", "no calling task before the scheduler runs");
    Task* t = handle ? task_from_handle(handle, "task_delete") : k.current;
    // The magic is kept after deletion, so a second delete reaches this state check instead of
    // failing as an unknown handle.
    if (t->state == TaskState::Deleted) fail("task_delete", "task deleted twice");
    if (t == k.idle) fail("task_delete", "the idle task cannot be deleted");
    if (k.ready[t->priority].contains(t)) k.ready[t->priority].remove(t);
    if (k.delayed.contains(t)) k.delayed.remove(t);
    detach_from_objects(t);
    // Checked while t->host still points at the thread; once it is cleared, the task's stack use
    // reads as 0.
    check_stack_use(t);
    k.all.remove(t);
    t->state = TaskState::Deleted;
    HostThread* h = t->host;
    t->host = nullptr;
    {
        std::lock_guard lock(k.inbox_mutex);
        // Cleared under the inbox mutex, the lock that guards what other host threads may read.
        h->task = nullptr;
    }
    // Marks the thread to leave instead of running its task when it next wakes.
    h->killed.store(true);
    {
        hostkernel::HostCodeScope host_memory;
        k.graveyard.push_back(h);
    }
    // On a self-delete, the CPU goes to the best ready task without parking this thread, which
    // never runs task code again, and leave_thread does not return.
    if (t == k.current) {
        if (!can_switch()) fail("task_delete", "self-delete inside a critical section");
        k.current = nullptr;
        h->on_cpu.store(false, std::memory_order_relaxed);
        hand_cpu_to(highest_ready(), false);
        leave_thread(h);
    }
    h->run.release();     // the thread wakes where it parked and leaves
    preempt_if_needed();  // a waiter of a mutex it held may outrank the caller
}

void task_suspend(TaskHandle handle) {
    enter_task_call("task_suspend");
    Task* t = handle ? task_from_handle(handle, "task_suspend") : k.current;
    if (t->state == TaskState::Deleted) fail("task_suspend", "deleted task");
    if (t == k.idle) fail("task_suspend", "the idle task cannot be suspended");
    // Suspending an already suspended task does nothing.
    if (t->state == TaskState::Suspended) return;
    if (k.ready[t->priority].contains(t)) k.ready[t->priority].remove(t);
    if (k.delayed.contains(t)) k.delayed.remove(t);
    // Takes the task off the wait list of the object it blocked on, so a later event on that
    // object cannot wake it.
    if (t->waiting_on) {
        t->waiting_on->tasks.remove(t);
        t->waiting_on = nullptr;
    }
    // Taken before the state changes, because the switch below depends on whether the caller
    // suspended itself.
    const bool self = t == k.current;
    t->state = TaskState::Suspended;
    if (self) {
        if (!can_switch()) fail("task_suspend", "self-suspend inside a critical section");
        switch_to(highest_ready());
    }
}

void task_resume(TaskHandle handle) {
    enter_task_call("task_resume");
    Task* t = task_from_handle(handle, "task_resume");
    // Resuming a task that is not suspended, whether ready, blocked or running, has no effect.
    if (t->state != TaskState::Suspended) return;
    // Cleared so that a task suspended while blocked is not taken as woken by its event.
    t->woken_by_event = false;
    make_ready(t);
    preempt_if_needed();
}

TaskHandle current_task() {
    // A host thread that is not the CPU (a board model) runs on behalf of no task.
    if (k.started && !calling_thread_owns_cpu()) return nullptr;
    return reinterpret_cast<TaskHandle>(k.current);
}

const char* task_name(TaskHandle handle) {
    return task_from_handle(handle, "task_name")->name;
}

// Unlike the other calls, it does not go through task_from_handle. A block that never held a task
// gives Invalid, and a deleted task still reports Deleted because its magic stays.
TaskState task_state(TaskHandle handle) {
    if (!handle) fail("task_state", "null task");
    Task* t = reinterpret_cast<Task*>(handle);
    if (t->magic != kTaskMagic) return TaskState::Invalid;  // never held a task
    return t == k.current && t->state == TaskState::Running ? TaskState::Running : t->state;
}

// Returns the effective priority, which refresh_inherited_priority may keep above base_priority.
unsigned task_priority(TaskHandle handle) {
    enter_isr_call("task_priority");
    return (handle ? task_from_handle(handle, "task_priority") : k.current)->priority;
}

void task_set_priority(TaskHandle handle, unsigned priority) {
    enter_task_call("task_set_priority");
    if (priority >= kPriorityCount) fail("task_set_priority", "priority out of range");
    Task* t = handle ? task_from_handle(handle, "task_set_priority") : k.current;
    t->base_priority = priority;
    // Example: the current task at 3 lowers itself to 1 while a task at 2 is ready. highest_ready
    // then outranks it, and a yield is set pending.
    refresh_inherited_priority(t);
    if (k.started) {
        Task* next = highest_ready();
        if (next && next->priority > k.current->priority) k.yield_pending = true;
        preempt_if_needed();
    }
}

void task_delay(Tick ticks) {
    enter_task_call("task_delay");
    // Zero ticks means a yield, not a block.
    if (ticks == 0) {
        yield();
        return;
    }
    block_current("task_delay", nullptr, ticks);
}

void* task_local_get(TaskHandle handle, unsigned index) {
    if (index >= kLocalSlotCount) fail("task_local_get", "slot out of range");
    Task* t = handle ? task_from_handle(handle, "task_local_get") : k.current;
    // Before the scheduler starts, k.current may be null, and a null handle then has no task to
    // refer to.
    if (!t) fail("task_local_get", "no calling task");
    return t->local[index];
}

void task_local_set(TaskHandle handle, unsigned index, void* value) {
    if (index >= kLocalSlotCount) fail("task_local_set", "slot out of range");
    Task* t = handle ? task_from_handle(handle, "task_local_set") : k.current;
    if (!t) fail("task_local_set", "no calling task");
    t->local[index] = value;
}

size_t task_stack_high_water(TaskHandle handle) {
    Task* t = handle ? task_from_handle(handle, "task_stack_high_water") : k.current;
    // Gives free bytes of the host stack, not a device figure; stack_figures_are_host below
    // returns true to say so.
    return t ? stack_high_water(t->host) : 0;
}

bool stack_figures_are_host() {
    return true;
}

// ---------------------------------------------------------------------------------------------
// Notifications.

namespace {

bool notify_task(const char* call, TaskHandle handle, unsigned index, uint32_t value,
                 NotifyAction action, uint32_t* previous, bool* outranks) {
    if (index >= kNotifySlotCount) fail(call, "notification slot out of range");
    Task* t = task_from_handle(handle, call);
    if (t->state == TaskState::Deleted) fail(call, "deleted task");
    // The previous value is read before the action changes it.
    if (previous) *previous = t->notify_value[index];
    const NotifyState before = t->notify_state[index];
    switch (action) {
        case NotifyAction::None:
            break;
        case NotifyAction::SetBits:
            // Example: a pending value of 0x01 with SetBits 0x04 becomes 0x05. Increment ignores
            // value entirely.
            t->notify_value[index] |= value;
            break;
        case NotifyAction::Increment:
            ++t->notify_value[index];
            break;
        case NotifyAction::Overwrite:
            t->notify_value[index] = value;
            break;
        case NotifyAction::NoOverwrite:
            // NoOverwrite on a pending slot leaves both the value and the state as they were, and
            // reports failure.
            if (before == NotifyState::Pending) return false;
            t->notify_value[index] = value;
            break;
    }
    t->notify_state[index] = NotifyState::Pending;
    bool woke_higher = false;
    // Only a task blocked on this very slot is woken. A wait with a zero timeout never sets
    // notify_wait_index, so it stays Waiting without a wake-up.
    if (before == NotifyState::Waiting && t->notify_wait_index == static_cast<int>(index)) {
        woke_higher = wake(t);
    }
    if (outranks) *outranks = woke_higher;
    return true;
}

}  // namespace

bool task_notify(TaskHandle task, unsigned index, uint32_t value, NotifyAction action,
                 uint32_t* previous) {
    enter_task_call("task_notify");
    const bool ok = notify_task("task_notify", task, index, value, action, previous, nullptr);
    preempt_if_needed();
    return ok;
}

bool task_notify_from_isr(TaskHandle task, unsigned index, uint32_t value, NotifyAction action,
                          uint32_t* previous, bool* higher_priority_woken) {
    enter_isr_call("task_notify_from_isr");
    bool outranks = false;
    const bool ok =
        notify_task("task_notify_from_isr", task, index, value, action, previous, &outranks);
    // The flag is only ever set, never cleared, so one flag can collect the results of several
    // calls.
    if (higher_priority_woken && outranks) *higher_priority_woken = true;
    // Called outside an interrupt handler, the switch happens at once. Inside one, it is left to
    // whoever handles higher_priority_woken.
    if (!k.in_isr) preempt_if_needed();
    return ok;
}

bool task_notify_wait(unsigned index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                      uint32_t* value, Tick timeout) {
    enter_task_call("task_notify_wait");
    if (index >= kNotifySlotCount) fail("task_notify_wait", "notification slot out of range");
    Task* t = k.current;
    // A notification that is already pending returns at once, and clear_on_entry is not applied.
    if (t->notify_state[index] != NotifyState::Pending) {
        t->notify_value[index] &= ~clear_on_entry;
        t->notify_state[index] = NotifyState::Waiting;
        if (timeout > 0) {
            t->notify_wait_index = static_cast<int>(index);
            block_current("task_notify_wait", nullptr, timeout);
            t->notify_wait_index = -1;
        }
    }
    // Read before clear_on_exit, so the caller sees the bits that are about to be cleared. After a
    // timeout the state is still Waiting, and the call returns false.
    if (value) *value = t->notify_value[index];
    const bool notified = t->notify_state[index] == NotifyState::Pending;
    if (notified) t->notify_value[index] &= ~clear_on_exit;
    t->notify_state[index] = NotifyState::Idle;
    return notified;
}

uint32_t task_notify_take(unsigned index, bool clear_on_exit, Tick timeout) {
    enter_task_call("task_notify_take");
    if (index >= kNotifySlotCount) fail("task_notify_take", "notification slot out of range");
    Task* t = k.current;
    // Waits only when the count is zero; a notification made pending with a value of 0 does not
    // satisfy it. Example: a count of 3 returns 3 and leaves 2, or leaves 0 when clear_on_exit is
    // true.
    if (t->notify_value[index] == 0) {
        t->notify_state[index] = NotifyState::Waiting;
        if (timeout > 0) {
            t->notify_wait_index = static_cast<int>(index);
            block_current("task_notify_take", nullptr, timeout);
            t->notify_wait_index = -1;
        }
    }
    const uint32_t value = t->notify_value[index];
    if (value != 0) t->notify_value[index] = clear_on_exit ? 0 : value - 1;
    t->notify_state[index] = NotifyState::Idle;
    return value;
}

bool task_notify_state_clear(TaskHandle handle, unsigned index) {
    enter_isr_call("task_notify_state_clear");
    if (index >= kNotifySlotCount)
        fail("task_notify_state_clear", "notification slot out of range");
    Task* t = handle ? task_from_handle(handle, "task_notify_state_clear") : k.current;
    // Only the pending state is cleared; the value is left untouched.
    const bool was_pending = t->notify_state[index] == NotifyState::Pending;
    if (was_pending) t->notify_state[index] = NotifyState::Idle;
    return was_pending;
}

uint32_t task_notify_value_clear(TaskHandle handle, unsigned index, uint32_t bits) {
    enter_isr_call("task_notify_value_clear");
    if (index >= kNotifySlotCount)
        fail("task_notify_value_clear", "notification slot out of range");
    Task* t = handle ? task_from_handle(handle, "task_notify_value_clear") : k.current;
    // Example: an old value of 0x0F with bits 0x03 leaves 0x0C and returns 0x0F.
    const uint32_t old = t->notify_value[index];
    t->notify_value[index] &= ~bits;
    return old;
}

// ---------------------------------------------------------------------------------------------
// Run-time statistics.

size_t task_count() {
    return k.all.size();
}

size_t task_snapshot(TaskStatus* out, size_t capacity, uint32_t* total_run_time) {
    // All or nothing: when the buffer is too small, nothing is written and 0 is returned.
    if (capacity < k.all.size()) return 0;
    const uint64_t now = host_now_ns();
    size_t n = 0;
    for (Task* t = k.all.front(); t; t = k.all.next(t)) {
        uint64_t run_ns = t->run_time_ns;
        // Adds the running task's current slice, which is not yet counted in run_time_ns; a
        // switched_in_ns of 0 means no slice has begun.
        if (t == k.current && t->switched_in_ns) run_ns += now - t->switched_in_ns;
        TaskStatus& s = out[n++];
        s.handle = reinterpret_cast<TaskHandle>(t);
        s.name = t->name;
        s.number = t->number;
        s.state = t == k.current ? TaskState::Running : t->state;
        s.current_priority = t->priority;
        s.base_priority = t->base_priority;
        // Microseconds truncated to 32 bits, so the figure wraps after about 71.6 minutes.
        s.run_time = static_cast<uint32_t>(run_ns / 1000u);
        s.stack_base = t->host ? t->host->stack_low : 0;
        s.stack_size = t->host ? t->host->stack_size : 0;
        s.stack_high_water = stack_high_water(t->host);
        s.firmware_stack_size = size_t{t->firmware_stack_words} * 4;
        // Each snapshot also checks stack use, so periodic statistics report tasks whose use
        // outgrows their device stack.
        check_stack_use(t);
    }
    if (total_run_time) {
        *total_run_time = k.started ? static_cast<uint32_t>((now - k.start_ns) / 1000u) : 0;
    }
    return n;
}

uint32_t isr_run_time() {
    // Total time spent in interrupt handlers, in microseconds, truncated to 32 bits.
    return static_cast<uint32_t>(k.isr_time_ns / 1000u);
}

}  // namespace kport
