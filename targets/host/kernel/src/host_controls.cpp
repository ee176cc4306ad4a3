// Host controls of the simulated CPU: clock choice, simulated interrupt lines, stop requests, and
// which code is firmware.
#include "scheduler_state.h"

namespace hostkernel {

using namespace detail;

void configure(const Config& config) {
    // Refused while k.started is set; the whole config is copied, so all its fields take effect
    // together at the next scheduler run.
    if (k.started) fail("configure", "the scheduler is running");
    k.config = config;
}

Clock clock() {
    return k.config.clock;
}

bool on_simulated_cpu() {
    // Before the scheduler starts no thread owns the CPU, so this is false on every thread then.
    return k.started && calling_thread_owns_cpu();
}

namespace {
// Per-thread nesting depths of the two scopes: each constructor increments and each destructor
// decrements, so nested scopes unwind correctly.
thread_local unsigned host_code_depth = 0;
thread_local unsigned firmware_boot_depth = 0;
}  // namespace

HostCodeScope::HostCodeScope() {
    ++host_code_depth;
}
HostCodeScope::~HostCodeScope() {
    --host_code_depth;
}
FirmwareBootScope::FirmwareBootScope() {
    ++firmware_boot_depth;
}
FirmwareBootScope::~FirmwareBootScope() {
    --firmware_boot_depth;
}

bool running_firmware_code() {
    // A HostCodeScope overrides everything, including a FirmwareBootScope open on the same thread.
    if (host_code_depth != 0) return false;
    // Once the scheduler runs, boot scopes no longer count: only the thread that owns the
    // simulated CPU runs firmware.
    return k.started ? on_simulated_cpu() : firmware_boot_depth != 0;
}

void request_stop() {
    {
        // The flag is set under the inbox mutex and inbox_pending raised, so a waiter woken by
        // notify_all sees the request.
        std::lock_guard lock(k.inbox_mutex);
        k.stop_requested = true;
        k.inbox_pending.store(true);
    }
    k.inbox_cv.notify_all();
}

void irq_attach(unsigned line, const char* name, IrqHandler handler, void* context) {
    if (line >= kIrqLineCount || !handler) fail("irq_attach", "bad interrupt line or handler");
    std::lock_guard lock(k.inbox_mutex);
    // irqs_attached counts lines that have a handler; replacing the handler of an already attached
    // line leaves the count unchanged.
    if (!k.irqs[line].handler) ++k.irqs_attached;
    k.irqs[line] = IrqLine{name, handler, context};
}

void irq_detach(unsigned line) {
    if (line >= kIrqLineCount) fail("irq_detach", "bad interrupt line");
    std::lock_guard lock(k.inbox_mutex);
    if (k.irqs[line].handler) --k.irqs_attached;
    k.irqs[line] = IrqLine{};
    // Detaching also drops any pending and any timed raise, so the line cannot fire after it is
    // detached.
    k.pending_irqs.reset(line);
    k.irq_due_us[line] = kNoDeadline;
    recompute_earliest_irq_locked();
}

void irq_raise_at(unsigned line, uint64_t time_us) {
    if (line >= kIrqLineCount) fail("irq_raise_at", "bad interrupt line");
    {
        std::lock_guard lock(k.inbox_mutex);
        k.irq_due_us[line] = time_us;
        recompute_earliest_irq_locked();
    }
    // An idle CPU waiting for work recomputes how long it may sleep.
    k.inbox_cv.notify_all();
}

void irq_cancel_timed(unsigned line) {
    if (line >= kIrqLineCount) fail("irq_cancel_timed", "bad interrupt line");
    std::lock_guard lock(k.inbox_mutex);
    k.irq_due_us[line] = kNoDeadline;
    recompute_earliest_irq_locked();
}

uint64_t now_us() {
    return kport::time_us();
}

void irq_raise(unsigned line) {
    if (line >= kIrqLineCount) fail("irq_raise", "bad interrupt line");
    {
        std::lock_guard lock(k.inbox_mutex);
        k.pending_irqs.set(line);
        k.inbox_pending.store(true);
    }
    k.inbox_cv.notify_all();
}

void irq_trigger(unsigned line) {
    irq_raise(line);
    // Only the running task's thread runs the handler at once; from any other thread the line just
    // stays pending.
    if (on_simulated_cpu()) preemption_point();
}

void host_work_begin() {
    // No lock or notify: opening work only holds the clock back, while closing it must wake the
    // idle task to look at the clock again.
    k.host_work_active.fetch_add(1);
}

void host_work_end() {
    {
        std::lock_guard lock(k.inbox_mutex);
        k.host_work_active.fetch_sub(1);
        k.inbox_pending.store(true);  // the idle task looks at the clock again
    }
    k.inbox_cv.notify_all();
}

int irq_active() {
    return k.active_irq;
}

const char* irq_name(unsigned line) {
    if (line >= kIrqLineCount) return nullptr;
    std::lock_guard lock(k.inbox_mutex);
    return k.irqs[line].name;
}

}  // namespace hostkernel
