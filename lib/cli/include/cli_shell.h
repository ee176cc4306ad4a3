// The interactive shell: one thread that reads keys from a pipe, edits a line with history and
// completion for ANSI terminals, and runs the commands of its registry (and its built-in "help",
// "?" and "exit") with their standard input and output bound to the pipe.
//
// The shell state belongs to the shell thread; other threads only start, join and free the shell
// and print notifications through its request queue. A command runs on the shell thread
// (CliCommandFlagUseShellThread) or on a thread of its own while the shell waits, so one shell runs
// one command at a time. A command may run a nested shell on the pipe it was given.
#pragma once

#include "cli.h"
#include "pipe.h"

typedef struct CliShell CliShell;
// Optional settings of a transport; kept with the shell for the commands it runs.
typedef struct CliShellExtConfig CliShellExtConfig;

// Prints the greeting on the shell thread's standard output.
typedef void (*CliShellMotd)(void* context);

typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    uint8_t modifiers;  // CliModKey bits
    uint8_t key;        // a CliKey or a plain character
} CliKeyCombo;

// Null motd, pipe or registry crash. The shell does not own the registry. Any thread.
CliShell* cli_shell_alloc(CliShellMotd motd, void* motd_context, PipeSide* pipe,
                          CliRegistry* registry, const CliShellExtConfig* ext_config);
// Frees a shell whose thread has ended (after cli_shell_join).
void cli_shell_free(CliShell* shell);
// Starts the shell thread "CliShell". Any thread.
void cli_shell_start(CliShell* shell);
// False once the shell thread has ended (or before it started). Any thread; never blocks.
bool cli_shell_is_running(CliShell* shell);
// Blocks until the shell has ended ("exit", Ctrl+D, or a broken pipe with nothing left to read).
void cli_shell_join(CliShell* shell);
// The text shown in the prompt "<prompt>>: "; only before the shell starts (a copy is kept).
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// The shell frees its pipe side when it ends (its peer then sees the pipe break).
void cli_shell_free_pipe_on_exit(CliShell* shell, bool free_pipe);
// Prints `text` above the line being edited and redraws it; returns once printed. Any thread but
// the shell's own; a shell that has ended drops it.
void cli_shell_notification_print(CliShell* shell, const char* text);
