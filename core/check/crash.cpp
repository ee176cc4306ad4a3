/*
 * Prints the crash report and halts. Every entry, tamo_crash_enter and the fault handlers alike,
 * ends in crash_path. crash_path masks interrupts and keeps the message and registers in g_crash.
 * It then prints the thread or interrupt, the message, r0 to r11 and lr, and the stack and heap
 * figures, calls the replaceable tamo_crash_handler, and halts the board. g_crash.phase is the
 * state shared with the log through crash_output_allowed: Running until a report begins, Fault
 * while a fault handler prints its status block, and Crash once crash_path runs.
 */
#include <cstring>
#include <iterator>

#include "check/crash_state.h"
#include "check/tamo_check.h"
#include "log/log_raw.h"
#include "log/tamo_log.h"
#include "memmgr/memmgr.h"
#include "port/board_port.h"
#include "port/kernel_port.h"

namespace {

enum class Phase : uint8_t { Running, Fault, Crash };

// Written only by the crash path; kept where a debugger finds it.
struct CrashState {
    volatile Phase phase = Phase::Running;
    const char* message = nullptr;
    // Slots 0 to 11 hold r0 to r11, and slot 12 holds the return address printed as lr.
    uintptr_t registers[kTamoCrashRegisterCount] = {};
};

// constinit puts the record in its initial Running state before any code runs, so even a crash
// during static initialisation finds it ready.
constinit CrashState g_crash;

// Small integer codes may arrive in place of a message pointer: code 0 (a null message) prints
// "Fatal Error", 1 prints "tamo_assert failed" and 2 prints "tamo_check failed"; any other value
// is printed as a string.
constexpr const char* kBuiltInMessages[] = {"Fatal Error", "tamo_assert failed",
                                            "tamo_check failed"};

// Interrupts off and the report marked as started; faults print their block before the crash.
void begin(Phase phase) {
    kport::disable_interrupts();
    g_crash.phase = phase;
}

void put_context(bool in_interrupt) {
    if (in_interrupt) {
        const int number = bport::interrupt_number();
        const char* name = bport::interrupt_name(number);
        tamo_log_puts("[ISR ");
        if (name != nullptr) {
            tamo_log_puts(name);
        } else {
            tamo_log_putu32(static_cast<uint32_t>(number));
        }
        tamo_log_puts("] ");
        return;
    }
    const kport::TaskHandle task = kport::current_task();
    const char* name = task != nullptr ? kport::task_name(task) : nullptr;
    tamo_log_puts("[");
    // A thread with no name or an empty name is reported as main.
    tamo_log_puts(name != nullptr && name[0] != '\0' ? name : "main");
    tamo_log_puts("] ");
}

[[noreturn]] void crash_path(const char* message, const uintptr_t* registers) {
    // A second crash while the report is printing halts at once, without printing, instead of
    // starting the report over.
    if (g_crash.phase == Phase::Crash) bport::halt(false);  // crashed inside the report
    begin(Phase::Crash);
    g_crash.message = message;
    std::memcpy(g_crash.registers, registers, sizeof(g_crash.registers));
    // Either the kernel says it runs in an interrupt or the board reports an active interrupt
    // number; in both cases there is no current thread to name or measure.
    const bool in_interrupt = kport::in_isr() || bport::interrupt_number() != 0;

    const auto code = reinterpret_cast<uintptr_t>(message);
    if (code < std::size(kBuiltInMessages)) message = kBuiltInMessages[code];

    tamo_log_puts("\r\n\033[0;31m[CRASH]");
    put_context(in_interrupt);
    tamo_log_puts(message);
    for (unsigned n = 0; n < 12; ++n) {
        tamo_log_puts("\r\n\tr");
        tamo_log_putu32(n);
        tamo_log_puts(" : ");
        tamo::log::put_hex(g_crash.registers[n]);
    }
    tamo_log_puts("\r\n\tlr : ");
    tamo::log::put_hex(g_crash.registers[12]);
    // The stack watermark is printed only for a thread; null asks for the current task's.
    if (!in_interrupt) {
        tamo_log_puts("\r\n\tstack watermark: ");
        tamo::log::put_decimal(kport::task_stack_high_water(nullptr));
        if (kport::stack_figures_are_host()) tamo_log_puts(" (host)");
    }
    tamo_log_puts("\r\n\t     heap total: ");
    tamo::log::put_decimal(memmgr_get_total_heap());
    tamo_log_puts("\r\n\t      heap free: ");
    tamo::log::put_decimal(memmgr_get_free_heap());
    tamo_log_puts("\r\n\t heap watermark: ");
    tamo::log::put_decimal(memmgr_get_minimum_free_heap());
    tamo_log_puts("\r\n\n");

    tamo_crash_handler();

    const bool debugger = bport::debugger_attached();
    tamo_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    tamo_log_puts("\033[0m\r\n");
    bport::debug_enable();
    bport::halt(debugger);
}

// Prints the lines of the set bits of `status`, lowest bit first.
template <size_t N>
void put_status_lines(uint32_t status, const char* const (&lines)[N]) {
    // Example: status 0x9 prints lines[0] then lines[3]; bits at N and above are ignored.
    for (size_t bit = 0; bit < N; ++bit) {
        if ((status & (1u << bit)) != 0) tamo_log_puts(lines[bit]);
    }
}

void put_fault_address(uintptr_t address) {
    tamo_log_puts(" -- at 0x");
    tamo::log::put_hex(address);
    tamo_log_puts("\r\n");
}

[[noreturn]] void crash_from_fault(const char* message, const uintptr_t* registers) {
    uintptr_t captured[kTamoCrashRegisterCount];
    // Handlers without a stacked frame pass null; the registers are then taken here, with this
    // function's return address as lr.
    if (registers == nullptr) {
        bport::capture_registers(captured);
        captured[12] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
        registers = captured;
    }
    crash_path(message, registers);
}

}  // namespace

namespace tamo::check {

bool crash_output_allowed(TamoThreadId holder) {
    // True only for the thread that holds the log line, and only once a report has begun.
    return g_crash.phase != Phase::Running &&
           holder == static_cast<TamoThreadId>(kport::current_task());
}

}  // namespace tamo::check

void tamo_crash_enter(const char* message) {
    uintptr_t registers[kTamoCrashRegisterCount];
    bport::capture_registers(registers);
    registers[12] = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    crash_path(message, registers);
}

// Weak, so a board or application can define its own handler, which runs after the report is
// printed and before the halt.
[[gnu::weak]] void tamo_crash_handler() {
    tamo_log_puts("No additional crash handler defined.\r\n");
}

void tamo_fault_hard(const uintptr_t* registers) {
    // The phase moves to Fault before anything prints, so the log already lets this thread's
    // output through.
    begin(Phase::Fault);
    crash_from_fault("HardFault", registers);
}

void tamo_fault_memmanage(uint32_t status, bool address_valid, uintptr_t address,
                          const uintptr_t* registers) {
    static constexpr const char* kLines[] = {
        " - lazy stacking for exception entry\r\n", " - stacking for exception entry\r\n",
        " - unstacking for exception return\r\n",   " - data access violation\r\n",
        " - instruction access violation\r\n",
    };
    begin(Phase::Fault);
    tamo_log_puts("\r\n\033[0;31mMem fault:\r\n");
    put_status_lines(status, kLines);
    if (address_valid) {
        put_fault_address(address);
        // Faulting addresses below 0x100000 are reported as null dereferences, and all others as
        // MPU faults.
        tamo_log_puts(address < 0x100000 ? " -- NULL pointer dereference"
                                         : " -- MPU fault, possibly stack overflow");
    }
    tamo_log_puts("\033[0m\r\n");
    crash_from_fault("MemManage", registers);
}

void tamo_fault_bus(uint32_t status, bool address_valid, uintptr_t address,
                    const uintptr_t* registers) {
    static constexpr const char* kLines[] = {
        " - lazy stacking for exception entry\r\n",
        " - stacking for exception entry\r\n",
        " - unstacking for exception return\r\n",
        " - imprecise data access\r\n",
        " - precise data access\r\n",
        " - instruction\r\n",
    };
    begin(Phase::Fault);
    tamo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_status_lines(status, kLines);
    if (address_valid) {
        put_fault_address(address);
        if (address == 0) tamo_log_puts(" -- NULL pointer dereference");
    }
    tamo_log_puts("\033[0m\r\n");
    crash_from_fault("BusFault", registers);
}

void tamo_fault_usage(uint32_t status, const uintptr_t* registers) {
    static constexpr const char* kLines[] = {
        " - division by zero\r\n",      " - unaligned access\r\n", " - stack overflow\r\n",
        " - no coprocessor\r\n",        " - invalid PC\r\n",       " - invalid state\r\n",
        " - undefined instruction\r\n",
    };
    begin(Phase::Fault);
    tamo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    put_status_lines(status, kLines);
    tamo_log_puts("\033[0m");
    crash_from_fault("UsageFault", registers);
}

void tamo_fault_fpu(const uintptr_t* registers) {
    begin(Phase::Fault);
    crash_from_fault("FpuFault", registers);
}
