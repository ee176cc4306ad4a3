// Software timers and pended calls, run by the timer task "TimersSrv" at priority 2. Every command
// goes through the timer task's command queue, so timers change only on that task and in command
// order. Active timers are kept sorted by expiry; equal expiries keep their start order.
#include <cstdio>
#include <new>

#include "kernel_internal.h"

namespace hostkernel::detail {
namespace {

// Delete zeroes this magic, so any later call with that handle fails in timer_of.
constexpr uint32_t kTimerMagic = 0x54494D52;
// A send to a full queue waits up to its timeout; before the scheduler runs, it fails at once.
constexpr uint32_t kCommandQueueLength = 16;
constexpr uint32_t kTimerTaskStackWords = 256;

struct Timer {
    uint32_t magic = kTimerMagic;
    char name[kport::kTaskNameLength] = {};
    kport::Tick period = 0;
    bool auto_reload = false;
    bool active = false;
    void* id = nullptr;
    kport::TimerCallback callback = nullptr;
    // Absolute tick at which the timer is due; it only counts while the timer is in the active
    // list.
    uint64_t expiry = 0;
    tamo::ListHook<Timer> link;
};
static_assert(sizeof(Timer) <= sizeof(kport::TimerBlock), "timer control block does not fit");

enum class Op : uint8_t { Start, Stop, ChangePeriod, Delete, Pend };

// function and the two parameters are used only by Pend, whose timer is null.
struct Command {
    Op op;
    Timer* timer;
    uint64_t value;  // Start: tick of the request; ChangePeriod: the new period
    kport::PendedFunction function;
    void* parameter1;
    uint32_t parameter2;
};

struct TimerService {
    kport::QueueBlock queue_block;
    Command queue_storage[kCommandQueueLength];
    kport::QueueHandle queue = nullptr;
    kport::TaskBlock own_task_block;
    kport::TaskHandle task = nullptr;
    tamo::IntrusiveList<Timer, &Timer::link> active;
};

TimerService service;

// The queue is created on first use, so commands can be queued before the timer task exists. After
// reset_timers, it is created again in the same block.
kport::QueueHandle command_queue() {
    if (!service.queue) {
        service.queue = kport::queue_create_static(&service.queue_block, kCommandQueueLength,
                                                   sizeof(Command), service.queue_storage);
    }
    return service.queue;
}

Timer* timer_of(kport::TimerHandle handle, const char* call) {
    if (!handle) fail(call, "null timer");
    Timer* t = reinterpret_cast<Timer*>(handle);
    if (t->magic != kTimerMagic) fail(call, "not a timer, or deleted");
    return t;
}

// Removing first keeps each timer in the list at most once, so re-arming an active timer moves it
// to its new place.
void arm(Timer* t, uint64_t expiry) {
    if (service.active.contains(t)) service.active.remove(t);
    t->expiry = expiry;
    t->active = true;
    service.active.insert_sorted(
        t, [](const Timer& a, const Timer& b) { return a.expiry < b.expiry; });
}

void disarm(Timer* t) {
    if (service.active.contains(t)) service.active.remove(t);
    t->active = false;
}

void run_command(const Command& c) {
    switch (c.op) {
        case Op::Start:
            // Counts from the tick at which the request was made, not from when the timer task
            // handles it. Example: a start at tick 100 with a period of 50, handled at tick 103,
            // still expires at 150.
            arm(c.timer, c.value + c.timer->period);
            break;
        case Op::Stop:
            disarm(c.timer);
            break;
        case Op::ChangePeriod:
            c.timer->period = static_cast<kport::Tick>(c.value);
            // Counts the new period from when the command is handled, and also starts a timer that
            // was stopped.
            arm(c.timer, now_tick() + c.timer->period);
            break;
        case Op::Delete:
            disarm(c.timer);
            c.timer->magic = 0;
            break;
        case Op::Pend:
            c.function(c.parameter1, c.parameter2);
            break;
    }
}

// Calls every timer that is due; a periodic timer keeps its phase (the next expiry counts from the
// previous one, not from when its callback ran), so a late timer catches up.
void run_expired_timers() {
    // Each due timer is re-armed before its callback, so timer_is_active reports true inside it.
    // Example: period 10, expiry 100, now 125: it fires for 100, 110 and 120, then stops at 130.
    // An auto-reload timer with a period of 0 fires only once.
    while (Timer* t = service.active.front()) {
        if (t->expiry > now_tick()) break;
        service.active.remove(t);
        if (t->auto_reload && t->period > 0) {
            arm(t, t->expiry + t->period);
        } else {
            t->active = false;
        }
        t->callback(reinterpret_cast<kport::TimerHandle>(t));
    }
}

void timer_task_main(void*) {
    for (;;) {
        run_expired_timers();
        kport::Tick wait = kport::kWaitForever;
        if (Timer* next = service.active.front()) {
            wait =
                next->expiry > now_tick() ? static_cast<kport::Tick>(next->expiry - now_tick()) : 0;
            // A timer that is already due is run right away instead of waiting on the queue.
            if (wait == 0) continue;
        }
        Command c;
        // Waits for the next command only until the next expiry. One command wakes the task, then
        // the rest are drained without blocking before timers are checked again.
        if (kport::queue_receive(service.queue, &c, wait)) {
            run_command(c);
            while (kport::queue_receive(service.queue, &c, 0))
                run_command(c);
        }
    }
}

bool send_command(const char* call, const Command& c, kport::Tick timeout) {
    enter_task_call(call);
    // Before the scheduler runs, nothing can drain the queue, so the send never waits. It returns
    // false when the queue is full.
    return kport::queue_send(command_queue(), &c, scheduler_running() ? timeout : 0);
}

}  // namespace

void start_timer_task() {
    command_queue();
    kport::TaskBlock* block = &service.own_task_block;
    void* stack = nullptr;
    uint32_t words = kTimerTaskStackWords;
    // The hook may replace the block, the stack and the stack size; otherwise the service's own
    // block, a null stack and 256 words are used.
    if (hooks().get_timer_task_memory) hooks().get_timer_task_memory(&block, &stack, &words);
    service.task = kport::task_create_static(block, timer_task_main, "TimersSrv", words, nullptr,
                                             kport::kTimerTaskPriority, stack);
}

// Timers are only dropped from the active list; their magic is kept.
void reset_timers() {
    service.active.clear();
    service.queue = nullptr;
    service.task = nullptr;
}

}  // namespace hostkernel::detail

namespace kport {

using namespace hostkernel::detail;

TimerHandle timer_create_static(TimerBlock* block, const char* name, Tick period, bool auto_reload,
                                void* id, TimerCallback callback) {
    enter_task_call("timer_create_static");
    if (!block || !callback) fail("timer_create_static", "null block or callback");
    // A new timer is inactive until timer_start.
    Timer* t = new (block) Timer();
    std::snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    t->period = period;
    t->auto_reload = auto_reload;
    t->id = id;
    t->callback = callback;
    return block;
}

bool timer_start(TimerHandle timer, Tick timeout) {
    Timer* t = timer_of(timer, "timer_start");
    // The start tick is taken here, on the caller, so time spent in the queue does not delay the
    // expiry.
    return send_command("timer_start", Command{Op::Start, t, now_tick(), nullptr, nullptr, 0},
                        timeout);
}

bool timer_reset(TimerHandle timer, Tick timeout) {
    return timer_start(timer, timeout);
}

bool timer_stop(TimerHandle timer, Tick timeout) {
    Timer* t = timer_of(timer, "timer_stop");
    return send_command("timer_stop", Command{Op::Stop, t, 0, nullptr, nullptr, 0}, timeout);
}

bool timer_change_period(TimerHandle timer, Tick period, Tick timeout) {
    Timer* t = timer_of(timer, "timer_change_period");
    return send_command("timer_change_period",
                        Command{Op::ChangePeriod, t, period, nullptr, nullptr, 0}, timeout);
}

bool timer_delete(TimerHandle timer, Tick timeout) {
    Timer* t = timer_of(timer, "timer_delete");
    return send_command("timer_delete", Command{Op::Delete, t, 0, nullptr, nullptr, 0}, timeout);
}

bool timer_is_active(TimerHandle timer) {
    // Read directly rather than through the queue, so a start that is still queued reads as
    // inactive.
    return timer_of(timer, "timer_is_active")->active;
}

void* timer_id(TimerHandle timer) {
    return timer_of(timer, "timer_id")->id;
}

Tick timer_period(TimerHandle timer) {
    return timer_of(timer, "timer_period")->period;
}

bool timer_pend_function_call(PendedFunction function, void* parameter1, uint32_t parameter2,
                              Tick timeout) {
    if (!function) fail("timer_pend_function_call", "null function");
    return send_command("timer_pend_function_call",
                        Command{Op::Pend, nullptr, 0, function, parameter1, parameter2}, timeout);
}

bool timer_pend_function_call_from_isr(PendedFunction function, void* parameter1,
                                       uint32_t parameter2, bool* higher_priority_woken) {
    if (!function) fail("timer_pend_function_call_from_isr", "null function");
    const Command c{Op::Pend, nullptr, 0, function, parameter1, parameter2};
    // No enter_task_call here, and the send never waits.
    return queue_send_from_isr(command_queue(), &c, higher_priority_woken);
}

TaskHandle timer_task() {
    // Null before start_timer_task and after reset_timers.
    return service.task;
}

}  // namespace kport
