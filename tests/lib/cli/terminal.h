// The test's end of a shell: a pipe side to type keys into and read the shell's output from.
#pragma once

#include <string>

#include "cli_shell.h"
#include "kernel/tamo_kernel.h"
#include "record/tamo_record.h"
#include "thread/tamo_thread.h"

namespace clitest {

inline constexpr const char* kLeft = "\033[D";
inline constexpr const char* kRight = "\033[C";
inline constexpr const char* kUp = "\033[A";
inline constexpr const char* kDown = "\033[B";
inline constexpr const char* kHome = "\033[H";
inline constexpr const char* kEnd = "\033[F";

// A running shell on `registry` and the terminal side of its pipe: the test types and reads.
class Terminal {
  public:
    Terminal(CliRegistry* registry, CliShellMotd motd) {
        // The shell holds the loader's record while a command runs.
        owns_loader_record_ = !tamo_record_exists("loader");
        if (owns_loader_record_) tamo_record_create("loader", nullptr);
        const PipeSideBundle bundle = pipe_alloc(1024, 1);
        terminal_ = bundle.alices_side;
        shell_ = cli_shell_alloc(motd, nullptr, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell_, true);
        cli_shell_start(shell_);
        greeting_ = output();  // with the first prompt
    }
    ~Terminal() {
        if (terminal_) pipe_free(terminal_);
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        if (owns_loader_record_) tamo_record_destroy("loader");
    }

    // Sends the keys, lets the shell work through them and returns what it printed. Output is
    // read while typing, as a terminal does, so a long input never waits on a full pipe.
    std::string type(const std::string& keys) {
        std::string printed;
        for (char c : keys) {
            pipe_send(terminal_, &c, 1, TamoWaitForever);
            if (c == '\033') continue;
            tamo_delay_ms(1);
            printed += take_output();
        }
        return printed + output();
    }
    std::string output() {
        tamo_delay_ms(50);
        return take_output();
    }
    // The shell has ended by itself.
    bool ended() {
        tamo_delay_ms(50);
        return pipe_state(terminal_) == PipeStateBroken;
    }
    CliShell* shell() { return shell_; }
    const std::string& greeting() const { return greeting_; }
    PipeSide* hang_up() {
        PipeSide* side = terminal_;
        terminal_ = nullptr;
        return side;
    }

  private:
    std::string take_output() {
        std::string text;
        char buffer[256];
        while (size_t read = pipe_receive(terminal_, buffer, sizeof buffer, 0))
            text.append(buffer, read);
        return text;
    }

    PipeSide* terminal_;
    CliShell* shell_;
    std::string greeting_;
    bool owns_loader_record_;
};

}  // namespace clitest
