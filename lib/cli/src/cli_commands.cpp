/*
 * Creates the main command registry and holds the built-in commands; every command prints with
 * printf to the thread's standard output, which the shell binds to its pipe. The registry is
 * filled in a fixed order and only then published as a record, so a reader of the record sees it
 * complete. The log command joins the log through a handler that feeds a stream buffer, which the
 * command's own thread drains until Ctrl+C or a broken pipe; date reads or sets the real-time
 * clock.
 */
#include "cli_commands.h"

#include <cstdio>
#include <iterator>

#include "boot/corvan_tables.h"
#include "boot/corvan_version.h"
#include "check/tamo_check.h"
#include "hal/tamo_hal_rtc.h"
#include "kernel/tamo_kernel.h"
#include "kernel/tamo_stream_buffer.h"
#include "log/tamo_log.h"
#include "memmgr/memmgr.h"
#include "record/tamo_record.h"
#include "thread/tamo_thread.h"
#include "toolbox/datetime.h"

namespace {

// The longest wait for log text before the loop checks again for Ctrl+C or a broken pipe.
constexpr uint32_t kLogPollTicks = 100;
// Log text that arrives while the buffer is full is lost, since the handler sends without waiting.
constexpr size_t kLogBufferSize = 2048;

void print_log_levels() {
    printf(
        "<log> — start logging using the current level from the system settings\r\n"
        "<log error> — only critical errors and other important messages\r\n"
        "<log warn> — non-critical errors and warnings including <log error>\r\n"
        "<log info> — non-critical information including <log warn>\r\n"
        "<log default> — the default system log level (equivalent to <log info>)\r\n"
        "<log debug> — debug information including <log info> (may impact system "
        "performance)\r\n"
        "<log trace> — system traces including <log debug> (may impact system "
        "performance)\r\n");
}

// Runs on whatever thread logs: never blocks, drops what does not fit.
void forward_log(const uint8_t* data, size_t size, void* context) {
    // Timeout 0 means a logging thread never waits for the command to drain the buffer.
    tamo_stream_buffer_send(static_cast<TamoStreamBuffer*>(context), data, size, 0);
}

void print_datetime(const char* intro, const DateTime& t) {
    printf("%s%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d\r\n", intro, t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.weekday);
}

}  // namespace

// Adding replaces a command of the same name, so a row of the plug-in table overrides a built-in
// of that name, and the debug commands are applied last.
void cli_on_system_start() {
    CliRegistry* registry = cli_registry_alloc();
    const struct {
        const char* name;
        CliCommandExecuteCallback callback;
        void* context;
    } builtin[] = {
        {"device_info", cli_command_device_info, nullptr},
        {"sysctl", cli_command_sysctl, registry},
        {"status_lights", cli_command_status_lights, nullptr},
        {"light_sensor", cli_command_light_sensor, nullptr},
        {"audio", cli_command_audio, nullptr},
        {"date", cli_command_date, nullptr},
    };
    // Each built-in is parallel-safe and gets the default 4096-byte stack; sysctl alone receives
    // the registry as context, since it adds and removes the debug commands there.
    for (const auto& command : builtin) {
        cli_registry_add_command(registry, command.name, CliCommandFlagParallelSafe,
                                 command.callback, command.context);
    }
    // Table rows bring their own flags and stack size and no context.
    for (size_t i = 0; i < CORVAN_CLI_COMMANDS_COUNT; i++) {
        const CorvanInternalCommandApplication& row = CORVAN_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr,
                                    row.stack_size);
    }
    cli_apply_debug_mode(registry);
    tamo_record_create("cli", registry);
}

// The colours are 24-bit ANSI foreground sequences, and the frame's last line ends with a reset so
// later output is back to the terminal's colours.
void cli_main_motd(void*) {
    // Orange frame, red letters, green tag.
    constexpr const char* kFrame = "\033[38;2;255;140;0m";
    constexpr const char* kLetters = "\033[38;2;230;40;40m";
    constexpr const char* kTag = "\033[38;2;60;200;60m";
    constexpr const char* kArt[] = {
        R"( _____ _   ___   _____  ___  _____  __)",
        R"(|_   _| | | \ \ / / _ \| _ )/ _ \ \/ /)",
        R"(  | | | |_| |\ V / (_) | _ \ (_) >  < )",
        R"(  |_|  \___/  \_/ \___/|___/\___/_/\_\)",
    };
    printf("\r\n%s+------------------------------------------------+\r\n", kFrame);
    for (size_t row = 0; row < std::size(kArt); row++) {
        // Each art row is padded to 38 columns so the right frame lines up; the tag is printed on
        // the last row only, blanks of the same width on the others.
        printf("%s| %s%-38s %s%s%s |\r\n", kFrame, kLetters, kArt[row], kTag,
               row + 1 == std::size(kArt) ? "> CLI" : "     ", kFrame);
    }
    printf("%s+------------------------------------------------+\033[0m\r\n\r\n", kFrame);
    printf("Welcome to the Tuvobox command line. Type `help` for the commands.\r\n");
    const Version* version = version_get();
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}

void cli_command_echo(PipeSide*, TamoString* args, void*) {
    printf("%s\r\n", tamo_string_get_cstr(args));
}

void cli_command_uptime(PipeSide*, TamoString*, void*) {
    // For 93784 seconds this prints 01d 02h 03m 04s: 93784/86400 is 1, 93784/3600 is 26, modulo 24
    // is 2, then 3 minutes and 4 seconds.
    const unsigned long seconds = tamo_get_tick() / tamo_kernel_get_tick_frequency();
    printf("Uptime: %02lud %02luh %02lum %02lus\r\n", seconds / 86400, seconds / 3600 % 24,
           seconds / 60 % 60, seconds % 60);
}

void cli_command_free(PipeSide*, TamoString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, TamoString*, void*) {
    memmgr_heap_printf_free_blocks();
}

// With no word the current level is kept; an unknown word, "?" included, only lists the levels; a
// given level is in force while the command runs and is restored afterwards.
void cli_command_log(PipeSide* pipe, TamoString* args, void*) {
    const TamoLogLevel previous = tamo_log_get_level();
    TamoString* word = tamo_string_alloc();
    const bool level_given = args_read_string_and_trim(args, word);
    TamoLogLevel level = previous;
    const bool parsed =
        !level_given || tamo_log_level_from_string(tamo_string_get_cstr(word), &level);
    tamo_string_free(word);
    if (!parsed) {
        print_log_levels();
        return;
    }
    if (level_given) tamo_log_set_level(level);
    const char* name = "";
    tamo_log_level_to_string(tamo_log_get_level(), &name);
    printf(
        "Current log level: %s\r\nUse <log ?> to list available log levels\r\n"
        "Press CTRL+C to stop...\r\n",
        name);
    // The header goes out before the loop, because stdout is line-buffered and the loop may wait
    // long for log text.
    tamo_thread_stdout_flush();

    // A trigger level of 1 lets receive return as soon as one byte is waiting.
    TamoStreamBuffer* lines = tamo_stream_buffer_alloc(kLogBufferSize, 1);
    const TamoLogHandler handler{forward_log, lines};
    tamo_log_add_handler(handler);
    char chunk[256];
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Returns 0 after 100 ticks without text, so Ctrl+C is seen within that time even when
        // nothing is logged.
        const size_t read = tamo_stream_buffer_receive(lines, chunk, sizeof chunk, kLogPollTicks);
        if (read == 0) continue;
        tamo_thread_stdout_write(chunk, read);
        tamo_thread_stdout_flush();
    }
    // The handler is removed before the buffer is freed, so no logging thread can still send into
    // it.
    tamo_log_remove_handler(handler);
    tamo_stream_buffer_free(lines);
    if (level_given) tamo_log_set_level(previous);
}

void cli_command_date(PipeSide*, TamoString* args, void*) {
    if (tamo_string_empty(args)) {
        DateTime now{};
        tamo_hal_rtc_get_datetime(&now);
        print_datetime("", now);
        return;
    }
    unsigned short year, month, day, hour, minute, second, weekday;
    const int matched = sscanf(tamo_string_get_cstr(args), "%hu-%hu-%hu %hu:%hu:%hu %hu", &year,
                               &month, &day, &hour, &minute, &second, &weekday);
    // All seven fields are required; with fewer the format and the number of matched fields are
    // printed and the clock is left alone.
    if (matched < 7) {
        printf("Invalid datetime format, use `%s`. sscanf %d %s\r\n", "%Y-%m-%d %H:%M:%S %u",
               matched, tamo_string_get_cstr(args));
        return;
    }
    // Fields wider than the clock's are out of range before they would wrap.
    const bool fits = month <= 255 && day <= 255 && hour <= 255 && minute <= 255 && second <= 255 &&
                      weekday <= 255;
    // The clock's field order is hour, minute, second, day, month, year, weekday.
    const DateTime requested{static_cast<uint8_t>(hour),   static_cast<uint8_t>(minute),
                             static_cast<uint8_t>(second), static_cast<uint8_t>(day),
                             static_cast<uint8_t>(month),  year,
                             static_cast<uint8_t>(weekday)};
    // The clock holds only days that exist: 30 February would be a date it cannot count from.
    const bool valid = fits && datetime_validate_datetime(&requested) &&
                       requested.day <= datetime_get_days_per_month(
                                            datetime_is_leap_year(requested.year), requested.month);
    // Day 31 in month 4, for instance, fails the days-per-month test and nothing is written to the
    // clock.
    if (!valid) {
        printf("Invalid datetime data\r\n");
        return;
    }
    tamo_hal_rtc_set_datetime(&requested);
    // The echo shows the requested values, not a fresh reading of the clock.
    print_datetime("New datetime is: ", requested);
}
