// The crash path: the one place where the system stops on a violated invariant, a failed check or
// assertion, the standard library's assertion failure or abort, and processor faults.
//
// A crash disables interrupts, prints a red report through the log's raw output (the thread or
// interrupt, the message, the saved registers, the stack watermark, the heap figures), calls
// tamo_crash_handler() and halts for good. Nothing is allocated on this path. Every call here may
// be made from any thread or interrupt and never returns.
#pragma once

#include <cstdint>

// Built-in messages, passed as small pointer values so that a check costs one argument.
#define TAMO_CRASH_CODE_FATAL 0u   // "Fatal Error"
#define TAMO_CRASH_CODE_ASSERT 1u  // "tamo_assert failed"
#define TAMO_CRASH_CODE_CHECK 2u   // "tamo_check failed"

// Stops the system with `message` (a text, or one of the codes above as a pointer value).
[[noreturn]] void tamo_crash_enter(const char* message);

// Stops the system with `message`; without one, with "Fatal Error".
[[noreturn]] inline void tamo_crash(const char* message = nullptr) {
    tamo_crash_enter(message);
}

// Checks stay active in every build.
#define tamo_check(condition)                                                                  \
    do {                                                                                       \
        if (__builtin_expect(!(condition), 0))                                                 \
            tamo_crash_enter(reinterpret_cast<const char*>(uintptr_t{TAMO_CRASH_CODE_CHECK})); \
    } while (0)

#define tamo_assert(condition)                                                                  \
    do {                                                                                        \
        if (__builtin_expect(!(condition), 0))                                                  \
            tamo_crash_enter(reinterpret_cast<const char*>(uintptr_t{TAMO_CRASH_CODE_ASSERT})); \
    } while (0)

// Hook called during the crash report, after the heap figures. Replaceable: a strong definition
// elsewhere wins over the built-in one, which prints "No additional crash handler defined.".
void tamo_crash_handler();

// ---------------------------------------------------------------------------------------------
// Processor fault reports. The board's fault handlers call these; each prints its fault block
// and ends in the crash path. `registers` (13 words: r0..r11 and lr, or what the target has in
// their place) may be null, and the crash path then captures its own.

typedef enum : uint32_t {
    TamoMemFaultLazyStacking = 1u << 0,
    TamoMemFaultStacking = 1u << 1,
    TamoMemFaultUnstacking = 1u << 2,
    TamoMemFaultDataAccess = 1u << 3,
    TamoMemFaultInstructionAccess = 1u << 4,
} TamoMemFaultBits;

typedef enum : uint32_t {
    TamoBusFaultLazyStacking = 1u << 0,
    TamoBusFaultStacking = 1u << 1,
    TamoBusFaultUnstacking = 1u << 2,
    TamoBusFaultImprecise = 1u << 3,
    TamoBusFaultPrecise = 1u << 4,
    TamoBusFaultInstruction = 1u << 5,
} TamoBusFaultBits;

typedef enum : uint32_t {
    TamoUsageFaultDivideByZero = 1u << 0,
    TamoUsageFaultUnaligned = 1u << 1,
    TamoUsageFaultStackOverflow = 1u << 2,
    TamoUsageFaultNoCoprocessor = 1u << 3,
    TamoUsageFaultInvalidPc = 1u << 4,
    TamoUsageFaultInvalidState = 1u << 5,
    TamoUsageFaultUndefinedInstruction = 1u << 6,
} TamoUsageFaultBits;

inline constexpr unsigned kTamoCrashRegisterCount = 13;  // r0..r11, lr

[[noreturn]] void tamo_fault_hard(const uintptr_t* registers);
[[noreturn]] void tamo_fault_memmanage(uint32_t status, bool address_valid, uintptr_t address,
                                       const uintptr_t* registers);
[[noreturn]] void tamo_fault_bus(uint32_t status, bool address_valid, uintptr_t address,
                                 const uintptr_t* registers);
[[noreturn]] void tamo_fault_usage(uint32_t status, const uintptr_t* registers);
[[noreturn]] void tamo_fault_fpu(const uintptr_t* registers);
