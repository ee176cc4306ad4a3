// How a crash ends on the host: the report goes through the log's handlers like on the device,
// then "System halted" ends the process with this exit status, which nothing else here uses.
// Tests read the report in death tests (EXPECT_EXIT with ExitedWithCode(kCrashExitStatus)).
//
// Processor faults come from host signals, installed when the program starts, for firmware code
// on the simulated CPU only (other threads keep the handlers they had, such as the sanitizer's):
//   SIGSEGV -> memory-management fault, data access violation at the faulting address (" -- NULL
//              pointer dereference" below 1 MiB)
//   SIGBUS  -> bus fault, precise data access at the faulting address
//   SIGFPE  -> usage fault, division by zero
//   SIGILL  -> usage fault, undefined instruction
// The report's registers are the host's: r0..r11 show rdi, rsi, rdx, rcx, r8, r9, rax, rbx, rbp,
// r12, r13 and r14, and lr the faulting instruction (for faults) or the caller of the crash.
#pragma once

namespace hostboard {

inline constexpr int kCrashExitStatus = 86;

}  // namespace hostboard
