/*
 * Runs an interactive terminal on its own thread over a pipe. An event loop feeds each received
 * byte through an ANSI parser, and every resulting key goes first to the Tab-completion list and
 * then to the line editor. Enter trims the line, files it in a short history and runs the named
 * command from the main registry or the shell's own help/?/exit registry, either on the shell
 * thread or on a joined worker thread that has the pipe meanwhile. Other threads print
 * notifications by queueing a request and waiting until the shell thread writes it. The loop ends
 * on exit, Ctrl-D or a broken, drained pipe.
 */
#include "cli_shell.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "check/tamo_check.h"
#include "cli_ansi.h"
#include "event_loop/tamo_event_loop.h"
#include "kernel/tamo_api_lock.h"
#include "kernel/tamo_message_queue.h"
#include "loader/loader.h"
#include "log/tamo_log.h"
#include "record/tamo_record.h"
#include "thread/tamo_thread.h"

#ifndef TUVOBOX_CLI_DOCS_URL
#define TUVOBOX_CLI_DOCS_URL ""
#endif

namespace {

constexpr const char* kTag = "CliShell";
constexpr uint32_t kShellStackSize = 4096;
// Ticks of silence after the last received byte before the ANSI parser is asked through timeout()
// for a pending key.
constexpr uint32_t kAnsiPauseTicks = 10;
constexpr size_t kHistoryCommands = 10;  // remembered commands, besides the line being edited
constexpr size_t kCompletionColumns = 3;
// Longer lines only ring: a peer that streams text without Enter cannot grow the line unbounded.
constexpr size_t kMaxLineLength = 1024;
constexpr int kCompletionColumnWidth = 30;
// How often a waiting notification looks whether the shell has ended meanwhile.
constexpr uint32_t kNotificationSliceTicks = 100;

struct NotificationRequest {
    const char* text;
    // Lives on the notifying caller's stack; the queue carries only its address, and the caller
    // waits until lock is released.
    TamoApiLock lock;
};

void print(std::string_view text) {
    tamo_thread_stdout_write(text.data(), text.size());
    tamo_thread_stdout_flush();
}

// Formats into a 128-byte stack buffer and allocates a string only for longer text; a negative
// vsnprintf result prints nothing. The argument list is copied because the first vsnprintf
// consumes it and the second pass needs it again.
__attribute__((format(printf, 1, 2))) void print_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char small[128];
    va_list copy;
    va_copy(copy, arguments);
    const int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        print(std::string_view(small, length));
    } else if (length > 0) {
        std::string text(length + 1, '\0');
        vsnprintf(text.data(), text.size(), format, arguments);
        text.resize(length);
        print(text);
    }
    va_end(arguments);
}

enum class CharClass { Word, Blank, Other };

// Letters, digits and underscore form words and a space is blank; Ctrl+arrows and Ctrl-W stop
// where the class changes.
CharClass class_of(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') return CharClass::Word;
    if (c == ' ') return CharClass::Blank;
    return CharClass::Other;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* main_registry;
    CliRegistry* builtin_registry;  // "help", "?", "exit": owned by the shell
    const CliShellExtConfig* ext_config;
    TamoThread* thread;
    std::string prompt;
    TamoMessageQueue* api_queue;
    TamoEventLoop* event_loop;
    cli::AnsiParser ansi_parser;
    TamoEventLoopTimer* ansi_parsing_timer;
    PipeSide* pipe;

    // The line editor.
    std::vector<std::string> history;  // entry 0 is the line being edited
    size_t history_position;
    size_t line_position;  // the cursor, in characters
    // Set by exit and Ctrl-D so that submit prints no fresh prompt once the shell has been told to
    // stop.
    bool about_to_exit;

    // The completions.
    std::vector<std::string> variants;
    size_t selected;
    // True while the completion list is shown under the line and gets the keys first.
    bool is_displaying;
    size_t segment_length;  // the typed command word the variants replace

    std::string& line() { return history[history_position]; }
};

namespace {

// ---- output ----------------------------------------------------------------------------------

void print_prompt(CliShell* shell) {
    print_format("\r\n%s>: ", shell->prompt.c_str());
}

// Rewrites the current terminal row with the prompt and the line, cursor in place.
void redraw_line(CliShell* shell) {
    const std::string& line = shell->line();
    // \r plus ESC[2K clears the row, the prompt and line are reprinted, and the cursor moves left
    // past the characters after it: line "abcd" with the cursor at 1 moves back 3.
    print_format("\r\033[2K%s>: %s", shell->prompt.c_str(), line.c_str());
    const size_t back = line.size() - shell->line_position;
    if (back > 0) print_format("\033[%zuD", back);
}

// ---- completions -----------------------------------------------------------------------------

void draw_completions(CliShell* shell) {
    // ESC 7 saves the cursor, the list is drawn from the next row after clearing the rest of the
    // screen, and ESC 8 restores the cursor so editing goes on in the prompt row.
    std::string text = "\0337\r\n\033[J";
    if (shell->variants.empty()) {
        text += "\033[31mno completions\033[0m";
    } else {
        for (size_t i = 0; i < shell->variants.size(); i++) {
            if (i > 0 && i % kCompletionColumns == 0) text += "\r\n";
            char cell[64];
            // Each name is padded to 30 columns; a name too long for the 64-byte cell is cut to 63
            // characters.
            snprintf(cell, sizeof cell, "%-*s", kCompletionColumnWidth, shell->variants[i].c_str());
            if (i == shell->selected) text += "\033[7m";
            text += cell;
            if (i == shell->selected) text += "\033[0m";
        }
    }
    text += "\0338";
    print(text);
}

void close_completions(CliShell* shell) {
    shell->is_displaying = false;
    shell->variants.clear();
    print("\0337\r\n\033[J\0338");
}

void insert_completion(CliShell* shell, const std::string& name) {
    std::string& line = shell->line();
    // Replaces the typed prefix that ends at the cursor: "he" with the cursor at 2, completed to
    // "help", gives line "help" with the cursor at 4.
    line.replace(shell->line_position - shell->segment_length, shell->segment_length, name);
    shell->line_position += name.size() - shell->segment_length;
    redraw_line(shell);
}

void collect_variant(const char* name, const CliRegistryCommand*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Compares against the start of the line, which is the whole typed segment because
    // start_completion refuses any blank before the cursor.
    const std::string_view segment(shell->line().data(), shell->segment_length);
    if (std::string_view(name).starts_with(segment)) shell->variants.emplace_back(name);
}

void start_completion(CliShell* shell) {
    const std::string segment = shell->line().substr(0, shell->line_position);
    if (segment.find(' ') != std::string::npos) return;  // only the command word completes
    shell->segment_length = segment.size();
    shell->variants.clear();
    cli_registry_get_commands(shell->main_registry, collect_variant, shell);
    cli_registry_get_commands(shell->builtin_registry, collect_variant, shell);
    // Sorting and then unique drops a name registered in both registries, such as a main command
    // also called help.
    std::sort(shell->variants.begin(), shell->variants.end());
    shell->variants.erase(std::unique(shell->variants.begin(), shell->variants.end()),
                          shell->variants.end());
    // A single match is inserted at once without a list; zero matches still open the list to show
    // "no completions".
    if (shell->variants.size() == 1) {
        insert_completion(shell, shell->variants.front());
        shell->variants.clear();
        return;
    }
    shell->selected = 0;
    shell->is_displaying = true;
    draw_completions(shell);
}

// True when the completions took the key.
bool completions_handle(CliShell* shell, CliKeyCombo combo) {
    if (!shell->is_displaying) {
        // With no list shown only a plain Tab is taken; every other key goes on to the line
        // editor.
        if (combo.modifiers != CliModKeyNo || combo.key != CliKeyTab) return false;
        start_completion(shell);
        return true;
    }
    const size_t count = shell->variants.size();
    if (combo.modifiers == CliModKeyNo && count > 0) {
        size_t step = 0;
        switch (combo.key) {
            case CliKeyLeft:
                step = count - 1;
                break;
            case CliKeyRight:
                step = 1;
                break;
            case CliKeyUp:
                // Steps are added modulo count, so every move wraps and Up equals going back
                // three. With 5 names, Down from 4 gives (4+3)%5 = 2 and Up from 0 gives (0+2)%5 =
                // 2.
                step = count - kCompletionColumns % count;
                break;
            case CliKeyDown:
                step = kCompletionColumns % count;
                break;
            default:
                break;
        }
        // With 3 names Up and Down get a step of 0, so the key test keeps them from falling
        // through and closing the list.
        if (step > 0 || combo.key == CliKeyUp || combo.key == CliKeyDown) {
            shell->selected = (shell->selected + step) % count;
            draw_completions(shell);
            return true;
        }
    }
    // Enter inserts the highlighted name and is swallowed, so it does not also run the line.
    if (combo.modifiers == CliModKeyNo && combo.key == CliKeyCR && count > 0) {
        const std::string name = shell->variants[shell->selected];
        close_completions(shell);
        insert_completion(shell, name);
        return true;
    }
    // Any other key closes the list; only Esc is swallowed, so a typed letter both closes the list
    // and reaches the line editor.
    close_completions(shell);
    return combo.modifiers == CliModKeyNo && combo.key == CliKeyEsc;
}

// ---- running commands ------------------------------------------------------------------------

struct CommandRun {
    CliRegistryCommand command;
    PipeSide* pipe;
    TamoString* args;
};

// Runs on the worker thread: unless the command opts out, the pipe becomes that thread's stdin and
// stdout first, and output is flushed before the thread ends.
int32_t command_thread_body(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if (!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    tamo_thread_stdout_flush();
    return 0;
}

void attach_pipe(CliShell* shell);

void run_command(CliShell* shell, const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    // Everything after the first space is passed as arguments, and a line without a space gets
    // empty ones: "audio start x" runs "audio" with "start x".
    CommandRun run{
        {},
        shell->pipe,
        tamo_string_alloc_set_str(blank == std::string::npos ? "" : line.c_str() + blank + 1)};
    // The main registry is searched first, so a command there shadows a built-in of the same name.
    const bool found =
        cli_registry_get_command(shell->main_registry, name.c_str(), &run.command) ||
        cli_registry_get_command(shell->builtin_registry, name.c_str(), &run.command);
    // The loader stays while a command runs: commands start and stop applications through it.
    if (found) tamo_record_open(RECORD_LOADER);
    if (!found) {
        print_format("\033[31mcould not find command `%s`, try `help`\033[0m", name.c_str());
    } else if (run.command.flags & CliCommandFlagUseShellThread) {
        run.command.execute_callback(shell->pipe, run.args, run.command.context);
        tamo_thread_stdout_flush();
    } else {
        // The command reads the pipe itself while it runs; the shell's loop stays away from it.
        pipe_detach_from_event_loop(shell->pipe);
        // The worker gets the address of run in this stack frame, which stays valid because the
        // thread is joined before the function returns.
        TamoThread* thread =
            tamo_thread_alloc_ex(name.c_str(), run.command.stack_depth, command_thread_body, &run);
        tamo_thread_start(thread);
        tamo_thread_join(thread);
        tamo_thread_free(thread);
        // Installs the pipe again as the shell's stdio and reconnects its callbacks, undoing the
        // detach above.
        attach_pipe(shell);
    }
    if (found) tamo_record_close(RECORD_LOADER);
    tamo_string_free(run.args);
}

// ---- the line editor -------------------------------------------------------------------------

// A line recalled from the history is copied before its first change.
std::string& editable_line(CliShell* shell) {
    // E.g. after Up to entry 2 and a typed letter, entry 2 is copied to entry 0 and edited there,
    // leaving entry 2 as it was.
    if (shell->history_position != 0) {
        shell->history[0] = shell->history[shell->history_position];
        shell->history_position = 0;
    }
    return shell->history[0];
}

void submit(CliShell* shell) {
    const std::string command = trimmed(shell->line());
    print("\r\n");
    if (command.empty()) {
        shell->history[0].clear();
        shell->history_position = 0;
        shell->line_position = 0;
        print_prompt(shell);
        return;
    }
    auto& history = shell->history;
    if (shell->history_position == 0) {
        // A new line equal to an older entry is treated as a recall of it, so that entry moves to
        // the front instead of being stored twice.
        const auto same = std::find(history.begin() + 1, history.end(), command);
        if (same != history.end()) shell->history_position = same - history.begin();
    }
    // The recalled entry is removed, the command becomes the newest entry and a fresh empty line
    // goes to index 0; past 10 remembered commands the oldest drops off. E.g. ["b","a","b"] with
    // "b" typed becomes ["","b","a"].
    if (shell->history_position != 0) history.erase(history.begin() + shell->history_position);
    history[0] = command;
    history.insert(history.begin(), std::string());
    if (history.size() > kHistoryCommands + 1) history.pop_back();
    shell->history_position = 0;
    shell->line_position = 0;

    run_command(shell, command);
    // exit stops the loop from inside run_command, so no prompt is left on the terminal after the
    // shell ends.
    if (!shell->about_to_exit) print_prompt(shell);
}

// Moves left over the run of same-class characters before position: in "ab  cd", 6 gives 4 and 4
// gives 2.
size_t run_start_before(const std::string& line, size_t position) {
    if (position == 0) return 0;
    const CharClass kind = class_of(line[position - 1]);
    while (position > 0 && class_of(line[position - 1]) == kind)
        position--;
    return position;
}

size_t run_end_after(const std::string& line, size_t position) {
    if (position >= line.size()) return line.size();
    const CharClass kind = class_of(line[position]);
    while (position < line.size() && class_of(line[position]) == kind)
        position++;
    return position;
}

void bell() {
    print("\a");
}

void line_editor_handle(CliShell* shell, CliKeyCombo combo) {
    const std::string& line = shell->line();
    size_t& cursor = shell->line_position;
    if (combo.modifiers == CliModKeyCtrl) {
        if (combo.key == CliKeyLeft) cursor = run_start_before(line, cursor);
        if (combo.key == CliKeyRight) cursor = run_end_after(line, cursor);
        if (combo.key == CliKeyLeft || combo.key == CliKeyRight) redraw_line(shell);
        return;
    }
    if (combo.modifiers != CliModKeyNo) return;
    switch (combo.key) {
        case CliKeyETX:
            print("^C");
            shell->history[0].clear();
            shell->history_position = 0;
            cursor = 0;
            print_prompt(shell);
            return;
        case CliKeyEOT:
            // Ctrl-D runs exit through the same lookup as typing it, without adding it to the
            // history.
            shell->about_to_exit = true;
            print("^D");
            run_command(shell, "exit");
            return;
        case CliKeyCR:
            submit(shell);
            return;
        case CliKeyUp:
        case CliKeyDown: {
            const size_t last = shell->history.size() - 1;
            size_t& position = shell->history_position;
            // Up walks toward older entries and rings at the oldest; Down rings once back at the
            // line being edited.
            if (combo.key == CliKeyUp ? position == last : position == 0) {
                bell();
                return;
            }
            // Adding -1 to the size_t position wraps around to a decrement.
            position += combo.key == CliKeyUp ? 1 : -1;
            cursor = shell->line().size();
            redraw_line(shell);
            return;
        }
        case CliKeyLeft:
        case CliKeyRight:
            if (combo.key == CliKeyLeft ? cursor == 0 : cursor == line.size()) return;
            cursor += combo.key == CliKeyLeft ? -1 : 1;
            print(combo.key == CliKeyLeft ? "\033[D" : "\033[C");
            return;
        case CliKeyHome:
        case CliKeyEnd:
            cursor = combo.key == CliKeyHome ? 0 : line.size();
            redraw_line(shell);
            return;
        case CliKeyBackspace:
        case CliKeyDEL:
            if (cursor == 0) {
                bell();
                return;
            }
            editable_line(shell).erase(--cursor, 1);
            redraw_line(shell);
            return;
        case CliKeyFF:
            print("\033[2J\033[H");
            redraw_line(shell);
            return;
        case CliKeyETB: {
            // Ctrl-W deletes the run left of the cursor: "ab  cd" with the cursor at 4 leaves
            // "abcd" with the cursor at 2.
            const size_t start = run_start_before(line, cursor);
            if (start == cursor) return;
            editable_line(shell).erase(start, cursor - start);
            cursor = start;
            redraw_line(shell);
            return;
        }
        default:
            if (combo.key < 0x20 || combo.key > 0x7E) return;
            if (line.size() >= kMaxLineLength) {
                bell();
                return;
            }
            editable_line(shell).insert(cursor++, 1, static_cast<char>(combo.key));
            // Typing at the end needs only an echo of the character; inserting mid-line redraws to
            // shift the tail.
            if (cursor == shell->line().size())
                print(std::string_view(reinterpret_cast<const char*>(&combo.key), 1));
            else
                redraw_line(shell);
            return;
    }
}

void handle_key(CliShell* shell, CliKeyCombo combo) {
    if (completions_handle(shell, combo)) return;
    line_editor_handle(shell, combo);
}

// ---- the loop --------------------------------------------------------------------------------

void stop_when_drained(CliShell* shell) {
    // The loop ends only once the pipe is broken and every byte already received has been handled.
    if (pipe_state(shell->pipe) == PipeStateBroken && pipe_bytes_available(shell->pipe) == 0)
        tamo_event_loop_stop(shell->event_loop);
}

void on_data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The one-shot timer restarts on every byte, so the parser's timeout fires only after the
    // input pauses.
    tamo_event_loop_timer_start(shell->ansi_parsing_timer, kAnsiPauseTicks);
    char byte = 0;
    // Reads one byte per call without waiting; the parser yields a key only once a sequence is
    // complete.
    if (pipe_receive(pipe, &byte, 1, 0) == 1) {
        if (const auto combo = shell->ansi_parser.feed(byte)) handle_key(shell, *combo);
    }
    stop_when_drained(shell);
}

void on_pipe_broken(PipeSide*, void* context) {
    stop_when_drained(static_cast<CliShell*>(context));
}

void on_ansi_pause(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    if (const auto combo = shell->ansi_parser.timeout()) handle_key(shell, *combo);
}

// Notifications that came too late are answered, so no caller waits forever.
void answer_late_notifications(CliShell* shell) {
    NotificationRequest* request = nullptr;
    while (tamo_message_queue_get(shell->api_queue, &request, 0) == TamoStatusOk)
        tamo_api_lock_release(request->lock);
}

void on_request(void* queue, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    NotificationRequest* request = nullptr;
    if (tamo_message_queue_get(static_cast<TamoMessageQueue*>(queue), &request, 0) != TamoStatusOk)
        return;
    const char* tag = shell->prompt.empty() ? "notification" : shell->prompt.c_str();
    print("\033[1G");
    const std::string_view text(request->text);
    size_t start = 0;
    // Splits at newlines and prints each piece on its own row, clearing the rest of the row;
    // "a\nb" prints two rows, and empty text or a trailing newline gives an empty row.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string piece(text.substr(start, end - start));
        print_format("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", tag, piece.c_str());
        start = end + 1;
    }
    // Restores the prompt row and any shown completion list under the printed text, then wakes the
    // waiting caller.
    redraw_line(shell);
    if (shell->is_displaying) draw_completions(shell);
    tamo_api_lock_release(request->lock);
}

void attach_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived);
    pipe_set_broken_callback(shell->pipe, on_pipe_broken);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
}

// ---- built-in commands -----------------------------------------------------------------------

struct HelpColumns {
    size_t printed = 0;
};

void print_help_name(const char* name, const CliRegistryCommand*, void* context) {
    auto* columns = static_cast<HelpColumns*>(context);
    print_format("%-30s", name);
    if (++columns->printed % kCompletionColumns == 0) print("\r\n");
}

void help_command(PipeSide*, TamoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    print("Available commands:\r\n\033[32m");
    HelpColumns columns;
    cli_registry_get_commands(shell->main_registry, print_help_name, &columns);
    cli_registry_get_commands(shell->builtin_registry, print_help_name, &columns);
    if (columns.printed % kCompletionColumns != 0) print("\r\n");
    print_format("\033[0m\r\nFind out more: %s\r\n", TUVOBOX_CLI_DOCS_URL);
}

void exit_command(PipeSide*, TamoString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    shell->about_to_exit = true;
    tamo_event_loop_stop(shell->event_loop);
}

int32_t shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // A pipe already broken at start skips all setup; the pipe is only freed, if asked.
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }
    // Built-ins run on the shell thread and get the shell itself as their context.
    constexpr uint32_t kBuiltinFlags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    shell->builtin_registry = cli_registry_alloc();
    cli_registry_add_command(shell->builtin_registry, "help", kBuiltinFlags, help_command, shell);
    cli_registry_add_command(shell->builtin_registry, "?", kBuiltinFlags, help_command, shell);
    cli_registry_add_command(shell->builtin_registry, "exit", kBuiltinFlags, exit_command, shell);
    shell->history.assign(1, std::string());
    shell->history_position = 0;
    shell->line_position = 0;
    shell->about_to_exit = false;
    shell->is_displaying = false;
    shell->ansi_parser = {};

    shell->event_loop = tamo_event_loop_alloc();
    shell->ansi_parsing_timer = tamo_event_loop_timer_alloc(shell->event_loop, on_ansi_pause,
                                                            TamoEventLoopTimerTypeOnce, shell);
    tamo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue,
                                            TamoEventLoopEventIn, on_request, shell);
    attach_pipe(shell);

    TAMO_LOG_D(kTag, "Started");
    shell->motd(shell->callback_context);
    print_prompt(shell);
    // Blocks until exit, Ctrl-D or a drained broken pipe stops the loop.
    tamo_event_loop_run(shell->event_loop);
    TAMO_LOG_D(kTag, "Stopped");

    pipe_detach_from_event_loop(shell->pipe);
    tamo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    // The queue was unsubscribed first, so no request is dispatched through the loop after this
    // point; those still queued are released here.
    answer_late_notifications(shell);
    tamo_event_loop_timer_free(shell->ansi_parsing_timer);
    tamo_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_registry_free(shell->builtin_registry);
    shell->builtin_registry = nullptr;
    shell->history.clear();
    shell->variants.clear();
    tamo_thread_stdout_flush();
    tamo_thread_set_stdout_callback(nullptr, nullptr);
    tamo_thread_set_stdin_callback(nullptr, nullptr);
    if (shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

}  // namespace

CliShell* cli_shell_alloc(CliShellMotd motd, void* motd_context, PipeSide* pipe,
                          CliRegistry* registry, const CliShellExtConfig* ext_config) {
    tamo_check(motd && pipe && registry);
    auto* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = motd_context;
    shell->pipe = pipe;
    shell->main_registry = registry;
    shell->ext_config = ext_config;
    shell->api_queue = tamo_message_queue_alloc(4, sizeof(NotificationRequest*));
    // The thread is created here but runs only after cli_shell_start.
    shell->thread = tamo_thread_alloc_ex("CliShell", kShellStackSize, shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    tamo_check(shell);
    tamo_thread_free(shell->thread);
    tamo_message_queue_free(shell->api_queue);
    delete shell;
}

void cli_shell_start(CliShell* shell) {
    tamo_check(shell);
    tamo_thread_start(shell->thread);
}

bool cli_shell_is_running(CliShell* shell) {
    tamo_check(shell);
    return tamo_thread_get_state(shell->thread) != TamoThreadStateStopped;
}

void cli_shell_join(CliShell* shell) {
    tamo_check(shell);
    tamo_thread_join(shell->thread);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    // The prompt may change only while the thread is stopped, since the shell thread reads it
    // without a lock.
    tamo_check(shell && tamo_thread_get_state(shell->thread) == TamoThreadStateStopped);
    shell->prompt = prompt ? prompt : "";
}

void cli_shell_free_pipe_on_exit(CliShell* shell, bool free_pipe) {
    tamo_check(shell);
    shell->free_pipe_on_exit = free_pipe;
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    tamo_check(shell && text);
    // A call from the shell thread would wait on itself, as only that thread answers requests.
    tamo_check(tamo_thread_get_current() != shell->thread);
    if (tamo_thread_get_state(shell->thread) != TamoThreadStateRunning) return;
    NotificationRequest request{text, tamo_api_lock_alloc()};
    NotificationRequest* pointer = &request;
    // The shell may end at any moment, even after its last look at the queue: a request it can no
    // longer take is answered here once its thread has ended for good.
    while (tamo_message_queue_put(shell->api_queue, &pointer, kNotificationSliceTicks) !=
           TamoStatusOk) {
        if (tamo_thread_get_state(shell->thread) == TamoThreadStateStopped) {
            tamo_event_flag_free(request.lock);
            return;
        }
    }
    // Waits in 100-tick slices for the lock to be released; only a timeout is accepted as an
    // error.
    for (;;) {
        const uint32_t flags = tamo_event_flag_wait(request.lock, kTamoApiLockDone, TamoFlagWaitAny,
                                                    kNotificationSliceTicks);
        if (!(flags & TamoFlagError)) break;
        tamo_check(flags == TamoFlagErrorTimeout);
        // Whoever takes the request answers it: the shell, or a caller draining after it.
        if (tamo_thread_get_state(shell->thread) == TamoThreadStateStopped) {
            // Once the shell has stopped, this caller drains the queue itself, releasing its own
            // request and any other waiter's, so the next wait returns at once.
            answer_late_notifications(shell);
        }
    }
    // The request leaves this frame only after it was answered, because whoever takes it holds its
    // address until then.
    tamo_event_flag_free(request.lock);
}
