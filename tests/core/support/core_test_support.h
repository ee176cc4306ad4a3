// Helpers of the core's tests: firmware runs on the simulated CPU, log capture, interrupts.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host_crash.h"
#include "host_kernel.h"
#include "kernel_port.h"
#include "sim_harness.h"
#include "tamo.h"

namespace coretest {

// Every piece the log hands to a handler.
struct LogCapture {
    std::vector<std::string> pieces;

    static void handler(const uint8_t* data, size_t size, void* context) {
        static_cast<LogCapture*>(context)->pieces.emplace_back(reinterpret_cast<const char*>(data),
                                                               size);
    }
    TamoLogHandler as_handler() { return {handler, this}; }
    std::string text() const {
        std::string all;
        for (const std::string& piece : pieces)
            all += piece;
        return all;
    }
};

// Log output on standard error, where death tests read it.
inline void write_to_stderr(const uint8_t* data, size_t size, void*) {
    const ssize_t written = write(STDERR_FILENO, data, size);
    (void)written;
}

// Runs `body` as firmware: a task on the simulated CPU in virtual time, with a fresh log printing
// to standard error and kernel misuse ending in the crash path.
inline void run_firmware(const std::function<void()>& body) {
    kport::Hooks hooks;
    hooks.fatal = tamo_crash_enter;
    kport::set_hooks(hooks);
    tamo_log_init();
    tamo_log_add_handler({write_to_stderr, nullptr});
    sim::run([&] {
        body();
        return 0;
    });
}

// Runs `body` in interrupt context on the simulated CPU, from the calling task.
inline void in_interrupt(const std::function<void()>& body, const char* name = "TEST_IRQ") {
    constexpr unsigned kLine = 7;
    hostkernel::irq_attach(
        kLine, name, [](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
        const_cast<std::function<void()>*>(&body));
    hostkernel::irq_trigger(kLine);
    hostkernel::irq_detach(kLine);
}

}  // namespace coretest
