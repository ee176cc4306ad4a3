/*
 * Answers kernel state, tick and delay questions through the port, and enters or leaves critical
 * sections. The state of the scheduler picks the path: before start, delays spin and critical
 * sections simply disable interrupts. Inside an interrupt or with interrupts masked, delays also
 * spin and critical sections raise the mask. Each critical-section entry records its path so the
 * matching exit undoes exactly that path.
 */
#include "tamo_kernel.h"

#include "check/tamo_check.h"
#include "port/kernel_port.h"

namespace {

bool scheduler_started() {
    return kport::scheduler_state() != kport::SchedulerState::NotStarted;
}

// Largest spin handed to the port at once, so that ms * 1000 never overflows.
constexpr uint32_t kSpinChunkMs = 1000;

}  // namespace

bool tamo_kernel_is_irq_or_masked() {
    // Masked interrupts count only after the scheduler has started; before that, masked code is
    // not treated as interrupt context.
    return kport::in_isr() || (scheduler_started() && kport::interrupts_masked());
}

bool tamo_kernel_is_running() {
    return scheduler_started();
}

uint32_t tamo_kernel_get_tick_frequency() {
    return kport::kTickRateHz;
}

uint32_t tamo_get_tick() {
    return tamo_kernel_is_irq_or_masked() ? kport::tick_count_from_isr() : kport::tick_count();
}

void tamo_delay_tick(uint32_t ticks) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    if (ticks == 0) {
        kport::yield();
    } else {
        kport::task_delay(ticks);
    }
}

void tamo_delay_ms(uint32_t ms) {
    if (scheduler_started() && !tamo_kernel_is_irq_or_masked()) {
        // Adding one tick guarantees ms whole milliseconds, so 5 sleeps 6 ticks. A value of 0
        // yields, and TamoWaitForever - 1 and TamoWaitForever are passed through unchanged, so the
        // + 1 neither wraps nor turns into a forever wait.
        const bool passed_unchanged = ms == 0 || ms >= TamoWaitForever - 1;
        tamo_delay_tick(passed_unchanged ? ms : ms + 1);
        return;
    }
    while (ms > 0) {
        // Spins in chunks of at most 1000 ms. For example, 2500 runs as 1000, 1000, then 500.
        const uint32_t chunk = ms < kSpinChunkMs ? ms : kSpinChunkMs;
        kport::spin_us(chunk * 1000);
        ms -= chunk;
    }
}

void tamo_delay_us(uint32_t us) {
    kport::spin_us(us);
}

TamoCriticalInfo __tamo_critical_enter() {
    TamoCriticalInfo info{};
    // From an interrupt or masked code the previous mask is saved in isrm, so nested sections
    // restore the outer mask on exit.
    if (kport::in_isr() || kport::interrupts_masked()) {
        info.isrm = kport::set_interrupt_mask_from_isr();
        info.from_isr = true;
    } else if (scheduler_started()) {
        kport::enter_critical();
        info.kernel_running = true;
    } else {
        kport::disable_interrupts();
    }
    return info;
}

void __tamo_critical_exit(TamoCriticalInfo info) {
    if (info.from_isr) {
        kport::clear_interrupt_mask_from_isr(info.isrm);
    } else if (info.kernel_running) {
        kport::exit_critical();
    } else {
        kport::enable_interrupts();
    }
}
