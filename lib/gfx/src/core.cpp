// Library set-up, hooks, logging and misuse handling.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace gfx {
namespace detail {

Context& context() {
    static Context ctx;
    return ctx;
}

void vlog(LogLevel level, const char* fmt, va_list args) {
    const auto& hooks = context().hooks;
    if (hooks.log == nullptr) return;
    char line[256];
    // n is the untruncated length, so it is capped. At most 254 characters are kept, leaving room
    // for the newline and the terminator.
    int n = std::vsnprintf(line, sizeof(line) - 1, fmt, args);
    if (n < 0) return;
    size_t len = std::min(static_cast<size_t>(n), sizeof(line) - 2);
    line[len] = '\n';
    line[len + 1] = '\0';
    hooks.log(level, line);
}

void log(LogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlog(level, fmt, args);
    va_end(args);
}

// Returns true only the first time a key is seen, until deinit clears the list. The search is
// linear.
bool first_time(const void* key) {
    auto& seen = context().logged_once;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    return true;
}

[[noreturn]] void fatal(const char* message) {
    const auto& hooks = context().hooks;
    if (hooks.fatal != nullptr) hooks.fatal(message);
    // Traps even if the fatal hook returns.
    __builtin_trap();
}

}  // namespace detail

void init(const Hooks& hooks) {
    auto& ctx = detail::context();
    detail::check(!ctx.initialized, "gfx: init called twice");
    detail::check(hooks.tick_get != nullptr, "gfx: init without tick hook");
    ctx.hooks = hooks;
    ctx.initialized = true;
    ctx.default_font = &font_ark_regular_10;
    ctx.fs_default_letter = 'C';
}

void deinit() {
    auto& ctx = detail::context();
    if (!ctx.initialized) return;
    // Deletes the displays first, then the animations without callbacks, then the remaining
    // timers, including the animation timer.
    detail::displays_delete_all();
    detail::anims_delete_all_silently();
    detail::timers_delete_all();
    ctx.fs_drivers = {};
    ctx.logged_once.clear();
    ctx.default_display = nullptr;
    ctx.initialized = false;
    ctx.hooks = Hooks{};
}

bool is_initialized() {
    return detail::context().initialized;
}

void lock() {
    const auto& hooks = detail::context().hooks;
    if (hooks.lock != nullptr) hooks.lock(hooks.lock_context);
}

bool lock_timeout(uint32_t timeout_ms) {
    const auto& hooks = detail::context().hooks;
    // Without a timeout hook this blocks in lock() and always reports success.
    if (hooks.lock_timeout != nullptr) return hooks.lock_timeout(hooks.lock_context, timeout_ms);
    lock();
    return true;
}

void unlock() {
    const auto& hooks = detail::context().hooks;
    if (hooks.unlock != nullptr) hooks.unlock(hooks.lock_context);
}

uint32_t tick_get() {
    const auto& hooks = detail::context().hooks;
    // Returns 0 only when there is no tick hook, since init requires one.
    return hooks.tick_get != nullptr ? hooks.tick_get() : 0;
}

uint32_t tick_elapsed(uint32_t prev) {
    // Unsigned wrap keeps the result right: prev 0xFFFFFFF0 with now 0x10 gives 0x20.
    return tick_get() - prev;
}

}  // namespace gfx
