// The command registry and the helpers commands use to read their arguments.
//
// A registry maps command names to execute callbacks. All registry calls take its recursive
// mutex, so several shells may look up, list and change commands at once; any thread. Misuse (a
// null registry, name or callback, a name with a blank, or a command that asks for the shell's
// thread without standard input and output) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipe.h"
#include "string/tamo_string.h"

typedef enum : uint32_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,
    CliCommandFlagInsomniaSafe = 2,
    CliCommandFlagDontAttachStdio = 4,
    CliCommandFlagUseShellThread = 8,
    CliCommandFlagExternal = 16,
} CliCommandFlag;

// Runs a command: `pipe` is the shell's side, `args` the text after the name (the command may
// consume it), `context` the one given at registration.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, TamoString* args, void* context);

inline constexpr uint32_t kCliDefaultStackSize = 4096;

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    uint32_t flags;        // CliCommandFlag bits
    uint32_t stack_depth;  // bytes of the command's own thread
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc();
void cli_registry_free(CliRegistry* registry);
// Adds (or replaces) `name` with a 4096-byte stack.
void cli_registry_add_command(CliRegistry* registry, const char* name, uint32_t flags,
                              CliCommandExecuteCallback callback, void* context);
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, uint32_t flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 uint32_t stack_size);
// Surrounding blanks are trimmed and inner ones read as "_" before the lookup. False when the
// command did not exist.
bool cli_registry_delete_command(CliRegistry* registry, const char* name);
// Copies the command into `result` (may be null) and returns whether it exists.
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result);
// Holds the registry across several calls (recursive).
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// Calls `visit` for each name in ascending order, under the registry's mutex.
typedef void (*CliRegistryVisitor)(const char* name, const CliRegistryCommand* command,
                                   void* context);
void cli_registry_get_commands(CliRegistry* registry, CliRegistryVisitor visit, void* context);

// ---- arguments: each reads from the front of `args`, removes what it read and trims the rest ---

size_t args_get_first_word_length(TamoString* args);
// The next blank-separated word; false when there is none.
bool args_read_string_and_trim(TamoString* args, TamoString* word);
// Like args_read_string_and_trim, but a word in double quotes may hold blanks (quotes removed).
bool args_read_probably_quoted_string_and_trim(TamoString* args, TamoString* word);
// A decimal signed 32-bit number; false (args unchanged) when the next word is not one.
bool args_read_int_and_trim(TamoString* args, int32_t* value);

// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>" on standard output.
void cli_print_usage(const char* cmd, const char* usage, const char* arg);
// True when the pipe is broken or the next waiting byte is Ctrl+C: long-running commands poll it
// to know when to stop. The byte looked at is consumed either way.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
