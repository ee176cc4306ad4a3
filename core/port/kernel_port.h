// Kernel port: the only kernel interface portable code sees.
//
// The core runtime (core/) wraps these calls into the Tamo primitives; nothing else in portable
// code calls them directly. Each target implements the port: the host build with its own single-CPU
// kernel (targets/host/kernel/), the board build on its real-time kernel. The model is a preemptive
// fixed-priority kernel with static allocation:
//
//  - Priorities 0..31, higher runs first; equal priorities take turns at each tick and at yield().
//    The idle task runs at 0, the timer task ("TimersSrv") at 2.
//  - One tick is 1 ms. Timeouts are in ticks; kWaitForever blocks without limit, 0 never blocks.
//  - Every object lives in caller-provided storage (a *Block) and, for queues and stream buffers,
//    caller-provided item storage. The handle of an object is the address of its block. Blocks must
//    stay valid until the object is deleted.
//  - Calls marked "ISR" may be made in an interrupt handler; all others must not (misuse is fatal).
//    Calls that may block must not be made in an interrupt, inside a critical section or while the
//    scheduler is suspended.
//  - Misuse (a blocking call in an interrupt, a foreign host thread, deleting a task twice, ...)
//  ends
//    in the fatal handler with a message naming the call and the task; it never returns.
//
// Unless stated otherwise a call is for any task, and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_port_target.h"  // block sizes of this target

namespace kport {

using Tick = uint32_t;
inline constexpr Tick kWaitForever = 0xFFFFFFFFu;
inline constexpr uint32_t kTickRateHz = 1000;
inline constexpr unsigned kPriorityCount = 32;
inline constexpr unsigned kNotifySlotCount = 3;
inline constexpr unsigned kLocalSlotCount = 2;
inline constexpr unsigned kTaskNameLength = 16;  // including the terminating zero
inline constexpr unsigned kTimerTaskPriority = 2;
inline constexpr uint32_t kEventGroupBitsMask = 0x00FFFFFFu;  // 24 usable bits

struct alignas(16) TaskBlock {
    unsigned char opaque[KPORT_TASK_BLOCK_SIZE];
};
struct alignas(16) QueueBlock {
    unsigned char opaque[KPORT_QUEUE_BLOCK_SIZE];
};
struct alignas(16) SemaphoreBlock {
    unsigned char opaque[KPORT_SEMAPHORE_BLOCK_SIZE];
};
struct alignas(16) EventGroupBlock {
    unsigned char opaque[KPORT_EVENT_GROUP_BLOCK_SIZE];
};
struct alignas(16) StreamBufferBlock {
    unsigned char opaque[KPORT_STREAM_BUFFER_BLOCK_SIZE];
};
struct alignas(16) TimerBlock {
    unsigned char opaque[KPORT_TIMER_BLOCK_SIZE];
};

using TaskHandle = TaskBlock*;
using QueueHandle = QueueBlock*;
using SemaphoreHandle = SemaphoreBlock*;
using EventGroupHandle = EventGroupBlock*;
using StreamBufferHandle = StreamBufferBlock*;
using TimerHandle = TimerBlock*;

using TaskEntry = void (*)(void* argument);
using TimerCallback = void (*)(TimerHandle timer);
using PendedFunction = void (*)(void* parameter1, uint32_t parameter2);
using FatalHandler = void (*)(const char* message);

// ---------------------------------------------------------------------------------------------
// Hooks the core installs before the scheduler starts.
struct Hooks {
    // Called on misuse and failed kernel assertions; must not return. Null: print and abort.
    FatalHandler fatal = nullptr;
    // Storage of the idle and timer tasks, requested once when the scheduler starts (never freed).
    // Null: the kernel uses storage of its own.
    void (*get_idle_task_memory)(TaskBlock** block, void** stack, uint32_t* stack_words) = nullptr;
    void (*get_timer_task_memory)(TaskBlock** block, void** stack, uint32_t* stack_words) = nullptr;
};
void set_hooks(const Hooks& hooks);

// Reports a failed invariant through the fatal hook; never returns. For port implementations and
// for the core's own kernel assertions.
[[noreturn]] void fatal(const char* message);

// ---------------------------------------------------------------------------------------------
// Scheduler and interrupt state.
enum class SchedulerState : uint8_t { NotStarted, Running, Suspended };

SchedulerState scheduler_state();  // ISR
// Starts the scheduler with the tasks created so far. Returns false when it cannot start; on the
// host it returns true once the run was ended (end_scheduler(), or a stop requested by the host).
bool start_scheduler();
// Host build only in practice: stops every task and makes start_scheduler() return.
void end_scheduler();
void suspend_all();  // nests; no task switch until the matching resume_all()
void resume_all();

Tick tick_count();           // ISR-safe as well
Tick tick_count_from_isr();  // ISR
bool in_isr();               // ISR; true while an interrupt handler runs
// True in an interrupt, inside a critical section, or with interrupts disabled (ISR).
bool interrupts_masked();

// Critical sections of tasks: nest; no task switch and no interrupt until the outermost exit.
void enter_critical();
void exit_critical();
// Interrupt-side masking (ISR): returns the previous mask to hand back to clear_interrupt_mask.
uint32_t set_interrupt_mask_from_isr();
void clear_interrupt_mask_from_isr(uint32_t previous_mask);
// Before the scheduler runs (and inside crash paths): mask or unmask interrupts globally.
void disable_interrupts();
void enable_interrupts();

void yield();
// ISR: request a task switch at the end of the interrupt when `higher_priority_woken`.
void yield_from_isr(bool higher_priority_woken);

// Kernel time in microseconds (virtual or real, whichever clock the kernel runs on). ISR.
uint64_t time_us();
// Busy-waits `us` microseconds of kernel time without giving up the processor (ISR).
void spin_us(uint32_t us);

// ---------------------------------------------------------------------------------------------
// Tasks.
enum class TaskState : uint8_t { Running, Ready, Blocked, Suspended, Deleted, Invalid };

// Creates a task in `block` and makes it ready. `stack_words` (4-byte words) and `stack` give the
// task's stack as the firmware accounts it; `name` is copied (truncated to kTaskNameLength - 1).
// Returns the handle (== block). A task function must never return (fatal).
TaskHandle task_create_static(TaskBlock* block, TaskEntry entry, const char* name,
                              uint32_t stack_words, void* argument, unsigned priority, void* stack);
// Deletes a task (null: the calling task, which then never returns). The block stays readable as a
// deleted task until reused; deleting a deleted task is fatal.
void task_delete(TaskHandle task);
void task_suspend(TaskHandle task);  // null: the calling task
void task_resume(TaskHandle task);
// ISR: the interrupted task. Null before the scheduler runs, and on the host for a host thread
// that is not running the simulated CPU (its frees are charged to no task).
TaskHandle current_task();
const char* task_name(TaskHandle task);  // ISR
// ISR. Invalid for a block that never held a task (the control block of an unstarted thread).
TaskState task_state(TaskHandle task);
unsigned task_priority(TaskHandle task);  // current (possibly inherited) priority; null: caller
void task_set_priority(TaskHandle task, unsigned priority);  // null: the calling task
void task_delay(Tick ticks);                                 // 0 yields
void* task_local_get(TaskHandle task, unsigned index);       // null task: the calling task
void task_local_set(TaskHandle task, unsigned index, void* value);
// Lowest free stack space since the task started, in bytes.
size_t task_stack_high_water(TaskHandle task);
// True when the stack figures (high water, TaskStatus) are those of the host thread that runs the
// task rather than of its firmware stack: the simulated device's host stacks are far larger.
bool stack_figures_are_host();

enum class NotifyAction : uint8_t { None, SetBits, Increment, Overwrite, NoOverwrite };
// Updates notification slot `index` of `task` and marks it pending. Returns false only for
// NoOverwrite on a slot that is already pending. `previous` receives the value before the update.
bool task_notify(TaskHandle task, unsigned index, uint32_t value, NotifyAction action,
                 uint32_t* previous = nullptr);
bool task_notify_from_isr(TaskHandle task, unsigned index, uint32_t value, NotifyAction action,
                          uint32_t* previous, bool* higher_priority_woken);  // ISR
// Waits until slot `index` of the calling task is pending. Clears `clear_on_entry` bits when it had
// to wait, and `clear_on_exit` bits after a notification. Returns false on timeout.
bool task_notify_wait(unsigned index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                      uint32_t* value, Tick timeout);
// Counting-semaphore style: waits for a non-zero value, then decrements it (or clears it).
uint32_t task_notify_take(unsigned index, bool clear_on_exit, Tick timeout);
bool task_notify_state_clear(TaskHandle task, unsigned index);  // returns whether it was pending
uint32_t task_notify_value_clear(TaskHandle task, unsigned index, uint32_t bits);  // returns old

struct TaskStatus {
    TaskHandle handle;
    const char* name;
    unsigned number;  // creation order, from 1
    TaskState state;
    unsigned current_priority;
    unsigned base_priority;
    uint32_t run_time;           // run-time counter of the task (microseconds on the host)
    uintptr_t stack_base;        // lowest stack address
    size_t stack_size;           // bytes
    size_t stack_high_water;     // lowest free stack in bytes
    size_t firmware_stack_size;  // bytes, as given at creation (stack_words * 4)
};
size_t task_count();
// Copies the status of up to `capacity` live tasks; `total_run_time` receives the run-time counter
// of the whole system. Returns the number written (0 when `capacity` is too small).
size_t task_snapshot(TaskStatus* out, size_t capacity, uint32_t* total_run_time);
// Total run time spent in interrupt handlers, in the unit of the run-time counters.
uint32_t isr_run_time();

// ---------------------------------------------------------------------------------------------
// Queues of fixed-size items, copied in and out. `storage` holds length * item_size bytes.
enum class QueuePosition : uint8_t { Back, Front, Overwrite };
QueueHandle queue_create_static(QueueBlock* block, uint32_t length, uint32_t item_size,
                                void* storage);
void queue_delete(QueueHandle queue);
bool queue_send(QueueHandle queue, const void* item, Tick timeout,
                QueuePosition position = QueuePosition::Back);
bool queue_send_from_isr(QueueHandle queue, const void* item, bool* higher_priority_woken,
                         QueuePosition position = QueuePosition::Back);  // ISR
bool queue_receive(QueueHandle queue, void* item, Tick timeout);
bool queue_receive_from_isr(QueueHandle queue, void* item, bool* higher_priority_woken);  // ISR
bool queue_peek(QueueHandle queue, void* item, Tick timeout);
uint32_t queue_messages_waiting(QueueHandle queue);  // ISR
uint32_t queue_spaces_available(QueueHandle queue);  // ISR
void queue_reset(QueueHandle queue);

// ---------------------------------------------------------------------------------------------
// Semaphores and mutexes. Mutexes have priority inheritance; recursive ones count nested takes.
SemaphoreHandle semaphore_create_binary_static(SemaphoreBlock* block);  // created empty
SemaphoreHandle semaphore_create_counting_static(SemaphoreBlock* block, uint32_t max_count,
                                                 uint32_t initial_count);
SemaphoreHandle mutex_create_static(SemaphoreBlock* block, bool recursive);
void semaphore_delete(SemaphoreHandle semaphore);
// Take and give of semaphores and normal mutexes. Giving a mutex held by another task is fatal.
bool semaphore_take(SemaphoreHandle semaphore, Tick timeout);
bool semaphore_give(SemaphoreHandle semaphore);
// Recursive mutexes only; give returns false when the caller does not hold the mutex.
bool mutex_take_recursive(SemaphoreHandle mutex, Tick timeout);
bool mutex_give_recursive(SemaphoreHandle mutex);
bool semaphore_take_from_isr(SemaphoreHandle semaphore, bool* higher_priority_woken);  // ISR
bool semaphore_give_from_isr(SemaphoreHandle semaphore, bool* higher_priority_woken);  // ISR
uint32_t semaphore_count(SemaphoreHandle semaphore);      // ISR; a mutex: 1 when free
uint32_t semaphore_max_count(SemaphoreHandle semaphore);  // ISR
TaskHandle mutex_holder(SemaphoreHandle mutex);           // ISR; null when free

// ---------------------------------------------------------------------------------------------
// Event groups: 24 usable bits.
EventGroupHandle event_group_create_static(EventGroupBlock* block);
void event_group_delete(EventGroupHandle group);
uint32_t event_group_set_bits(EventGroupHandle group, uint32_t bits);  // returns bits after
// ISR: deferred to the timer task; false when the request cannot be queued.
bool event_group_set_bits_from_isr(EventGroupHandle group, uint32_t bits,
                                   bool* higher_priority_woken);
uint32_t event_group_clear_bits(EventGroupHandle group, uint32_t bits);       // returns bits before
bool event_group_clear_bits_from_isr(EventGroupHandle group, uint32_t bits);  // ISR, deferred
uint32_t event_group_get_bits(EventGroupHandle group);                        // ISR
// Waits for any (or all) of `bits`. Returns the group's bits when the wait ended (before the
// clear on exit); on timeout the condition is not met in the returned value.
uint32_t event_group_wait_bits(EventGroupHandle group, uint32_t bits, bool clear_on_exit,
                               bool wait_for_all, Tick timeout);

// ---------------------------------------------------------------------------------------------
// Stream buffers: bytes from one writer to one reader. `storage` holds size + 1 bytes. A blocked
// reader wakes once `trigger_level` bytes are available.
StreamBufferHandle stream_buffer_create_static(StreamBufferBlock* block, size_t size,
                                               size_t trigger_level, void* storage);
void stream_buffer_delete(StreamBufferHandle buffer);
// Writes as many bytes as fit, waiting up to `timeout` for room for all of them.
size_t stream_buffer_send(StreamBufferHandle buffer, const void* data, size_t length, Tick timeout);
size_t stream_buffer_send_from_isr(StreamBufferHandle buffer, const void* data, size_t length,
                                   bool* higher_priority_woken);  // ISR
// Reads up to `length` bytes; waits up to `timeout` while the buffer is empty.
size_t stream_buffer_receive(StreamBufferHandle buffer, void* data, size_t length, Tick timeout);
size_t stream_buffer_receive_from_isr(StreamBufferHandle buffer, void* data, size_t length,
                                      bool* higher_priority_woken);  // ISR
size_t stream_buffer_bytes_available(StreamBufferHandle buffer);     // ISR
size_t stream_buffer_spaces_available(StreamBufferHandle buffer);    // ISR
bool stream_buffer_reset(StreamBufferHandle buffer);  // false while a task waits on it

// ---------------------------------------------------------------------------------------------
// Software timers, run by the timer task. Commands go through the timer task's command queue and
// wait up to `timeout` for room in it; they take effect in command order.
TimerHandle timer_create_static(TimerBlock* block, const char* name, Tick period, bool auto_reload,
                                void* id, TimerCallback callback);
bool timer_start(TimerHandle timer, Tick timeout);  // (re)starts: expires `period` after the call
bool timer_stop(TimerHandle timer, Tick timeout);
bool timer_reset(TimerHandle timer, Tick timeout);
bool timer_change_period(TimerHandle timer, Tick period, Tick timeout);  // also starts it
bool timer_delete(TimerHandle timer, Tick timeout);  // the block is free once the command ran
bool timer_is_active(TimerHandle timer);
void* timer_id(TimerHandle timer);
Tick timer_period(TimerHandle timer);
// Runs `function(parameter1, parameter2)` on the timer task.
bool timer_pend_function_call(PendedFunction function, void* parameter1, uint32_t parameter2,
                              Tick timeout);
bool timer_pend_function_call_from_isr(PendedFunction function, void* parameter1,
                                       uint32_t parameter2, bool* higher_priority_woken);  // ISR
TaskHandle timer_task();

// ---------------------------------------------------------------------------------------------
// Host calls: a task that must block in the host (a socket poll, a file read of a board model)
// runs `call(context)` through this function, which gives the processor to other tasks meanwhile
// and takes it back afterwards, in priority order. Must not be called in an interrupt, in a
// critical section or with the scheduler suspended.
void run_blocking_host_call(void (*call)(void* context), void* context);

}  // namespace kport
