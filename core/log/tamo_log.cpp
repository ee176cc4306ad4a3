/*
 * Routes log text to registered handlers under one recursive mutex held in a never-destroyed state
 * object. A formatted line is filtered by level, then sent as header, body and line end through
 * tamo_log_puts and tamo_log_tx. Each of those takes the mutex again, which works because the
 * mutex is recursive. Before the scheduler starts, the lock is implied. With interrupts masked,
 * tamo_log_tx skips the mutex and walks the handlers directly. Nothing is output until
 * tamo_log_init has created the mutex.
 */
#include "tamo_log.h"

#include <array>
#include <cstdarg>
#include <cstring>
#include <forward_list>
#include <string_view>

#include "check/crash_state.h"
#include "check/tamo_check.h"
#include "kernel/tamo_kernel.h"
#include "kernel/tamo_mutex.h"
#include "log_raw.h"
#include "port/kernel_port.h"
#include "string/tamo_string.h"

namespace {

struct LevelInfo {
    std::string_view name;
    const char* letter;
    const char* colour;
};

// Entries are indexed by TamoLogLevel value: level_to_string and level_from_string both rely on
// each position matching its level number.
constexpr std::array<LevelInfo, 7> kLevels = {{
    {"default", " ", "\033[0m"},
    {"none", " ", "\033[0m"},
    {"error", "E", "\033[0;31m"},
    {"warn", "W", "\033[0;33m"},
    {"info", "I", "\033[0;32m"},
    {"debug", "D", "\033[0;34m"},
    {"trace", "T", "\033[0;35m"},
}};

struct LogState {
    volatile TamoLogLevel level = TamoLogLevelInfo;
    TamoMutex* mutex = nullptr;
    // Newest first; changed only under the mutex, walked without it from interrupts.
    std::forward_list<TamoLogHandler> handlers;
};

LogState& log_state() {
    // Never destroyed: threads may log until the process ends.
    alignas(LogState) static unsigned char storage[sizeof(LogState)];
    // Placement new into static storage means no destructor ever runs for the state.
    static LogState* state = new (storage) LogState();
    return *state;
}

bool same(const TamoLogHandler& a, const TamoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void walk_handlers(const uint8_t* data, size_t size) {
    for (const TamoLogHandler& handler : log_state().handlers) {
        handler.callback(data, size, handler.context);
    }
}

// Waits without limit while the scheduler runs; with the scheduler suspended a held mutex cannot
// be waited for.
uint32_t line_wait() {
    // With the scheduler suspended the timeout is 0, so a line that cannot get the mutex at once
    // is dropped instead of waiting.
    return kport::scheduler_state() == kport::SchedulerState::Running ? TamoWaitForever : 0;
}

// The log mutex. Before the scheduler starts only one context runs, and a mutex has no task to
// belong to: the lock is then implied.
class LogLock {
  public:
    // Before the scheduler starts, needed_ is false and taken_ is true, so no mutex call happens
    // and the release is skipped as well.
    explicit LogLock(uint32_t timeout)
        : needed_(kport::scheduler_state() != kport::SchedulerState::NotStarted),
          taken_(!needed_ || tamo_mutex_acquire(log_state().mutex, timeout) == TamoStatusOk) {}
    ~LogLock() {
        if (needed_ && taken_) tamo_mutex_release(log_state().mutex);
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
    bool taken() const { return taken_; }

  private:
    bool needed_;
    bool taken_;
};

}  // namespace

void tamo_log_init() {
    LogState& s = log_state();
    s.level = TamoLogLevelInfo;
    // A repeated init keeps the existing mutex but resets the level to Info and drops all
    // handlers.
    if (s.mutex == nullptr) s.mutex = tamo_mutex_alloc(TamoMutexTypeRecursive);
    s.handlers.clear();
}

void tamo_log_print_format(TamoLogLevel level, const char* tag, const char* format, ...) {
    LogState& s = log_state();
    // Larger level numbers are more verbose, so with the level at Info a Debug line is skipped.
    // Every line is skipped before init.
    if (s.level < level || s.mutex == nullptr) return;
    tamo_check(level < kLevels.size());
    // The puts calls below lock again through tamo_log_tx, which the recursive mutex allows for
    // the same owner.
    LogLock lock(line_wait());
    if (!lock.taken()) return;

    const LevelInfo& info = kLevels[level];
    TamoString* text = tamo_string_alloc();
    tamo_string_printf(text, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(tamo_get_tick()),
                       info.colour, info.letter, tag);
    tamo_log_puts(tamo_string_get_cstr(text));

    va_list arguments;
    va_start(arguments, format);
    tamo_string_vprintf(text, format, arguments);
    va_end(arguments);
    tamo_log_puts(tamo_string_get_cstr(text));

    tamo_log_puts("\r\n");
    tamo_string_free(text);
}

void tamo_log_set_level(TamoLogLevel level) {
    tamo_check(level <= TamoLogLevelTrace);
    // Default is stored as Info, so tamo_log_get_level never returns Default.
    log_state().level = level == TamoLogLevelDefault ? TamoLogLevelInfo : level;
}

TamoLogLevel tamo_log_get_level() {
    return log_state().level;
}

bool tamo_log_level_to_string(TamoLogLevel level, const char** text) {
    tamo_check(text != nullptr);
    if (level >= kLevels.size()) return false;
    *text = kLevels[level].name.data();
    return true;
}

bool tamo_log_level_from_string(const char* text, TamoLogLevel* level) {
    tamo_check(text != nullptr && level != nullptr);
    for (size_t i = 0; i < kLevels.size(); ++i) {
        // Comparing a string_view with const char* compares the whole text, so a prefix such as
        // "inf" does not match "info".
        if (kLevels[i].name == text) {
            *level = static_cast<TamoLogLevel>(i);
            return true;
        }
    }
    return false;
}

bool tamo_log_add_handler(TamoLogHandler handler) {
    tamo_check(handler.callback != nullptr);
    LogState& s = log_state();
    LogLock lock(TamoWaitForever);
    tamo_check(lock.taken());
    for (const TamoLogHandler& listed : s.handlers) {
        if (same(listed, handler)) return false;
    }
    // Adding at the front keeps the list newest first. An identical callback and context pair is
    // refused above with false.
    s.handlers.push_front(handler);
    return true;
}

bool tamo_log_remove_handler(TamoLogHandler handler) {
    LogState& s = log_state();
    LogLock lock(TamoWaitForever);
    tamo_check(lock.taken());
    // remove_if returns how many entries matched, so the result is false when the handler was not
    // listed.
    return s.handlers.remove_if(
               [&](const TamoLogHandler& listed) { return same(listed, handler); }) > 0;
}

void tamo_log_puts(const char* text) {
    tamo_check(text != nullptr);
    tamo_log_tx(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void tamo_log_putu32(uint32_t value) {
    tamo::log::put_decimal(value);
}

void tamo_log_puthex32(uint32_t value) {
    tamo::log::put_hex(value);
}

namespace tamo::log {

void put_hex(uintptr_t value) {
    // Two hex digits per byte plus the terminator. Digits are written backwards from the end, so
    // 0x2a prints "2a".
    char buffer[2 * sizeof(uintptr_t) + 1];
    size_t at = sizeof(buffer) - 1;
    buffer[at] = '\0';
    // The do-while writes at least one digit, so a zero value prints "0".
    do {
        buffer[--at] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    tamo_log_puts(buffer + at);
}

void put_decimal(size_t value) {
    // 21 characters hold the 20 digits of the largest 64-bit value plus the terminator.
    char buffer[21];
    size_t at = sizeof(buffer) - 1;
    buffer[at] = '\0';
    do {
        buffer[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    tamo_log_puts(buffer + at);
}

}  // namespace tamo::log

void tamo_log_tx(const uint8_t* data, size_t size) {
    LogState& s = log_state();
    if (s.mutex == nullptr) return;  // before tamo_log_init there is no handler to reach
    // With interrupts masked the mutex cannot be waited for. Output then proceeds only when no one
    // holds the mutex or crash_output_allowed accepts the holder.
    if (kport::interrupts_masked()) {
        const TamoThreadId holder = tamo_mutex_get_owner(s.mutex);
        if (holder != nullptr && !tamo::check::crash_output_allowed(holder)) return;
        walk_handlers(data, size);
        return;
    }
    // In a thread the handler walk runs under the mutex, so it cannot interleave with add_handler
    // or remove_handler.
    LogLock lock(TamoWaitForever);
    tamo_check(lock.taken());
    walk_handlers(data, size);
}
