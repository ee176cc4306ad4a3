// The crash report as death tests read it: every line, in a thread, in an interrupt, before the
// scheduler, and from processor faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cassert>
#include <csignal>
#include <cstdlib>

#include "core_test_support.h"

namespace {

using coretest::run_firmware;
using testing::AllOf;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// Each death test re-runs the binary, expects the board's crash exit status, and matches the crash
// report written to stderr.
class Crash : public testing::Test {
  protected:
    // The threadsafe style re-executes the test binary in the child instead of forking this
    // process, which gtest advises once threads exist, and run_firmware starts them.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    // The crash path must end the process with this status; a plain abort or a death by signal
    // would not match it.
    const testing::ExitedWithCode crashes{hostboard::kCrashExitStatus};
};

// The lines after the context and message; `header` is everything up to the message.
testing::Matcher<const std::string&> report(const std::string& header, bool in_thread = true) {
    // Builds one regex line per register, r0 to r11 and then lr, each with a hex value, so the
    // report must list them in this order.
    std::string registers;
    for (int n = 0; n < 12; ++n)
        registers += "\r\n\tr" + std::to_string(n) + " : [0-9a-f]+";
    registers += "\r\n\tlr : [0-9a-f]+";
    // The heap total is a fixed number, while free and watermark change from run to run and are
    // matched as any digits.
    const std::string heap =
        "\r\n\t     heap total: 2275336\r\n\t      heap free: [0-9]+\r\n\t heap watermark: "
        "[0-9]+\r\n\n";
    // Only a thread has a stack watermark line, so interrupt and fault reports pass false and go
    // straight from lr to the heap lines.
    const std::string stack = in_thread ? "\r\n\tstack watermark: [0-9]+ \\(host\\)" : "";
    // Three separate parts rather than one regex let the header be followed by any context before
    // the registers; the red colour escape opened here is reset at the end of the halt message.
    return AllOf(HasSubstr("\r\n\033[0;31m[CRASH]" + header),
                 ContainsRegex(registers + stack + heap),
                 HasSubstr("\r\n\nNo additional crash handler defined.\r\n"
                           "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n"));
}

// Code in run_firmware's thread reports the context "[Harness]", and each macro supplies its own
// message, with "Fatal Error" when tamo_crash gets none.
TEST_F(Crash, FailedCheckInAThread) {
    EXPECT_EXIT(run_firmware([] { tamo_check(1 + 1 == 3); }), crashes,
                report("[Harness] tamo_check failed"));
    EXPECT_EXIT(run_firmware([] { tamo_assert(false); }), crashes,
                report("[Harness] tamo_assert failed"));
    EXPECT_EXIT(run_firmware([] { tamo_crash(); }), crashes, report("[Harness] Fatal Error"));
    EXPECT_EXIT(run_firmware([] { tamo_crash("Kernel is Dead"); }), crashes,
                report("[Harness] Kernel is Dead"));
}

// The name given to in_interrupt appears as "[ISR EXTI0]", and an interrupt report has no stack
// watermark line.
TEST_F(Crash, InAnInterruptNamesItAndHasNoStackLine) {
    EXPECT_EXIT(
        run_firmware([] { coretest::in_interrupt([] { tamo_crash("bad irq"); }, "EXTI0"); }),
        crashes, AllOf(report("[ISR EXTI0] bad irq", false), Not(HasSubstr("stack watermark"))));
}

// This runs without run_firmware, so no scheduler is running and the context is "[main]"; the log
// handler writing to stderr is what lets the matcher see the report.
TEST_F(Crash, BeforeTheSchedulerItIsMain) {
    EXPECT_EXIT(
        {
            tamo_log_init();
            tamo_log_add_handler({coretest::write_to_stderr, nullptr});
            tamo_check(false);
        },
        crashes, report("[main] tamo_check failed"));
}

// Waiting forever from an interrupt is kernel misuse, and it reaches the same crash report naming
// TEST_IRQ, the interrupt name expected when in_interrupt is given none.
TEST_F(Crash, KernelMisuseEndsInTheCrashPath) {
    EXPECT_EXIT(
        run_firmware([] {
            kport::SemaphoreBlock block;
            kport::semaphore_take(kport::semaphore_create_binary_static(&block), 0);
            coretest::in_interrupt([&] { kport::semaphore_take(&block, kport::kWaitForever); });
        }),
        crashes, HasSubstr("[CRASH][ISR TEST_IRQ] semaphore_take"));
}

TEST_F(Crash, StandardLibraryAbortAndAssert) {
    // std::abort is routed into the crash report under the message "AbortHandler".
    EXPECT_EXIT(run_firmware([] { std::abort(); }), crashes, report("[Harness] AbortHandler"));
#ifndef NDEBUG  // a build with NDEBUG compiles assert() out
    // The failed assert reports the text of its expression as the message.
    EXPECT_EXIT(run_firmware([] {
                    const int answer = 41;
                    assert(answer == 42);
                }),
                crashes, report("[Harness] answer == 42"));
#endif
}

// The undefined-behaviour sanitizer would stop these before the processor faults.
__attribute__((no_sanitize("undefined"))) int read_from(uintptr_t address) {
    // Both the pointee and the pointer are volatile, so the compiler cannot drop the load or
    // reason about the address.
    volatile int* volatile pointer = reinterpret_cast<int*>(address);
    return *pointer;
}

// Address 0 gives a MemManage report that names the null pointer, and it carries no stack line
// because it comes from a fault handler.
TEST_F(Crash, NullPointerReadIsAMemoryFault) {
    EXPECT_EXIT(run_firmware([] { read_from(0); }), crashes,
                AllOf(HasSubstr("\r\n\033[0;31mMem fault:\r\n - data access violation\r\n -- at "
                                "0x0\r\n -- NULL pointer dereference\033[0m\r\n"),
                      report("[ISR MemManage] MemManage", false)));
}

// A nonzero address that faults gets the MPU-fault hint instead of the null-pointer line.
TEST_F(Crash, WildAccessIsAnMpuFault) {
    EXPECT_EXIT(run_firmware([] { read_from(0x10000000); }), crashes,
                HasSubstr(" -- at 0x10000000\r\n -- MPU fault, possibly stack overflow"));
}

__attribute__((no_sanitize("undefined"))) int divide(int a, int b) {
    // Volatile operands force the division to happen at run time with the divisor actually passed
    // in.
    volatile int dividend = a;
    volatile int divisor = b;
    volatile int quotient = dividend / divisor;  // kept even when the result is unused
    return quotient;
}

// Integer division by zero becomes a UsageFault with its own detail line.
TEST_F(Crash, DivisionByZeroIsAUsageFault) {
    EXPECT_EXIT(run_firmware([] { divide(1, 0); }), crashes,
                AllOf(HasSubstr("\r\n\033[0;31mUsage fault\r\n - division by zero\r\n\033[0m"),
                      report("[ISR UsageFault] UsageFault", false)));
}

TEST_F(Crash, IllegalInstructionAndBusErrorSignals) {
    // A trap instruction shows up as an undefined-instruction usage fault, while a raised SIGBUS
    // shows up as a precise bus fault with the BusFault handler's report.
    EXPECT_EXIT(run_firmware([] { __builtin_trap(); }), crashes,
                HasSubstr("Usage fault\r\n - undefined instruction\r\n"));
    EXPECT_EXIT(
        run_firmware([] { raise(SIGBUS); }), crashes,
        AllOf(HasSubstr("\r\n\033[0;31mBus fault:\r\n - precise data access\r\n\033[0m\r\n"),
              report("[ISR BusFault] BusFault", false)));
}

// Volatile, so the compiler cannot prove the recursion never ends and rewrite or remove it.
volatile bool g_keep_recursing = true;

// Recurses until the stack runs out; the frames keep a buffer each, so that happens quickly.
__attribute__((noinline)) int recurse(int depth) {
    // A 512-byte frame per level uses up the stack within a few calls.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // frame[0] is read after the call returns, so every frame stays live and the call cannot
    // become a tail call.
    return (g_keep_recursing ? recurse(depth + 1) : 0) + frame[0];
}

TEST_F(Crash, StackOverflowGivesTheMemoryFaultReport) {
    // A stack overflow ends in the same MemManage report as a bad access, with the MPU hint.
    EXPECT_EXIT(run_firmware([] { recurse(0); }), crashes,
                AllOf(HasSubstr("\r\n\033[0;31mMem fault:\r\n - data access violation\r\n"),
                      HasSubstr("MPU fault, possibly stack overflow"),
                      report("[ISR MemManage] MemManage", false)));
}

// A fault in host code (not on the simulated CPU) is none of the firmware's business.
TEST_F(Crash, HostCodeFaultsKeepTheirOwnHandling) {
    // Outside run_firmware the read dies as an ordinary host fault, and no firmware fault text is
    // printed.
    EXPECT_DEATH(read_from(0), Not(HasSubstr("Mem fault")));
}

}  // namespace
