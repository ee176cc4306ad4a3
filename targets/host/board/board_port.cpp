// The core's board port on the host: the heap region, the heap lock, interrupt names, registers
// and the end of a crash; and the fault signals that lead into the crash report.
#include "board_port.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "check/tamo_check.h"
#include "host_crash.h"
#include "host_heap.h"
#include "host_kernel.h"

namespace {

// The device's heap: this many bytes right after static data.
constexpr size_t kHeapBytes = 2275336;
// Placed 8 bytes past a 16-byte boundary: the heap's 8-byte headers then leave every payload
// 16-byte aligned, as host code expects, without losing any of the device's bytes.
alignas(16) unsigned char g_heap_storage[kHeapBytes + 8];

// Any thread may free a firmware block (a test's main thread after the scheduler stopped), so
// the host serialises the heap with a lock instead of suspending the scheduler. No kernel call is
// made while it is held, so it is never held across a task switch. Almost every heap call comes
// from the one thread that runs the simulated CPU, so the lock is a nesting spin lock that costs
// one atomic exchange when nobody else holds it, which is nearly always.
class HeapLock {
  public:
    void lock() {
        const void* self = thread_mark();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        while (busy_.exchange(true, std::memory_order_acquire)) {
            while (busy_.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(nullptr, std::memory_order_relaxed);
        busy_.store(false, std::memory_order_release);
    }

  private:
    // Tells threads apart more cheaply than std::this_thread::get_id(), a library call.
    static const void* thread_mark() {
        static thread_local const char mark = 0;
        return &mark;
    }

    std::atomic<bool> busy_{false};
    std::atomic<const void*> owner_{nullptr};
    unsigned depth_ = 0;  // only the owner touches it
};
HeapLock g_heap_mutex;

// Cortex-M exception numbers of the faults; external interrupt lines start at 16.
constexpr int kHardFault = 3;
constexpr int kMemManage = 4;
constexpr int kBusFault = 5;
constexpr int kUsageFault = 6;
constexpr int kFirstExternalIrq = 16;

// The fault being reported on this thread, as the device's active exception number.
thread_local int t_fault_exception = 0;

void registers_from(const mcontext_t& context, uintptr_t* registers) {
    constexpr std::array<int, 12> kOrder = {REG_RDI, REG_RSI, REG_RDX, REG_RCX, REG_R8,  REG_R9,
                                            REG_RAX, REG_RBX, REG_RBP, REG_R12, REG_R13, REG_R14};
    for (size_t i = 0; i < kOrder.size(); ++i) {
        registers[i] = static_cast<uintptr_t>(context.gregs[kOrder[i]]);
    }
    registers[12] = static_cast<uintptr_t>(context.gregs[REG_RIP]);
}

constexpr std::array<int, 4> kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[kFaultSignals.size()];

size_t signal_slot(int signal) {
    for (size_t i = 0; i < kFaultSignals.size(); ++i) {
        if (kFaultSignals[i] == signal) return i;
    }
    return 0;
}

void on_fault(int signal, siginfo_t* info, void* context) {
    if (!hostkernel::running_firmware_code()) {
        // Not firmware: hand the signal to whoever had it before (the sanitizer, the default).
        sigaction(signal, &g_previous[signal_slot(signal)], nullptr);
        if (info->si_code <= 0) raise(signal);  // sent, not caused: it would not come back
        return;
    }
    uintptr_t registers[kTamoCrashRegisterCount];
    registers_from(static_cast<ucontext_t*>(context)->uc_mcontext, registers);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const bool caused = info->si_code > 0;
    switch (signal) {
        case SIGSEGV:
            t_fault_exception = kMemManage;
            tamo_fault_memmanage(TamoMemFaultDataAccess, caused, address, registers);
        case SIGBUS:
            t_fault_exception = kBusFault;
            tamo_fault_bus(TamoBusFaultPrecise, caused, address, registers);
        case SIGFPE:
            t_fault_exception = kUsageFault;
            tamo_fault_usage(TamoUsageFaultDivideByZero, registers);
        default:
            t_fault_exception = kUsageFault;
            tamo_fault_usage(TamoUsageFaultUndefinedInstruction, registers);
    }
}

void install_fault_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFaultSignals.size(); ++i) {
        sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
}

[[maybe_unused]] const bool g_fault_handlers_installed = (install_fault_handlers(), true);

}  // namespace

namespace bport {

bool memory_region(unsigned index, MemoryRegion* region) {
    if (index != 0) return false;  // this board has no pool region
    region->start = g_heap_storage + 8;
    region->size = kHeapBytes;
    return true;
}

void heap_lock() {
    g_heap_mutex.lock();
}

void heap_unlock() {
    g_heap_mutex.unlock();
}

int interrupt_number() {
    if (t_fault_exception != 0) return t_fault_exception;
    const int line = hostkernel::on_simulated_cpu() ? hostkernel::irq_active() : -1;
    return line >= 0 ? kFirstExternalIrq + line : 0;
}

const char* interrupt_name(int number) {
    switch (number) {
        case kHardFault:
            return "HardFault";
        case kMemManage:
            return "MemManage";
        case kBusFault:
            return "BusFault";
        case kUsageFault:
            return "UsageFault";
        default:
            return number >= kFirstExternalIrq
                       ? hostkernel::irq_name(static_cast<unsigned>(number - kFirstExternalIrq))
                       : nullptr;
    }
}

void capture_registers(uintptr_t* registers) {
    ucontext_t context;
    getcontext(&context);
    registers_from(context.uc_mcontext, registers);
}

bool debugger_attached() {
    // "TracerPid:\t<pid>" in /proc/self/status; read with plain system calls, as in a fault.
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    const ssize_t length = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (length <= 0) return false;
    text[length] = '\0';
    const char* tracer = std::strstr(text, "TracerPid:");
    return tracer != nullptr && std::atoi(tracer + std::strlen("TracerPid:")) != 0;
}

void debug_enable() {
    // The host's debug port (the debugger attaching to the process) is always available.
}

void halt(bool debugger) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (debugger) raise(SIGTRAP);
    _exit(hostboard::kCrashExitStatus);
}

}  // namespace bport
