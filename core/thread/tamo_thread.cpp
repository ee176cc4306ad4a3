/*
 * Wraps kernel tasks in TamoThread control blocks whose first member is the kernel task block, so
 * a thread's address is also its task handle and its TamoThreadId. A thread is configured while
 * stopped; start creates a static kernel task running thread_body, which records the thread in a
 * task-local slot, runs the callback, flushes buffered stdout, marks itself stopping, posts itself
 * to the reaper queue and suspends. tamo_thread_scrub drains that queue forever, deleting each
 * task and marking its thread stopped, which is what join waits for. tamo_thread_init must have
 * created the queue before any thread finishes.
 */
#include "thread/tamo_thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "hal/tamo_hal.h"
#include "kernel_port.h"
#include "tamo.h"

#define TAG "TamoThread"

namespace {

constexpr unsigned kThreadSlot = 1;  // task-local slot holding the TamoThread
// The only slot open to users through the local-storage calls; kThreadSlot stays reserved for the
// thread lookup.
constexpr unsigned kUserSlot = 0;
constexpr unsigned kFlagsNotifyIndex = 1;
// Up to eight finished threads can wait for the reaper; a ninth blocks in thread_body until a slot
// frees.
constexpr uint32_t kReaperQueueLength = 8;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kHeapBalanceSettleMs = 33;

// Carries TamoThread pointers from finishing thread bodies to tamo_thread_scrub; created once by
// tamo_thread_init.
TamoMessageQueue* reaper_queue = nullptr;

}  // namespace

struct TamoThread {
    kport::TaskBlock container;  // first: the thread's address is its kernel task handle
    void* stack_buffer;
    // Volatile because join polls it from another task without a lock while the thread and the
    // reaper write it.
    volatile TamoThreadState state;
    // Only readable through tamo_thread_get_return_code, which requires the stopped state.
    int32_t ret;
    TamoThreadCallback callback;
    void* context;
    TamoThreadStateCallback state_callback;
    void* state_context;
    TamoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    TamoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    struct {
        TamoThreadStdoutWriteCallback write_callback;
        TamoString* buffer;
        void* context;
    } output;
    struct {
        TamoThreadStdinReadCallback read_callback;
        TamoString* unread_buffer;
        void* context;
    } input;
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Copies before freeing so passing the field's own text still works; freeing first would make
// strdup read released memory.
void replace_text(char*& field, const char* text) {
    char* copy = copy_text(text);
    free(field);
    field = copy;
}

// Configuration is only allowed while no kernel task uses the block.
void require_stopped(const TamoThread* thread) {
    tamo_check(thread);
    tamo_check(thread->state == TamoThreadStateStopped);
}

// The callback runs on whichever task changes the state: the starter for Starting, the thread
// itself for Running and Stopping, the reaper for Stopped.
void set_state(TamoThread* thread, TamoThreadState state) {
    tamo_assert(thread);
    thread->state = state;
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// False for the control block of a thread that was never started: no kernel task lives there.
bool has_kernel_task(kport::TaskHandle task) {
    return kport::task_state(task) != kport::TaskState::Invalid;
}

// The calling kernel task's TamoThread, or null for tasks not started here.
TamoThread* thread_of_task(kport::TaskHandle task) {
    if (!task || !has_kernel_task(task)) return nullptr;
    auto* thread = static_cast<TamoThread*>(kport::task_local_get(task, kThreadSlot));
    // A foreign task's slot may hold something else; only a pointer equal to the task's own
    // address, which holds for every block started here, counts as ours.
    return thread == reinterpret_cast<TamoThread*>(task) ? thread : nullptr;
}

void common_init(TamoThread* thread) {
    thread->output.buffer = tamo_string_alloc();
    thread->input.unread_buffer = tamo_string_alloc();
    TamoThread* parent = tamo_thread_get_current();
    // Before the kernel runs there is no parent to inherit from, so the thread is labelled a
    // driver.
    if (!tamo_kernel_is_running()) {
        thread->appid = copy_text("driver");
    } else {
        thread->appid = copy_text(parent && parent->appid ? parent->appid : "unknown");
    }
    thread->priority = TamoThreadPriorityNormal;
    // All traces every thread, Tree inherits the creator's setting, None and Main trace none here.
    switch (tamo_hal_memory_get_heap_track_mode()) {
        case TamoHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case TamoHalMemoryHeapTrackModeTree:
            thread->heap_trace_enabled = parent && parent->heap_trace_enabled;
            break;
        case TamoHalMemoryHeapTrackModeNone:
        case TamoHalMemoryHeapTrackModeMain:
            thread->heap_trace_enabled = false;
            break;
    }
}

void send_output(TamoThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        // Without a stdout callback the text goes out through the log transmitter.
        tamo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void flush_output(TamoThread* thread) {
    TamoString* line = thread->output.buffer;
    if (tamo_string_empty(line)) return;
    send_output(thread, tamo_string_get_cstr(line), tamo_string_size(line));
    // Resetting also releases the heap buffer, so an idle thread keeps no line memory.
    tamo_string_reset(line);
}

TamoThread* current_with_streams() {
    TamoThread* thread = tamo_thread_get_current();
    // Stream calls from a task not started here stop the system.
    tamo_check(thread);
    return thread;
}

void thread_body(void* argument) {
    auto* thread = static_cast<TamoThread*>(argument);
    tamo_check(thread);
    tamo_check(kport::task_local_get(nullptr, kThreadSlot) == nullptr);
    // The slot is set before Running is announced so state callbacks and the body can find the
    // thread with tamo_thread_get_current.
    kport::task_local_set(nullptr, kThreadSlot, thread);

    tamo_check(thread->state == TamoThreadStateStarting);
    set_state(thread, TamoThreadStateRunning);

    const TamoThreadId id = tamo_thread_get_id(thread);
    // Tracing starts before the callback so all of its allocations are counted under this id.
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(id);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) tamo_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled) {
        // Let memory handed to other threads on the way out come back before counting.
        tamo_delay_ms(kHeapBalanceSettleMs);
        // A nonzero balance means the callback left allocations behind, so it is logged as an
        // error.
        thread->heap_size = memmgr_heap_get_thread_memory(id);
        const char* name = thread->name ? thread->name : "Thread";
        tamo_log_print_format(thread->heap_size ? TamoLogLevelError : TamoLogLevelInfo, TAG,
                              "%s allocation balance: %zu", name, thread->heap_size);
        memmgr_heap_disable_thread_trace(id);
    }

    tamo_check(thread->state == TamoThreadStateRunning);
    // Flushing before Stopping keeps a trailing partial line from being lost.
    flush_output(thread);
    set_state(thread, TamoThreadStateStopping);
    // The queue copies pointer-sized items from an address, so the pointer needs a variable to
    // point at.
    TamoThread* self = thread;
    tamo_check(tamo_message_queue_put(reaper_queue, &self, TamoWaitForever) == TamoStatusOk);
    // The task waits here for the reaper to delete it; it cannot continue past this point
    // normally.
    kport::task_suspend(nullptr);
    tamo_crash("You are doing it wrong");
}

}  // namespace

void tamo_thread_init() {
    tamo_check(!reaper_queue);
    // Each item is one TamoThread pointer.
    reaper_queue = tamo_message_queue_alloc(kReaperQueueLength, sizeof(TamoThread*));
}

// ---- creation and configuration --------------------------------------------------------------

TamoThread* tamo_thread_alloc() {
    // Value-initialised, so every pointer, callback and flag starts null or false.
    auto* thread = new TamoThread();
    common_init(thread);
    return thread;
}

TamoThread* tamo_thread_alloc_ex(const char* name, uint32_t stack_size, TamoThreadCallback callback,
                                 void* context) {
    TamoThread* thread = tamo_thread_alloc();
    tamo_thread_set_name(thread, name);
    // The stack is heap-allocated by the setter, which also checks the size.
    tamo_thread_set_stack_size(thread, stack_size);
    tamo_thread_set_callback(thread, callback);
    tamo_thread_set_context(thread, context);
    return thread;
}

TamoThread* tamo_thread_alloc_service(const char* name, uint32_t stack_size,
                                      TamoThreadCallback callback, void* context) {
    // Checked here because set_stack_size refuses service threads.
    tamo_check(stack_size > 0 && stack_size <= kTamoThreadMaxStackSize && stack_size % 4 == 0);
    // Block and stack come from the memory pool and are never released: free and join both refuse
    // services.
    auto* thread = new (memmgr_alloc_from_pool(sizeof(TamoThread))) TamoThread();
    common_init(thread);
    tamo_thread_set_name(thread, name);
    thread->stack_buffer = memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->callback = callback;
    thread->context = context;
    thread->is_service = true;
    return thread;
}

void tamo_thread_free(TamoThread* thread) {
    // The thread must have been reaped, not merely returned from its callback.
    require_stopped(thread);
    tamo_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    tamo_string_free(thread->output.buffer);
    tamo_string_free(thread->input.unread_buffer);
    delete thread;
}

void tamo_thread_set_name(TamoThread* thread, const char* name) {
    require_stopped(thread);
    replace_text(thread->name, name);
}

void tamo_thread_set_appid(TamoThread* thread, const char* appid) {
    require_stopped(thread);
    replace_text(thread->appid, appid);
}

void tamo_thread_set_stack_size(TamoThread* thread, size_t stack_size) {
    require_stopped(thread);
    tamo_check(!thread->is_service);
    // The size must be a multiple of 4 because start passes it as a word count; 4096 bytes become
    // 1024 words.
    tamo_check(stack_size > 0 && stack_size <= kTamoThreadMaxStackSize && stack_size % 4 == 0);
    free(thread->stack_buffer);
    thread->stack_buffer = malloc(stack_size);
    thread->stack_size = stack_size;
}

void tamo_thread_set_callback(TamoThread* thread, TamoThreadCallback callback) {
    require_stopped(thread);
    thread->callback = callback;
}

void tamo_thread_set_context(TamoThread* thread, void* context) {
    require_stopped(thread);
    thread->context = context;
}

void tamo_thread_set_priority(TamoThread* thread, TamoThreadPriority priority) {
    require_stopped(thread);
    tamo_check(priority <= TamoThreadPriorityIsr);
    thread->priority = priority;
}

void tamo_thread_set_state_callback(TamoThread* thread, TamoThreadStateCallback callback) {
    require_stopped(thread);
    thread->state_callback = callback;
}

void tamo_thread_set_state_context(TamoThread* thread, void* context) {
    require_stopped(thread);
    thread->state_context = context;
}

void tamo_thread_enable_heap_trace(TamoThread* thread) {
    require_stopped(thread);
    thread->heap_trace_enabled = true;
}

void tamo_thread_disable_heap_trace(TamoThread* thread) {
    require_stopped(thread);
    thread->heap_trace_enabled = false;
}

void tamo_thread_set_signal_callback(TamoThread* thread, TamoThreadSignalCallback callback,
                                     void* context) {
    tamo_check(thread);
    // Unlike the other setters, the running thread may change its own signal handler.
    tamo_check(thread->state == TamoThreadStateStopped || thread == tamo_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

// ---- running ---------------------------------------------------------------------------------

void tamo_thread_start(TamoThread* thread) {
    tamo_check(thread);
    tamo_check(thread->callback);
    tamo_check(thread->state == TamoThreadStateStopped);
    tamo_check(thread->stack_size > 0);
    // Set before the task exists because the new task may run at once and checks for Starting.
    set_state(thread, TamoThreadStateStarting);
    const kport::TaskHandle task =
        kport::task_create_static(&thread->container, thread_body, thread->name ? thread->name : "",
                                  static_cast<uint32_t>(thread->stack_size / 4), thread,
                                  thread->priority, thread->stack_buffer);
    // Static creation reports the supplied control block as the handle, which the address-as-id
    // scheme depends on.
    tamo_check(task == &thread->container);
}

bool tamo_thread_join(TamoThread* thread) {
    tamo_check(thread);
    tamo_check(!thread->is_service);
    // A thread waiting for itself would never see Stopped.
    tamo_check(thread != tamo_thread_get_current());
    // Waits for Stopped, set by the reaper after task deletion, not Stopping, so free or restart
    // is allowed afterwards.
    while (thread->state != TamoThreadStateStopped)
        tamo_delay_tick(kJoinPollTicks);
    return true;
}

TamoThreadState tamo_thread_get_state(TamoThread* thread) {
    tamo_check(thread);
    return thread->state;
}

int32_t tamo_thread_get_return_code(TamoThread* thread) {
    require_stopped(thread);
    return thread->ret;
}

TamoThreadId tamo_thread_get_id(TamoThread* thread) {
    tamo_check(thread);
    // The same address as the kernel task handle, so ids and handles convert by cast.
    return &thread->container;
}

TamoThreadId tamo_thread_get_current_id() {
    return kport::current_task();
}

TamoThread* tamo_thread_get_current() {
    return thread_of_task(kport::current_task());
}

TamoThreadSignalCallback tamo_thread_get_signal_callback(TamoThread* thread) {
    tamo_check(thread);
    return thread->signal_callback;
}

const char* tamo_thread_get_name(TamoThreadId thread_id) {
    // Returns null in interrupts, for a null id or for a dead task; threads started here give
    // their own name, other tasks the kernel's.
    if (kport::in_isr() || !thread_id) return nullptr;
    auto task = static_cast<kport::TaskHandle>(thread_id);
    if (!has_kernel_task(task)) return nullptr;
    if (TamoThread* thread = thread_of_task(task)) return thread->name;
    return kport::task_name(task);
}

const char* tamo_thread_get_appid(TamoThreadId thread_id) {
    // Interrupts, null ids and tasks not started here report "system".
    if (kport::in_isr() || !thread_id) return "system";
    TamoThread* thread = thread_of_task(static_cast<kport::TaskHandle>(thread_id));
    return thread && thread->appid ? thread->appid : "system";
}

size_t tamo_thread_get_stack_space(TamoThreadId thread_id) {
    auto task = static_cast<kport::TaskHandle>(thread_id);
    if (kport::in_isr() || !task || !has_kernel_task(task)) return 0;
    // Reports the kernel's high-water figure; 0 in an interrupt or for a dead task.
    return kport::task_stack_high_water(task);
}

void tamo_thread_set_current_priority(TamoThreadPriority priority) {
    tamo_check(priority <= TamoThreadPriorityIsr);
    kport::task_set_priority(nullptr, priority);
}

void tamo_thread_yield() {
    tamo_check(!kport::in_isr());
    kport::yield();
}

bool tamo_thread_signal(TamoThread* thread, uint32_t signal, void* arg) {
    tamo_check(thread);
    if (!thread->signal_callback) return false;
    // The handler runs on the caller's task, not the target's; false when none is set.
    return thread->signal_callback(signal, arg, thread->signal_context);
}

void* tamo_thread_local_storage_pointer_get(uint32_t index) {
    // Only slot 0 is accepted; any other index stops the system.
    tamo_check(index == kUserSlot);
    return kport::task_local_get(nullptr, kUserSlot);
}

void tamo_thread_local_storage_pointer_set(uint32_t index, void* value) {
    tamo_check(index == kUserSlot);
    kport::task_local_set(nullptr, kUserSlot, value);
}

// ---- thread flags ----------------------------------------------------------------------------

uint32_t tamo_thread_flags_set(TamoThreadId thread_id, uint32_t flags) {
    // Flags with the error bit set are refused because results with that bit signal failures.
    if (!thread_id || (flags & TamoFlagError)) return TamoFlagErrorParameter;
    auto task = static_cast<kport::TaskHandle>(thread_id);
    uint32_t value = 0;
    if (kport::in_isr()) {
        bool woken = false;
        // The first notify sets the bits; the second changes nothing and reads back the value
        // after setting, which is returned.
        kport::task_notify_from_isr(task, kFlagsNotifyIndex, flags, kport::NotifyAction::SetBits,
                                    nullptr, &woken);
        kport::task_notify_from_isr(task, kFlagsNotifyIndex, 0, kport::NotifyAction::None, &value,
                                    nullptr);
        kport::yield_from_isr(woken);
    } else {
        kport::task_notify(task, kFlagsNotifyIndex, flags, kport::NotifyAction::SetBits);
        kport::task_notify(task, kFlagsNotifyIndex, 0, kport::NotifyAction::None, &value);
    }
    return value;
}

uint32_t tamo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (kport::in_isr()) return TamoFlagErrorISR;
    if (flags & TamoFlagError) return TamoFlagErrorParameter;
    // Unless NoClear is given, the requested bits are passed to the kernel wait to be cleared on
    // wake.
    const uint32_t clear = (options & TamoFlagNoClear) ? 0 : flags;
    const bool wait_all = options & TamoFlagWaitAll;
    uint32_t accumulated = 0;
    // Counts down between wake-ups so repeated partial wakes cannot extend the total wait.
    uint32_t remaining = timeout;
    for (;;) {
        const uint32_t start = tamo_get_tick();
        uint32_t notified = 0;
        if (!kport::task_notify_wait(kFlagsNotifyIndex, 0, clear, &notified, remaining)) {
            // A zero timeout reports no resource rather than a timeout.
            return timeout ? TamoFlagErrorTimeout : TamoFlagErrorResource;
        }
        // Keeps only requested bits from earlier wakes and adds the new ones: waiting for all of
        // 0x3, a wake with 0x1 then one with 0x2 gives 0x3 and returns.
        accumulated = (accumulated & flags) | notified;
        const bool done = wait_all ? (accumulated & flags) == flags : (accumulated & flags) != 0;
        if (done) return accumulated;
        // With no timeout a single poll that misses the condition fails.
        if (timeout == 0) return TamoFlagErrorResource;
        if (timeout != TamoWaitForever) {
            // Unsigned subtraction gives the right span even when the tick counter wraps.
            const uint32_t elapsed = tamo_get_tick() - start;
            remaining = elapsed > remaining ? 0 : remaining - elapsed;
        }
    }
}

// ---- standard streams ------------------------------------------------------------------------

void tamo_thread_set_stdout_callback(TamoThreadStdoutWriteCallback callback, void* context) {
    TamoThread* thread = current_with_streams();
    // Flushing first sends any buffered text to the old sink, not the new one.
    flush_output(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

size_t tamo_thread_stdout_write(const char* data, size_t size) {
    TamoThread* thread = current_with_streams();
    // A null or empty write only flushes.
    if (size == 0 || !data) {
        flush_output(thread);
        return 0;
    }
    // A chunk ending in a newline is sent whole after the pending text, without copying.
    if (data[size - 1] == '\n') {
        flush_output(thread);
        send_output(thread, data, size);
        return size;
    }
    // Otherwise bytes are buffered and each newline flushes: "ab\ncd" sends "ab\n" and keeps "cd".
    for (size_t i = 0; i < size; ++i) {
        tamo_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') flush_output(thread);
    }
    return size;
}

void tamo_thread_stdout_flush() {
    flush_output(current_with_streams());
}

void tamo_thread_set_stdin_callback(TamoThreadStdinReadCallback callback, void* context) {
    TamoThread* thread = current_with_streams();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t tamo_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    TamoThread* thread = current_with_streams();
    TamoString* unread = thread->input.unread_buffer;
    // Pushed-back bytes come first; with "xy" unread and size 5, two come from the buffer and the
    // callback is asked for three at buffer + 2.
    const size_t from_unread = size < tamo_string_size(unread) ? size : tamo_string_size(unread);
    size_t read = 0;
    // When the pushed-back bytes fill the request, the callback is not called.
    if (thread->input.read_callback && size > from_unread) {
        read = thread->input.read_callback(buffer + from_unread, size - from_unread, timeout,
                                           thread->input.context);
    }
    if (from_unread) {
        std::memcpy(buffer, tamo_string_get_cstr(unread), from_unread);
        tamo_string_right(unread, from_unread);
    }
    return from_unread + read;
}

void tamo_thread_stdin_unread(const char* data, size_t size) {
    TamoThread* thread = current_with_streams();
    TamoString* pushed = tamo_string_alloc();
    for (size_t i = 0; i < size; ++i)
        tamo_string_push_back(pushed, data[i]);
    // New bytes go in front of older pushed-back bytes, so the latest unread chunk is read first.
    tamo_string_cat(pushed, thread->input.unread_buffer);
    // Move frees the temporary string.
    tamo_string_move(thread->input.unread_buffer, pushed);
}

// ---- the reaper ------------------------------------------------------------------------------

void tamo_thread_scrub() {
    for (;;) {
        TamoThread* thread = nullptr;
        // Blocks until a finishing thread posts itself; the loop never returns.
        tamo_check(tamo_message_queue_get(reaper_queue, &thread, TamoWaitForever) == TamoStatusOk);
        kport::TaskHandle task = &thread->container;
        kport::task_delete(task);
        // The slot is cleared after deletion so the stale block is no longer matched to a task
        // before any restart.
        tamo_check(kport::task_local_get(task, kThreadSlot) == thread);
        kport::task_local_set(task, kThreadSlot, nullptr);
        // Stopped is set last, so join returns and free or restart happen only once the kernel
        // task is gone.
        set_state(thread, TamoThreadStateStopped);
    }
}
