// The scheduler of the simulated CPU: tasks on host threads, one running at a time, strict
// priorities, ticks from the virtual or the real clock, simulated interrupts and host calls.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "scheduler_state.h"

namespace hostkernel::detail {

Kernel k;
thread_local HostThread* tls_host = nullptr;

// ---------------------------------------------------------------------------------------------
// Clocks.

uint64_t host_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t real_tick() {
    return (host_now_ns() - k.start_ns) / 1000000u;
}

bool interrupts_masked_on_cpu() {
    return k.critical_nesting != 0 || k.isr_mask != 0 || k.interrupts_disabled;
}

bool can_switch() {
    return k.started && !k.in_isr && k.suspend_nesting == 0 && !interrupts_masked_on_cpu();
}

// Moves the tick forward, making every task whose timeout has come ready.
void advance_time_to(uint64_t tick) {
    if (tick <= k.tick) return;
    k.tick = tick;
    if (k.config.clock == Clock::Virtual) k.virtual_us = std::max(k.virtual_us, tick * 1000u);
    while (Task* t = k.delayed.front()) {
        if (t->wake_tick > k.tick) break;
        k.delayed.remove(t);
        if (t->waiting_on) {
            t->waiting_on->tasks.remove(t);
            t->waiting_on = nullptr;
        }
        t->woken_by_event = false;
        t->state = kport::TaskState::Ready;
        k.ready[t->priority].push_back(t);
        if (k.current && t->priority > k.current->priority) k.yield_pending = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Host threads of tasks.

[[noreturn]] void leave_thread(HostThread* self) {
    std::longjmp(self->exit_point, 1);
}

bool wait_for_cpu(HostThread* self) {
    for (;;) {
        self->run.acquire();
        if (self->killed.load()) return false;
        if (self->task != k.idle) return true;
        std::lock_guard lock(k.inbox_mutex);
        if (!k.idle_release_stale) {
            k.idle_state = IdleState::Active;
            return true;
        }
        // The CPU this release handed over was taken back before this thread woke.
        k.idle_release_stale = false;
    }
}

void park(HostThread* self) {
    if (!wait_for_cpu(self)) leave_thread(self);
}

void join_graveyard(bool wait_for_all) {
    HostCodeScope host_memory;
    auto keep = std::remove_if(k.graveyard.begin(), k.graveyard.end(), [&](HostThread* h) {
        if (!wait_for_all && !h->exited.load()) return false;
        pthread_join(h->thread, nullptr);
        delete h;
        return true;
    });
    k.graveyard.erase(keep, k.graveyard.end());
}

// ---------------------------------------------------------------------------------------------
// Switching.

void note_cpu_holder(const Task* t) {
    std::lock_guard lock(k.watch_mutex);
    std::memcpy(k.watch_name, t->name, sizeof(k.watch_name));
    k.watch_since_ns.store(t == k.idle ? 0 : host_now_ns());
    k.watch_reported.store(false);
}

Task* highest_ready() {
    for (int p = kport::kPriorityCount - 1; p >= 0; --p) {
        if (Task* t = k.ready[p].front()) return t;
    }
    return nullptr;
}

void account_run_time(Task* t, uint64_t now) {
    if (t && t->switched_in_ns) t->run_time_ns += now - t->switched_in_ns;
}

// Makes `next` the running task. The caller's host thread parks unless `park_caller` is false
// (the caller is leaving for good, or goes on in a host call without the CPU).
// The CPU's bookkeeping of a switch from the running task to `next`; returns the task left.
Task* make_current(Task* next) {
    Task* prev = k.current;
    const uint64_t now = host_now_ns();
    account_run_time(prev, now);
    if (prev && prev->state == kport::TaskState::Running) prev->state = kport::TaskState::Ready;
    k.current = next;
    next->state = kport::TaskState::Running;
    next->switched_in_ns = now;
    k.slice_tick = k.tick;
    note_cpu_holder(next);
    if (prev && prev->host) prev->host->on_cpu.store(false, std::memory_order_relaxed);
    next->host->on_cpu.store(true, std::memory_order_relaxed);
    return prev;
}

void hand_cpu_to(Task* next, bool park_caller) {
    Task* prev = make_current(next);
    HostThread* self = prev ? prev->host : nullptr;
    if (next == k.idle) {
        // Until its thread wakes, the idle task holds the CPU without touching it, so a host
        // call that finishes meanwhile may take it back (see run_blocking_host_call).
        {
            std::lock_guard lock(k.inbox_mutex);
            k.idle_state = IdleState::Handed;
            if (k.idle_release_stale) {
                k.idle_release_stale = false;  // the release still waiting hands over this CPU
            } else {
                next->host->run.release();
            }
        }
        // The idle thread may still wait in idle_sleep() from before a host call took the CPU
        // back without waking it: it leaves that wait now and parks for this hand-over.
        k.inbox_cv.notify_all();
    } else {
        next->host->run.release();
    }
    if (park_caller && self) park(self);
}

void switch_to(Task* next) {
    if (next == k.current) return;
    hand_cpu_to(next, true);
}

void make_ready(Task* t) {
    t->state = kport::TaskState::Ready;
    k.ready[t->priority].push_back(t);
}

void run_irq(unsigned line) {
    IrqLine irq;
    {
        std::lock_guard lock(k.inbox_mutex);
        irq = k.irqs[line];
    }
    if (!irq.handler) return;  // detached while pending: nothing to run
    const bool was_in_isr = k.in_isr;
    const int was_active = k.active_irq;
    const uint64_t t0 = host_now_ns();
    k.in_isr = true;
    k.active_irq = static_cast<int>(line);
    irq.handler(irq.context);
    k.in_isr = was_in_isr;
    k.active_irq = was_active;
    k.isr_time_ns += host_now_ns() - t0;
}

// Runs pending interrupt handlers and takes back tasks whose host calls finished.
void service_inbox() {
    for (;;) {
        std::bitset<kIrqLineCount> irqs;
        std::vector<HostThread*> finished;
        bool stop = false;
        {
            std::lock_guard lock(k.inbox_mutex);
            stop = k.stop_requested;
            // Ending the run never returns here, so nothing is taken into this frame then: the
            // end of the run clears what is still queued.
            if (!stop) {
                irqs = k.pending_irqs;
                k.pending_irqs.reset();
                finished.swap(k.finished_host_calls);
                k.inbox_pending.store(false);
            }
        }
        if (stop) end_run_from_cpu();
        if (irqs.none() && finished.empty()) return;
        for (HostThread* h : finished) {
            Task* t = h->task;  // null when the task was deleted meanwhile
            if (!t) continue;
            t->in_host_call = false;
            make_ready(t);
            if (t->priority > k.current->priority) k.yield_pending = true;
        }
        for (unsigned line = 0; line < kIrqLineCount; ++line) {
            if (irqs.test(line)) run_irq(line);
        }
    }
}

// Kernel time in microseconds on the clock the kernel runs on; `now_ns` is the host clock.
uint64_t kernel_us(uint64_t now_ns) {
    if (k.config.clock == Clock::Virtual) return k.virtual_us;
    return k.started ? (now_ns - k.start_ns) / 1000u : 0;
}

void raise_due_irqs(uint64_t now_us) {
    if (now_us < k.next_irq_due_us.load()) return;
    std::lock_guard lock(k.inbox_mutex);
    raise_due_irqs_locked(now_us);
}

// Where a task-level call lets the world in: time, interrupts, time slices, preemption. With the
// scheduler suspended, interrupts still run; only the task switches wait for resume_all().
void preemption_point() {
    if (!k.started || k.in_isr || interrupts_masked_on_cpu()) return;
    const uint64_t now = host_now_ns();  // one clock read per kernel call
    if (k.config.clock == Clock::Real) {
        advance_time_to((now - k.start_ns) / 1000000u);
    } else if (k.current != k.idle) {
        k.virtual_us += kKernelCallCostUs;
        advance_time_to(k.virtual_us / 1000u);
    }
    raise_due_irqs(kernel_us(now));
    k.watch_since_ns.store(k.current == k.idle ? 0 : now);
    if (k.inbox_pending.load()) service_inbox();
    if (k.suspend_nesting != 0) return;
    Task* self = k.current;
    if (k.tick != k.slice_tick && k.ready[self->priority].size() > 1 &&
        self->state == kport::TaskState::Running) {
        k.slice_tick = k.tick;
        k.ready[self->priority].remove(self);
        k.ready[self->priority].push_back(self);
        k.yield_pending = true;
    }
    preempt_if_needed();
}

void check_caller(const char* call) {
    if (!k.started) return;
    if (!calling_thread_owns_cpu()) {
        fail(call, "kernel called from a host thread that is not the running task");
    }
}

// ---------------------------------------------------------------------------------------------
// Idle task and watchdog.

// The idle task sleeps until work arrives, `more_work()` holds or `wake_ns` (0: no limit). While
// it sleeps it touches nothing of the CPU's state, so a host call that finishes meanwhile takes
// the CPU over at once (see run_blocking_host_call) instead of waking the idle task to hand it
// back; the idle task then parks until the CPU is handed to it again.
template <typename MoreWork>
void idle_sleep(std::unique_lock<std::mutex>& lock, uint64_t wake_ns, MoreWork more_work) {
    auto over = [&] {
        return k.inbox_pending.load() || more_work() || k.idle_state != IdleState::Sleeping;
    };
    k.idle_state = IdleState::Sleeping;
    if (wake_ns == 0) {
        k.inbox_cv.wait(lock, over);
    } else {
        const uint64_t now = host_now_ns();
        if (wake_ns > now) k.inbox_cv.wait_for(lock, std::chrono::nanoseconds(wake_ns - now), over);
    }
    if (k.idle_state == IdleState::Sleeping) {
        k.idle_state = IdleState::Active;
        return;
    }
    lock.unlock();
    park(tls_host);
}

bool host_calls_active() {
    return k.host_calls_active.load() != 0 || k.host_work_active.load() != 0;
}

// Virtual clock with no task ready: moves time to the next timed interrupt line or timeout, which
// is what comes next. False (the lock still held) when there is neither, or a host call may still
// bring work first.
bool jump_to_next_deadline(std::unique_lock<std::mutex>& lock) {
    if (host_calls_active()) return false;
    Task* next = k.delayed.front();
    const uint64_t irq_due_us = earliest_irq_due_locked();
    // A timed interrupt line that comes before the next timeout moves time only to itself.
    if (irq_due_us != kNoDeadline && (!next || irq_due_us < next->wake_tick * 1000u)) {
        k.virtual_us = std::max(k.virtual_us, irq_due_us);
        raise_due_irqs_locked(k.virtual_us);
        lock.unlock();
        advance_time_to(k.virtual_us / 1000u);
        return true;
    }
    if (!next) return false;
    lock.unlock();
    advance_time_to(next->wake_tick);
    return true;
}

// The task to run after the running one blocked. In virtual time, when only the idle task is
// ready, the blocking thread makes the idle task's time jump itself (and runs the interrupts it
// raised): a task whose own timeout comes first, as the timer task's does, then goes on without
// two host thread switches.
Task* next_after_block() {
    Task* next = highest_ready();
    while (next == k.idle && k.config.clock == Clock::Virtual) {
        {
            std::unique_lock lock(k.inbox_mutex);
            if (k.inbox_pending.load() || !jump_to_next_deadline(lock)) break;
        }
        if (k.inbox_pending.load()) service_inbox();
        next = highest_ready();
    }
    return next;
}

void idle_wait_for_work() {
    std::unique_lock lock(k.inbox_mutex);
    if (k.inbox_pending.load()) return;
    if (k.config.clock == Clock::Virtual) {
        if (jump_to_next_deadline(lock)) return;
        const bool host_calls = host_calls_active();
        if (k.config.fatal_when_stuck && !host_calls && k.irqs_attached == 0) {
            lock.unlock();
            fail("idle", "every task is blocked without a timeout and nothing can wake them");
        }
        idle_sleep(lock, 0, [] { return k.next_irq_due_us.load() != kNoDeadline; });
        return;
    }
    // Real clock: sleep until the next timeout (at most 100 ms, for time slicing and the hog
    // check).
    Task* next = k.delayed.front();
    const uint64_t irq_due_us = earliest_irq_due_locked();
    uint64_t wake_ns = host_now_ns() + 100000000u;
    if (next) wake_ns = std::min(wake_ns, k.start_ns + next->wake_tick * 1000000u);
    if (irq_due_us != kNoDeadline) wake_ns = std::min(wake_ns, k.start_ns + irq_due_us * 1000u);
    idle_sleep(lock, wake_ns, [irq_due_us] { return k.next_irq_due_us.load() < irq_due_us; });
}

void idle_main(void*) {
    for (;;) {
        preemption_point();
        idle_wait_for_work();
        if (k.config.clock == Clock::Real) advance_time_to(real_tick());
        raise_due_irqs(kernel_us(host_now_ns()));
    }
}

void watchdog_main() {
    std::unique_lock lock(k.watch_mutex);
    while (!k.watch_stop) {
        k.watch_cv.wait_for(lock, std::chrono::milliseconds(200));
        const uint64_t since = k.watch_since_ns.load();
        if (since == 0 || k.watch_reported.load()) continue;
        const uint64_t held_ms = (host_now_ns() - since) / 1000000u;
        if (held_ms >= k.config.hog_report_ms) {
            std::fprintf(stderr,
                         "kernel: task \"%s\" has held the CPU for %llu ms without a kernel call\n",
                         k.watch_name, static_cast<unsigned long long>(held_ms));
            k.watch_reported.store(true);
        }
    }
}

kport::TaskBlock g_idle_block;

void default_idle_memory(kport::TaskBlock** block, void** stack, uint32_t* words) {
    *block = &g_idle_block;
    *stack = nullptr;
    *words = kIdleStackWords;
}

// A signal whose handler does nothing and restarts nothing: a blocking host call (a socket poll
// without a timeout) that receives it returns with EINTR.
int host_call_interrupt_signal() {
    static const int signal = [] {
        const int number = SIGRTMIN + 1;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

// Waits until every thread in the graveyard has left, interrupting the host calls that keep them.
// The signal is repeated, as a thread may only be about to enter its call. A host call that
// ignores interruptions is reported and its thread abandoned, so the run still ends.
void interrupt_host_calls() {
    constexpr auto kPause = std::chrono::microseconds(200);
    constexpr int kPatience = 10000;  // two seconds
    HostCodeScope host_memory;
    for (auto it = k.graveyard.begin(); it != k.graveyard.end();) {
        HostThread* h = *it;
        int waited = 0;
        for (; !h->exited.load() && waited < kPatience; ++waited) {
            if (h->in_host_call.load()) pthread_kill(h->thread, host_call_interrupt_signal());
            std::this_thread::sleep_for(kPause);
        }
        if (h->exited.load()) {
            ++it;
            continue;
        }
        std::fprintf(stderr, "kernel: a task thread does not leave its host call; abandoned\n");
        pthread_detach(h->thread);  // `h` stays allocated: the thread may still touch it
        it = k.graveyard.erase(it);
    }
}

void shut_down_all_tasks() {
    std::vector<Task*> tasks;
    for (Task* t = k.all.front(); t; t = k.all.next(t))
        tasks.push_back(t);
    for (Task* t : tasks) {
        HostThread* h = t->host;
        k.all.remove(t);
        t->state = kport::TaskState::Deleted;
        t->host = nullptr;
        if (!h) continue;
        {
            std::lock_guard lock(k.inbox_mutex);
            h->task = nullptr;
        }
        h->killed.store(true);
        h->run.release();
        k.graveyard.push_back(h);
    }
    // An idle thread a host call left asleep in idle_sleep() leaves it, parks and sees its end.
    k.inbox_cv.notify_all();
    interrupt_host_calls();
    join_graveyard(true);
    for (auto& list : k.ready)
        list.clear();
    k.delayed.clear();
    k.all.clear();
}

// -------------------------------------------------------------------------------------------------
// Internal interface.

void fail(const char* call, const char* problem) {
    char message[256];
    const char* task = "none";
    if (k.in_isr) {
        task = "interrupt";
    } else if (tls_host && tls_host->task) {
        task = tls_host->task->name;
    } else if (k.started) {
        task = "foreign host thread";
    }
    std::snprintf(message, sizeof(message), "%s: %s (task %s)", call, problem, task);
    kport::fatal(message);
}

void enter_task_call(const char* call) {
    check_caller(call);
    if (k.in_isr) fail(call, "task-level call in an interrupt");
    preemption_point();
}

void enter_isr_call(const char* call) {
    check_caller(call);
    if (!k.in_isr) preemption_point();
}

void raise_due_irqs_locked(uint64_t now_us) {
    uint64_t earliest = kNoDeadline;
    for (unsigned line = 0; line < kIrqLineCount; ++line) {
        uint64_t& due = k.irq_due_us[line];
        if (due == kNoDeadline) continue;
        if (due <= now_us) {
            due = kNoDeadline;
            k.pending_irqs.set(line);
            k.inbox_pending.store(true);
        } else {
            earliest = std::min(earliest, due);
        }
    }
    k.next_irq_due_us.store(earliest);
}

uint64_t earliest_irq_due_locked() {
    return k.next_irq_due_us.load();
}

void recompute_earliest_irq_locked() {
    uint64_t earliest = kNoDeadline;
    for (uint64_t due : k.irq_due_us)
        earliest = std::min(earliest, due);
    k.next_irq_due_us.store(earliest);
}

void clear_timed_irqs_locked() {
    k.irq_due_us.fill(kNoDeadline);
    k.next_irq_due_us.store(kNoDeadline);
}

Task* current() {
    return k.current;
}
const kport::Hooks& hooks() {
    return k.hooks;
}
uint64_t now_tick() {
    return k.tick;
}
bool scheduler_running() {
    return k.started;
}

uint64_t deadline_after(kport::Tick timeout) {
    return timeout == kport::kWaitForever ? kNoDeadline : k.tick + timeout;
}

kport::Tick remaining_until(uint64_t deadline) {
    if (deadline == kNoDeadline) return kport::kWaitForever;
    return deadline > k.tick ? static_cast<kport::Tick>(deadline - k.tick) : 0;
}

bool block_current(const char* call, WaitList* list, kport::Tick timeout) {
    return block_current_until(call, list, deadline_after(timeout));
}

bool block_current_until(const char* call, WaitList* list, uint64_t deadline) {
    if (!k.started) fail(call, "would block before the scheduler started");
    if (k.in_isr) fail(call, "would block in an interrupt");
    if (k.critical_nesting || k.isr_mask || k.interrupts_disabled) {
        fail(call, "would block inside a critical section");
    }
    if (k.suspend_nesting) fail(call, "would block while the scheduler is suspended");
    Task* t = k.current;
    if (t == k.idle) fail(call, "would block the idle task");
    k.ready[t->priority].remove(t);
    t->state = kport::TaskState::Blocked;
    t->woken_by_event = false;
    if (list) {
        list->tasks.insert_sorted(
            t, [](const Task& a, const Task& b) { return a.priority > b.priority; });
        t->waiting_on = list;
    }
    if (deadline != kNoDeadline) {
        t->wake_tick = deadline;
        k.delayed.insert_sorted(
            t, [](const Task& a, const Task& b) { return a.wake_tick < b.wake_tick; });
    }
    Task* next = next_after_block();
    if (next == t) {
        // Its own timeout came first: it runs on, as after a switch back to it.
        t->state = kport::TaskState::Running;
        k.slice_tick = k.tick;
    } else {
        switch_to(next);
    }
    return t->woken_by_event;
}

bool wake(Task* t) {
    if (t->state != kport::TaskState::Blocked) return false;
    if (t->waiting_on) {
        t->waiting_on->tasks.remove(t);
        t->waiting_on = nullptr;
    }
    if (k.delayed.contains(t)) k.delayed.remove(t);
    t->woken_by_event = true;
    make_ready(t);
    const bool outranks = k.current && t->priority > k.current->priority;
    if (outranks) k.yield_pending = true;
    return outranks;
}

Task* wake_highest(WaitList& list) {
    Task* t = list.highest();
    if (t) wake(t);
    return t;
}

void preempt_if_needed() {
    if (!k.started) return;
    Task* next = highest_ready();
    const bool due = k.yield_pending || (next && next->priority > k.current->priority);
    if (!due) return;
    if (!can_switch()) {
        k.yield_pending = true;
        return;
    }
    k.yield_pending = false;
    // The running task heads its ready list unless a time slice or yield moved it back.
    if (next && next != k.current && next->priority >= k.current->priority) switch_to(next);
}

void set_effective_priority(Task* t, unsigned priority) {
    if (t->priority == priority) return;
    if (t->state == kport::TaskState::Ready || t->state == kport::TaskState::Running) {
        k.ready[t->priority].remove(t);
        t->priority = priority;
        if (t->state == kport::TaskState::Running) {
            k.ready[priority].push_front(t);
        } else {
            k.ready[priority].push_back(t);
        }
    } else if (t->waiting_on) {
        WaitList* list = t->waiting_on;
        list->tasks.remove(t);
        t->priority = priority;
        list->tasks.insert_sorted(
            t, [](const Task& a, const Task& b) { return a.priority > b.priority; });
    } else {
        t->priority = priority;
    }
}

Task* task_from_handle(kport::TaskHandle handle, const char* call) {
    if (!handle) fail(call, "null task");
    Task* t = reinterpret_cast<Task*>(handle);
    if (t->magic != kTaskMagic) fail(call, "not a task");
    return t;
}

}  // namespace hostkernel::detail

// =================================================================================================
// Port interface.

namespace kport {

using namespace hostkernel::detail;

void set_hooks(const Hooks& hooks) {
    k.hooks = hooks;
}

void fatal(const char* message) {
    if (k.hooks.fatal) k.hooks.fatal(message);
    std::fprintf(stderr, "kernel fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

SchedulerState scheduler_state() {
    if (!k.started) return SchedulerState::NotStarted;
    return k.suspend_nesting ? SchedulerState::Suspended : SchedulerState::Running;
}

bool start_scheduler() {
    if (k.started) fail("start_scheduler", "scheduler already running");
    TaskBlock* idle_block = nullptr;
    void* idle_stack = nullptr;
    uint32_t idle_words = 0;
    (k.hooks.get_idle_task_memory ? k.hooks.get_idle_task_memory : default_idle_memory)(
        &idle_block, &idle_stack, &idle_words);
    k.idle = reinterpret_cast<Task*>(
        task_create_static(idle_block, idle_main, "IDLE", idle_words, nullptr, 0, idle_stack));
    start_timer_task();

    k.start_ns = host_now_ns();
    k.tick = 0;
    k.slice_tick = 0;
    k.virtual_us = 0;
    k.ending = false;
    k.watch_stop = false;
    k.started = true;
    k.watchdog = std::thread(watchdog_main);

    // Hand the CPU to the first task and wait for the end of the run.
    k.current = nullptr;
    hand_cpu_to(highest_ready(), false);
    {
        std::unique_lock lock(k.end_mutex);
        k.end_cv.wait(lock, [] { return k.ending; });
    }
    {
        std::lock_guard lock(k.watch_mutex);
        k.watch_stop = true;
    }
    k.watch_cv.notify_all();
    k.watchdog.join();

    k.started = false;
    shut_down_all_tasks();
    reset_timers();
    k.current = nullptr;
    k.idle = nullptr;
    k.critical_nesting = k.suspend_nesting = 0;
    k.isr_mask = 0;
    k.in_isr = false;
    k.active_irq = -1;
    k.yield_pending = false;
    k.watch_since_ns.store(0);
    std::lock_guard lock(k.inbox_mutex);
    k.pending_irqs.reset();
    clear_timed_irqs_locked();
    k.finished_host_calls.clear();
    k.idle_state = IdleState::Active;
    k.idle_release_stale = false;
    k.inbox_pending.store(false);
    k.stop_requested = false;
    return true;
}

void end_scheduler() {
    enter_task_call("end_scheduler");
    end_run_from_cpu();
}

}  // namespace kport

namespace hostkernel::detail {

void end_run_from_cpu() {
    // Every task's stack is still intact here (the others are parked), so objects living on them
    // can still be told that their waiters and holders are gone, and their use can be measured
    // (a thread that leaves gives its stack back to the host, which clears it).
    for (Task* t = k.all.front(); t; t = k.all.next(t)) {
        detach_from_objects(t);
        check_stack_use(t);
    }
    HostThread* self = k.current->host;
    self->on_cpu.store(false, std::memory_order_relaxed);
    k.current->state = kport::TaskState::Ready;
    k.current = nullptr;
    k.watch_since_ns.store(0);
    {
        std::lock_guard lock(k.end_mutex);
        k.ending = true;
    }
    k.end_cv.notify_all();
    leave_thread(self);
}

}  // namespace hostkernel::detail

namespace kport {

void suspend_all() {
    enter_task_call("suspend_all");
    ++k.suspend_nesting;
}

void resume_all() {
    if (k.in_isr) fail("resume_all", "task-level call in an interrupt");
    check_caller("resume_all");
    if (k.suspend_nesting == 0) fail("resume_all", "scheduler is not suspended");
    --k.suspend_nesting;
    preemption_point();
}

Tick tick_count() {
    enter_isr_call("tick_count");
    return static_cast<Tick>(k.tick);
}

Tick tick_count_from_isr() {
    return static_cast<Tick>(k.tick);
}

// Interrupt state belongs to the simulated CPU: a host thread that is not running it (a board
// model freeing a block, say) is never "in an interrupt", whatever the CPU does meanwhile.
bool in_isr() {
    if (!k.started) return k.in_isr;
    return calling_thread_owns_cpu() && k.in_isr;
}

bool interrupts_masked() {
    if (k.started && !calling_thread_owns_cpu()) return false;
    return k.in_isr || k.critical_nesting || k.isr_mask || k.interrupts_disabled;
}

void enter_critical() {
    check_caller("enter_critical");
    if (k.in_isr) fail("enter_critical", "task-level call in an interrupt");
    ++k.critical_nesting;
}

void exit_critical() {
    check_caller("exit_critical");
    if (k.critical_nesting == 0) fail("exit_critical", "not in a critical section");
    if (--k.critical_nesting == 0) preemption_point();
}

uint32_t set_interrupt_mask_from_isr() {
    check_caller("set_interrupt_mask_from_isr");
    return k.isr_mask++;
}

void clear_interrupt_mask_from_isr(uint32_t previous_mask) {
    check_caller("clear_interrupt_mask_from_isr");
    k.isr_mask = previous_mask;
    if (k.isr_mask == 0 && !k.in_isr) preemption_point();
}

void disable_interrupts() {
    k.interrupts_disabled = true;
}

void enable_interrupts() {
    k.interrupts_disabled = false;
    if (k.started && !k.in_isr) preemption_point();
}

void yield() {
    enter_task_call("yield");
    if (!k.started) return;
    if (!can_switch())
        fail("yield", "yield inside a critical section or with the scheduler suspended");
    Task* self = k.current;
    k.ready[self->priority].remove(self);
    k.ready[self->priority].push_back(self);
    switch_to(highest_ready());
}

void yield_from_isr(bool higher_priority_woken) {
    if (higher_priority_woken) k.yield_pending = true;
}

uint64_t time_us() {
    return kernel_us(host_now_ns());
}

void spin_us(uint32_t us) {
    if (k.config.clock == hostkernel::Clock::Virtual) {
        // Spinning costs virtual time; timeouts that fall due are taken at the next kernel call.
        k.virtual_us += us;
        if (k.started) advance_time_to(k.virtual_us / 1000u);
        return;
    }
    const uint64_t until = host_now_ns() + static_cast<uint64_t>(us) * 1000u;
    while (host_now_ns() < until) {
    }
}

// ---------------------------------------------------------------------------------------------
// Host calls.

void run_blocking_host_call(void (*call)(void* context), void* context) {
    enter_task_call("run_blocking_host_call");
    if (!k.started) {
        call(context);
        return;
    }
    if (!can_switch()) {
        fail("run_blocking_host_call", "host call inside a critical section or an interrupt");
    }
    Task* self = k.current;
    HostThread* host = self->host;
    k.ready[self->priority].remove(self);
    self->state = TaskState::Blocked;
    self->in_host_call = true;
    k.host_calls_active.fetch_add(1);
    hand_cpu_to(highest_ready(), false);

    host->in_host_call.store(true);
    call(context);
    host->in_host_call.store(false);

    bool take_cpu = false;
    {
        std::lock_guard lock(k.inbox_mutex);
        k.host_calls_active.fetch_sub(1);
        // An idle CPU is taken straight back: waking the idle task only for it to hand the CPU
        // over costs two thread switches per call, each a chance to wait for a host core.
        take_cpu = k.idle_state != IdleState::Active && host->task != nullptr;
        if (take_cpu) {
            // A release not yet taken by the idle thread is now stale.
            if (k.idle_state == IdleState::Handed) k.idle_release_stale = true;
            k.idle_state = IdleState::Active;
        } else {
            k.finished_host_calls.push_back(host);
            k.inbox_pending.store(true);
        }
    }
    if (!take_cpu) {
        k.inbox_cv.notify_all();
        park(host);
        return;
    }
    // The idle thread sleeping in idle_sleep() is left asleep: it owns nothing now, and the next
    // hand-over to it wakes it (hand_cpu_to).
    self->in_host_call = false;
    make_ready(self);
    make_current(self);
    preemption_point();
}

}  // namespace kport
