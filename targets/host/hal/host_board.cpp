#include "host_board.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hal/tamo_hal.h"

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

std::string state_path(const char* name) {
    return g_state_dir.empty() ? std::string() : g_state_dir + "/" + name;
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
    if (g_reset_handler) g_reset_handler();
    if (g_arguments.empty()) {
        std::fprintf(stderr, "reset requested; no program to restart\n");
        std::_Exit(EXIT_SUCCESS);
    }
    std::vector<char*> argv = g_arguments;
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::perror("reset: cannot restart the program");
    std::_Exit(EXIT_FAILURE);
}

}  // namespace hostboard

void tamo_hal_power_reset() {
    hostboard::reset();
}
