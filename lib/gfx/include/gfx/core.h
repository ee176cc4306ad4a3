// Set-up of the graphics library and the hooks that connect it to the system: the global lock,
// the millisecond tick, the log and the fatal-error handler.
//
// The library is single-threaded: every call (objects, styles, displays, timers) must hold the
// global library lock, which the system provides through Hooks::lock and Hooks::unlock (a plain,
// non-recursive mutex). timer_handler() (timer.h) takes the lock itself around its work, so code
// that runs inside it (timer callbacks, flush callbacks, event handlers) already holds it and must
// not take it again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

enum class LogLevel : uint8_t { Trace = 0, Info = 1, Warn = 2, Error = 3, User = 4 };

struct Hooks {
    // Milliseconds since some start, wrapping at 2^32. Required.
    uint32_t (*tick_get)() = nullptr;
    // The global library lock; both may be null when only one thread uses the library.
    void (*lock)(void* context) = nullptr;
    void (*unlock)(void* context) = nullptr;
    // Takes the same lock, giving up after `timeout_ms` (false). Null: lock() without a limit.
    bool (*lock_timeout)(void* context, uint32_t timeout_ms) = nullptr;
    void* lock_context = nullptr;
    // Receives each log line; the text ends with '\n'. May be null (no log).
    void (*log)(LogLevel level, const char* line) = nullptr;
    // Called on misuse with a short message; must not return. Null: the library traps.
    void (*fatal)(const char* message) = nullptr;
    // Bytes the system heap can still give; image decoding refuses pictures whose decoding
    // would take more than half of it. Null: not checked.
    size_t (*heap_free)() = nullptr;
};

// Initialises the library with the hooks (copied). Calling it twice is misuse.
void init(const Hooks& hooks);
// Deletes every display, object and timer and forgets the hooks (for tests and shutdown).
void deinit();
bool is_initialized();

// Takes and releases the global library lock through the hooks.
void lock();
void unlock();
// For threads that must not wait long for the library (a renderer delivering frames): true when
// the lock was taken within `timeout_ms`.
bool lock_timeout(uint32_t timeout_ms);

// The tick hook's value, and the milliseconds elapsed since `prev` (wrapping safely).
uint32_t tick_get();
uint32_t tick_elapsed(uint32_t prev);

}  // namespace gfx
