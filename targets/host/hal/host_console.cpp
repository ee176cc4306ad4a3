// The console writer keeps the simulator's notices between the device's console lines.
#include "host_console.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_kernel.h"

namespace hostconsole {
namespace {

// How long a notice waits for an open console line to end.
constexpr auto kLongestHold = std::chrono::milliseconds(100);

struct Console {
    std::mutex mutex;
    std::condition_variable line_ended;
    bool mid_line = false;
    std::string held;  // notices waiting for the console's line to end
    bool release_pending = false;
};

Console& console() {
    // Never destroyed: threads may write until the process ends.
    static Console* const state = new Console();
    return *state;
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) return;  // nobody reads any more: drop, as a UART would
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Under the console's mutex.
void release_held(Console& c) {
    write_all(STDERR_FILENO, c.held.data(), c.held.size());
    c.held.clear();
}

// Runs on its own thread once notices are held: prints them when the line ends or the wait is over.
void release_later() {
    Console& c = console();
    std::unique_lock lock(c.mutex);
    c.line_ended.wait_for(lock, kLongestHold, [&c] { return !c.mid_line; });
    if (!c.held.empty()) release_held(c);
    c.release_pending = false;
}

}  // namespace

void write(const uint8_t* data, size_t size) {
    Console& c = console();
    std::lock_guard lock(c.mutex);
    const auto* text = reinterpret_cast<const char*>(data);
    if (const auto* last_end = static_cast<const char*>(memrchr(text, '\n', size))) {
        const size_t whole_lines = static_cast<size_t>(last_end - text) + 1;
        write_all(STDOUT_FILENO, text, whole_lines);
        c.mid_line = false;
        if (!c.held.empty()) release_held(c);
        c.line_ended.notify_all();
        text += whole_lines;
        size -= whole_lines;
    }
    write_all(STDOUT_FILENO, text, size);
    if (size > 0) c.mid_line = true;
}

void notice(const std::string& line) {
    hostkernel::HostCodeScope host_code;
    Console& c = console();
    std::lock_guard lock(c.mutex);
    c.held += line;
    c.held += '\n';
    if (!c.mid_line) {
        release_held(c);
    } else if (!c.release_pending) {
        c.release_pending = true;
        std::thread(release_later).detach();
    }
}

}  // namespace hostconsole
