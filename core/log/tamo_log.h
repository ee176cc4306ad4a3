// The log: tagged, levelled messages turned into coloured lines and handed to a list of output
// handlers (the serial port, a command-line connection streaming the log).
//
// A line reads "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n". Its three pieces (header,
// message, line end) are separate handler calls under the log's recursive mutex, so no other
// thread's output comes between them. Handlers run on the logging thread with that mutex held:
// they must not block for long nor take locks a logging thread may hold.
//
// Raw output (tamo_log_puts, _putu32, _puthex32, _tx) from an interrupt or with interrupts masked
// walks the handlers without the mutex, and is dropped while some thread holds it (a line in
// progress is never interleaved). The one exception is the crash report: its own thread's
// unfinished line does not silence it.
//
// Every call is for threads unless marked; tamo_log_init runs once before the scheduler starts.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    TamoLogLevelDefault = 0,  // stored as Info
    TamoLogLevelNone = 1,
    TamoLogLevelError = 2,
    TamoLogLevelWarn = 3,
    TamoLogLevelInfo = 4,
    TamoLogLevelDebug = 5,
    TamoLogLevelTrace = 6,
} TamoLogLevel;

typedef void (*TamoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same when callback and context are both equal.
typedef struct {
    TamoLogHandlerCallback callback;
    void* context;
} TamoLogHandler;

// Level Info, the recursive mutex, no handlers. Calling it again (a restart of the firmware in
// the same process) drops every handler and keeps the mutex.
void tamo_log_init();

// Prints one line when `level` is at most the current level. A line that cannot take the mutex
// (before the scheduler runs, while another task holds it) is dropped.
void tamo_log_print_format(TamoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Levels above Trace crash; Default is stored as Info. Any context.
void tamo_log_set_level(TamoLogLevel level);
TamoLogLevel tamo_log_get_level();

// Lookups in the level names table ("default", "none", "error", "warn", "info", "debug",
// "trace"; exact, lower case). False when not found. Any context.
bool tamo_log_level_to_string(TamoLogLevel level, const char** text);
bool tamo_log_level_from_string(const char* text, TamoLogLevel* level);

// Adds a handler at the head of the list; false when the same handler is already listed. A null
// callback crashes.
bool tamo_log_add_handler(TamoLogHandler handler);
// Removes every listed handler equal to `handler`; true when one was removed.
bool tamo_log_remove_handler(TamoLogHandler handler);

// Raw output through the handlers, no line header. Any context (see above).
void tamo_log_puts(const char* text);    // null crashes
void tamo_log_putu32(uint32_t value);    // decimal
void tamo_log_puthex32(uint32_t value);  // lower-case hexadecimal, no prefix or leading zeros
void tamo_log_tx(const uint8_t* data, size_t size);

// Convenience forms.
#define TAMO_LOG_E(tag, format, ...) \
    tamo_log_print_format(TamoLogLevelError, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define TAMO_LOG_W(tag, format, ...) \
    tamo_log_print_format(TamoLogLevelWarn, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define TAMO_LOG_I(tag, format, ...) \
    tamo_log_print_format(TamoLogLevelInfo, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define TAMO_LOG_D(tag, format, ...) \
    tamo_log_print_format(TamoLogLevelDebug, tag, format __VA_OPT__(, ) __VA_ARGS__)
#define TAMO_LOG_T(tag, format, ...) \
    tamo_log_print_format(TamoLogLevelTrace, tag, format __VA_OPT__(, ) __VA_ARGS__)
