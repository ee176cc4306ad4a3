/*
 * Keeps the board's host-side settings in file-scope globals: the state folder, the program's
 * arguments and an optional reset handler. State files are read either into a span that must match
 * the file's size exactly or whole into a vector up to a limit. They are written to a ".new" file
 * that is then renamed over the old one. A reset flushes the standard streams, runs the handler if
 * one is set, then re-executes the program with the saved arguments, so `set_program_arguments`
 * must come first for a restart to happen.
 */
#include "host_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hal/tamo_hal.h"
#include "host_kernel.h"

namespace hostboard {
namespace {

std::string g_state_dir;
std::vector<char*> g_arguments;
ResetHandler g_reset_handler = nullptr;

}  // namespace

void set_state_dir(const std::string& dir) {
    g_state_dir = dir;
}
const std::string& state_dir() {
    return g_state_dir;
}

// An empty state folder gives an empty path, which every reader and writer below takes as "nothing
// persists" and answers with false.
std::string state_path(const char* name) {
    return g_state_dir.empty() ? std::string() : g_state_dir + "/" + name;
}

bool read_state_file(const char* name, std::span<uint8_t> bytes) {
    hostkernel::HostCodeScope host;
    const std::string path = state_path(name);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    uint8_t extra;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // After the span is full, a one-byte read must report end of file: for a 12-byte span, a
    // 13-byte file fails, and so does an 11-byte one.
    const bool exact = done == bytes.size() && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return exact;
}

bool read_state_file(const char* name, std::vector<uint8_t>& bytes, size_t max_size) {
    hostkernel::HostCodeScope host;
    bytes.clear();
    const std::string path = state_path(name);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t block[65536];
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(fd, block, sizeof(block));
        if (n == 0) break;
        // The limit is checked before appending, so a file of `max_size` + 1 bytes fails; `bytes`
        // then keeps whatever was read before the failing block.
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > max_size) {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
    }
    ::close(fd);
    return ok;
}

bool write_state_file(const char* name, std::span<const uint8_t> bytes) {
    hostkernel::HostCodeScope host;
    const std::string path = state_path(name);
    if (path.empty()) return false;
    // Writing beside the target and renaming over it replaces the file in one step, so a reader or
    // a crash never sees a half-written file.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The result of `close` counts too, since a write error may only show up there.
    const bool written = ::close(fd) == 0 && done == bytes.size();
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

void set_program_arguments(int argc, char** argv) {
    g_arguments.assign(argv, argv + argc);
}

void set_reset_handler(ResetHandler handler) {
    g_reset_handler = handler;
}

[[noreturn]] void reset() {
    std::fflush(stdout);
    std::fflush(stderr);
    // A handler that returns falls through to the default restart.
    if (g_reset_handler) g_reset_handler();
    if (g_arguments.empty()) {
        std::fprintf(stderr, "reset requested; no program to restart\n");
        std::_Exit(EXIT_SUCCESS);
    }
    // A copy, so that `g_arguments` keeps no trailing null; `execv` needs a null-terminated list.
    std::vector<char*> argv = g_arguments;
    argv.push_back(nullptr);
    // Re-running the same binary with the same arguments brings it back on the same state folder;
    // `execv` returns only on failure.
    execv("/proc/self/exe", argv.data());
    std::perror("reset: cannot restart the program");
    std::_Exit(EXIT_FAILURE);
}

}  // namespace hostboard

void tamo_hal_power_reset() {
    hostboard::reset();
}
