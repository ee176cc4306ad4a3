// Kernel state, time, delays and critical sections.
#pragma once

#include <cstdint>

#include "base/tamo_types.h"

// True in an interrupt, or when interrupts are masked while the scheduler has started. ISR.
bool tamo_kernel_is_irq_or_masked();
// True once the scheduler has started (also while it is suspended). ISR.
bool tamo_kernel_is_running();
// Ticks per second: 1000, so tamo_ms_to_ticks is the identity.
uint32_t tamo_kernel_get_tick_frequency();
inline constexpr uint32_t tamo_ms_to_ticks(uint32_t ms) {
    return ms;
}

// Tick count (milliseconds since start). ISR.
uint32_t tamo_get_tick();

// Sleeps `ticks` ticks; 0 yields. Crashes in an interrupt, with interrupts masked and on the idle
// task.
void tamo_delay_tick(uint32_t ticks);
// In a thread with the scheduler running: sleeps ms + 1 ticks, so that at least `ms` whole
// milliseconds pass (0, TamoWaitForever and TamoWaitForever - 1 are passed on unchanged; 0
// yields). Before the scheduler runs, in an interrupt or with interrupts masked: spins for `ms`
// milliseconds (0: returns at once).
void tamo_delay_ms(uint32_t ms);
// Spins `us` microseconds without giving up the processor. ISR.
void tamo_delay_us(uint32_t us);

// What a critical-section entry did, to be undone by the matching exit.
typedef struct {
    uint32_t isrm;        // saved interrupt mask (entered from an interrupt or masked code)
    bool from_isr;        // entered by raising the interrupt mask
    bool kernel_running;  // entered the kernel's critical section
} TamoCriticalInfo;

// Short sections that must not block; they nest. Any context.
TamoCriticalInfo __tamo_critical_enter();
void __tamo_critical_exit(TamoCriticalInfo info);

namespace tamo {
// Scoped critical section for C++ code.
class CriticalSection {
  public:
    CriticalSection() : info_(__tamo_critical_enter()) {}
    ~CriticalSection() { __tamo_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    TamoCriticalInfo info_;
};
}  // namespace tamo
