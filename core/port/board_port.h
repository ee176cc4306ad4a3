// Board port of the core runtime: what the core needs from the board besides the kernel. Each
// target implements it (the host build in targets/host/board/).
//
// Every call here is safe in any context, including interrupts and the crash path, and allocates
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bport {

// A contiguous range of RAM from the board's memory map.
struct MemoryRegion {
    void* start;
    size_t size;
};

// Region 0 is the heap; region 1, when the board has one, is the never-freed pool. Returns false
// when the board has no region with this index.
bool memory_region(unsigned index, MemoryRegion* region);

// Serialises the heap manager. On the board this suspends the scheduler (so that the heap also
// works before the scheduler starts and from any thread, never from an interrupt); a target may
// use any lock that is never held across a task switch. Nests.
void heap_lock();
void heap_unlock();

// The exception or interrupt running now: its number (0 in thread code) and its name from the
// board's table (null when it has none).: its number and its name from the board's table (null
// when it has none). Only meaningful while kport::in_isr() is true.
int interrupt_number();
const char* interrupt_name(int number);

// Captures the caller's general registers into `registers` (13 words: r0..r11 and lr on the
// board; the host fills what it has, see its implementation).
void capture_registers(uintptr_t* registers);

// True when a debugger is attached (the board reads the core debug register).
bool debugger_attached();
// Keeps the debug port powered in low-power modes.
void debug_enable();
// Halts for good after a crash report: with a debugger attached, breaks into it.
[[noreturn]] void halt(bool debugger);

}  // namespace bport
