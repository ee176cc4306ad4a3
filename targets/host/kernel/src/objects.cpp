// Kernel objects of the simulated CPU: queues, semaphores and mutexes, event groups and stream
// buffers. Every blocking call follows the same pattern: try; when it cannot complete and may wait,
// join the object's wait list until woken or the deadline passes; then try again.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel_internal.h"

namespace hostkernel::detail {
namespace {

// Each object kind keeps its own constant in its first field while it is live. The delete calls
// zero that field, so object_of rejects both a handle of another kind and a deleted object.
constexpr uint32_t kQueueMagic = 0x51554555;
constexpr uint32_t kSemaphoreMagic = 0x53454D41;
constexpr uint32_t kEventGroupMagic = 0x45564E54;
constexpr uint32_t kStreamMagic = 0x53545245;

// A ring of `length` slots of `item_size` bytes in caller storage. Item i (0 is the oldest) sits
// in slot (head + i) % length, and count stays within 0..length.
struct Queue {
    uint32_t magic = kQueueMagic;
    uint32_t length = 0;
    uint32_t item_size = 0;
    unsigned char* storage = nullptr;
    uint32_t head = 0;  // oldest item
    uint32_t count = 0;
    // Receivers wait here while the queue is empty, and peeking tasks wait here too.
    WaitList receivers;
    // Senders wait here while the queue is full.
    WaitList senders;
};

// Counting uses count and max_count. Both mutex kinds ignore count and use `mutex`, where a null
// holder means free. RecursiveMutex is accepted only by mutex_take_recursive and
// mutex_give_recursive.
enum class SemaphoreKind : uint8_t { Counting, Mutex, RecursiveMutex };

struct Semaphore {
    uint32_t magic = kSemaphoreMagic;
    SemaphoreKind kind = SemaphoreKind::Counting;
    uint32_t count = 0;
    uint32_t max_count = 1;
    Mutex mutex;
    // One wait list for both counting takers and mutex takers. For mutexes, mutex.waiters points
    // here, so priority inheritance can see the waiters.
    WaitList takers;
};

struct EventGroup {
    uint32_t magic = kEventGroupMagic;
    uint32_t bits = 0;
    WaitList waiters;
};

// A byte ring with at most one waiting reader and one waiting writer, kept in plain slots instead
// of wait lists. A task's stream_wait_slot points at the slot it occupies, so detach_from_objects
// can clear it.
struct StreamBuffer {
    uint32_t magic = kStreamMagic;
    unsigned char* storage = nullptr;
    size_t capacity = 0;  // usable bytes
    // Fill level at which a writer wakes the waiting reader; clamped to 1..capacity on creation.
    size_t trigger = 1;
    size_t head = 0;  // next byte to read
    size_t count = 0;
    Task* waiting_reader = nullptr;
    Task* waiting_writer = nullptr;
};

// Objects are constructed in place in blocks the caller supplies, so each must fit its block;
// nothing here allocates.
static_assert(sizeof(Queue) <= sizeof(kport::QueueBlock), "queue control block does not fit");
static_assert(sizeof(Semaphore) <= sizeof(kport::SemaphoreBlock), "semaphore does not fit");
static_assert(sizeof(EventGroup) <= sizeof(kport::EventGroupBlock), "event group does not fit");
static_assert(sizeof(StreamBuffer) <= sizeof(kport::StreamBufferBlock),
              "stream buffer does not fit");

// A handle is the block's address. `fail` does not return, so a pointer comes back only for a
// non-null handle whose magic matches.
template <typename T, typename Handle>
T* object_of(Handle handle, uint32_t magic, const char* call) {
    if (!handle) fail(call, "null object");
    T* object = reinterpret_cast<T*>(handle);
    if (object->magic != magic) fail(call, "not an object of this kind, or deleted");
    return object;
}

Queue* queue_of(kport::QueueHandle h, const char* call) {
    return object_of<Queue>(h, kQueueMagic, call);
}
Semaphore* semaphore_of(kport::SemaphoreHandle h, const char* call) {
    return object_of<Semaphore>(h, kSemaphoreMagic, call);
}
EventGroup* group_of(kport::EventGroupHandle h, const char* call) {
    return object_of<EventGroup>(h, kEventGroupMagic, call);
}
StreamBuffer* stream_of(kport::StreamBufferHandle h, const char* call) {
    return object_of<StreamBuffer>(h, kStreamMagic, call);
}

void require_no_waiters(const WaitList& list, const char* call) {
    if (!list.tasks.empty()) fail(call, "object deleted while tasks wait on it");
}

// Runs `attempt` until it succeeds or the timeout passes, waiting on `list` in between.
template <typename Attempt>
bool retry_until(const char* call, WaitList& list, kport::Tick timeout, Attempt attempt) {
    // The deadline is fixed once, so a task that is woken but loses the item to another task waits
    // only for the rest. Example: timeout 10, woken after 4 ticks with nothing to take, so the
    // next wait is 6 ticks. A timeout of 0 makes a single attempt.
    const uint64_t deadline = deadline_after(timeout);
    for (;;) {
        if (attempt()) return true;
        if (timeout == 0) return false;
        const kport::Tick remaining = remaining_until(deadline);
        if (remaining == 0) return false;
        // The wake reason is ignored: either way the loop attempts again, so after a timeout one
        // last attempt runs before remaining_until reports 0.
        block_current(call, &list, remaining);
    }
}

// ---- queue -----------------------------------------------------------------------------------

bool queue_put(Queue* q, const void* item, kport::QueuePosition position) {
    // Overwrite replaces the single slot whatever it held, so it succeeds even on a full queue and
    // never makes the sender wait.
    if (position == kport::QueuePosition::Overwrite) {
        if (q->length != 1) fail("queue_send", "overwrite needs a queue of length 1");
        std::memcpy(q->storage, item, q->item_size);
        q->head = 0;
        q->count = 1;
        return true;
    }
    if (q->count == q->length) return false;
    uint32_t slot;
    if (position == kport::QueuePosition::Front) {
        // Adding length - 1 instead of subtracting 1 avoids unsigned wrap below zero. Example:
        // length 4, head 0 gives (0 + 3) % 4 = 3, and that slot becomes the new oldest.
        q->head = (q->head + q->length - 1) % q->length;
        slot = q->head;
    } else {
        // The slot just past the newest item. Example: length 4, head 2, count 3 gives slot 1.
        slot = (q->head + q->count) % q->length;
    }
    // slot is widened to size_t first, so slot * item_size is computed in size_t.
    std::memcpy(q->storage + size_t{slot} * q->item_size, item, q->item_size);
    ++q->count;
    return true;
}

// With remove false (a peek), head and count stay as they were, and the next receive gets the same
// item.
bool queue_take(Queue* q, void* item, bool remove) {
    if (q->count == 0) return false;
    std::memcpy(item, q->storage + size_t{q->head} * q->item_size, q->item_size);
    if (remove) {
        q->head = (q->head + 1) % q->length;
        --q->count;
    }
    return true;
}

// ---- semaphores and mutexes ------------------------------------------------------------------

bool is_mutex(const Semaphore* s) {
    return s->kind != SemaphoreKind::Counting;
}

// Before the scheduler runs, the boot code holds mutexes as this pseudo task.
Task boot_context;

// When current() yields null, the boot pseudo task stands in. A mutex taken by boot code then has
// a holder to compare against and a held list to join.
Task* mutex_owner_identity() {
    return current() ? current() : &boot_context;
}

// Pushes the mutex on the front of the holder's held list, which refresh_inherited_priority and
// detach_from_objects walk.
void mutex_attach_holder(Semaphore* s, Task* holder) {
    s->mutex.holder = holder;
    s->mutex.recursion = 1;
    s->mutex.next_held = holder->held_mutexes;
    holder->held_mutexes = &s->mutex;
}

// Walking pointers to links unlinks the first node and inner nodes alike. The unlink must come
// before refresh_inherited_priority, or this mutex's waiters would still raise the former holder.
void mutex_detach_holder(Semaphore* s) {
    Task* holder = s->mutex.holder;
    for (Mutex** link = &holder->held_mutexes; *link; link = &(*link)->next_held) {
        if (*link == &s->mutex) {
            *link = s->mutex.next_held;
            break;
        }
    }
    s->mutex.holder = nullptr;
    s->mutex.recursion = 0;
    s->mutex.next_held = nullptr;
    refresh_inherited_priority(holder);
}

// A held mutex is refused whoever asks, the holder included. Recursion is handled only by
// mutex_take_recursive before it gets here.
bool semaphore_try_take(Semaphore* s) {
    if (is_mutex(s)) {
        if (s->mutex.holder) return false;
        mutex_attach_holder(s, mutex_owner_identity());
        return true;
    }
    if (s->count == 0) return false;
    --s->count;
    return true;
}

// Same retry pattern as retry_until, plus priority inheritance before each wait. Example: the
// holder runs at 2 and the caller at 5, so the holder is raised to 5 until it gives the mutex or
// the waiter leaves. Counting semaphores have no holder, so nothing is raised.
bool take_with_inheritance(const char* call, Semaphore* s, kport::Tick timeout) {
    const uint64_t deadline = deadline_after(timeout);
    for (;;) {
        if (semaphore_try_take(s)) return true;
        if (timeout == 0) return false;
        const kport::Tick remaining = remaining_until(deadline);
        if (remaining == 0) return false;
        Task* holder = is_mutex(s) ? s->mutex.holder : nullptr;
        if (holder && holder->priority < current()->priority) {
            set_effective_priority(holder, current()->priority);
        }
        const bool woken = block_current(call, &s->takers, remaining);
        // A waiter that gave up no longer lends its priority.
        if (!woken && is_mutex(s) && s->mutex.holder) refresh_inherited_priority(s->mutex.holder);
    }
}

// ---- stream buffers --------------------------------------------------------------------------

size_t stream_write(StreamBuffer* b, const unsigned char* data, size_t length) {
    // Writes only what fits, so a write can be partial or zero. Example: capacity 8, head 5, count
    // 2 gives tail 7 and 6 free bytes. Writing 4 bytes puts 1 byte at index 7 and 3 at index 0.
    const size_t n = std::min(length, b->capacity - b->count);
    size_t tail = (b->head + b->count) % b->capacity;
    const size_t first = std::min(n, b->capacity - tail);
    std::memcpy(b->storage + tail, data, first);
    // Copies zero bytes when the data does not reach the end of storage.
    std::memcpy(b->storage, data + first, n - first);
    b->count += n;
    return n;
}

// Example: capacity 8, head 6, count 4, asking for 10 gives n 4. It copies indices 6 and 7, then 0
// and 1, leaving head at 2 and count at 0.
size_t stream_read(StreamBuffer* b, unsigned char* data, size_t length) {
    const size_t n = std::min(length, b->count);
    const size_t first = std::min(n, b->capacity - b->head);
    std::memcpy(data, b->storage + b->head, first);
    std::memcpy(data + first, b->storage, n - first);
    b->head = (b->head + n) % b->capacity;
    b->count -= n;
    return n;
}

// Empties the slot before waking, so the woken task is no longer listed as waiting. Returns wake's
// answer on whether a switch is due, or false when no task waited.
bool wake_stream_waiter(Task*& waiter) {
    Task* t = waiter;
    waiter = nullptr;
    return t ? wake(t) : false;
}

// ---- event groups ----------------------------------------------------------------------------

bool bits_satisfy(uint32_t value, uint32_t wanted, bool all) {
    // Example: wanted 0b0110 and value 0b0100 satisfy "any" but not "all".
    return all ? (value & wanted) == wanted : (value & wanted) != 0;
}

// Every waiter is tested against the same combined value, because clear-on-exit bits are only
// collected in to_clear and removed after the scan. Two waiters clearing the same bit are
// therefore both released. `next` is read before wake, since waking takes t off this list.
// Example: bits 0b001 and a waiter for all of 0b011 with clear; setting 0b010 releases it with
// 0b011 and returns 0.
uint32_t group_set(EventGroup* g, uint32_t bits) {
    g->bits |= bits;
    uint32_t to_clear = 0;
    Task* t = g->waiters.tasks.front();
    while (t) {
        Task* next = g->waiters.tasks.next(t);
        if (bits_satisfy(g->bits, t->wait_bits, t->wait_all)) {
            t->event_result = g->bits;
            if (t->wait_clear) to_clear |= t->wait_bits;
            wake(t);
        }
        t = next;
    }
    g->bits &= ~to_clear;
    return g->bits;
}

// Runs as the call that event_group_set_bits_from_isr queues through
// timer_pend_function_call_from_isr. It does the waiter scan there and then lets any
// higher-priority waiter it released run.
void deferred_set_bits(void* group, uint32_t bits) {
    group_set(static_cast<EventGroup*>(group), bits);
    preempt_if_needed();
}

// Clearing bits cannot release a waiter, so there is no scan and no preemption.
void deferred_clear_bits(void* group, uint32_t bits) {
    static_cast<EventGroup*>(group)->bits &= ~bits;
}

}  // namespace

// Order of the steps: leave the wait list, vacate any stream buffer slot, then free every held
// mutex by popping the list head until it is empty. Each mutex is freed, not handed over; its top
// waiter is woken to retry the take. m->waiters is dereferenced, so only mutexes made by
// mutex_create_static may be on the list.
void detach_from_objects(Task* task) {
    if (task->waiting_on) {
        task->waiting_on->tasks.remove(task);
        task->waiting_on = nullptr;
    }
    if (task->stream_wait_slot) {
        *task->stream_wait_slot = nullptr;
        task->stream_wait_slot = nullptr;
    }
    // A mutex whose holder goes away is free again: its first waiter takes it on its next try.
    while (Mutex* m = task->held_mutexes) {
        task->held_mutexes = m->next_held;
        m->holder = nullptr;
        m->recursion = 0;
        m->next_held = nullptr;
        wake_highest(*m->waiters);
    }
}

// Takes the maximum of the base priority and the front waiter of each held mutex. Example: base 2,
// holding one mutex whose top waiter is 5 and another whose top is 3, gives 5.
void refresh_inherited_priority(Task* task) {
    unsigned priority = task->base_priority;
    for (Mutex* m = task->held_mutexes; m; m = m->next_held) {
        if (Task* waiter = m->waiters->highest()) priority = std::max(priority, waiter->priority);
    }
    set_effective_priority(task, priority);
}

}  // namespace hostkernel::detail

// =================================================================================================

namespace kport {

using namespace hostkernel::detail;

// ---- queues ----------------------------------------------------------------------------------

QueueHandle queue_create_static(QueueBlock* block, uint32_t length, uint32_t item_size,
                                void* storage) {
    // Placement new resets every field, including magic and both wait lists, so a reused block
    // starts empty. Storage is used as length slots of item_size bytes.
    enter_task_call("queue_create_static");
    if (!block || !storage || length == 0 || item_size == 0) {
        fail("queue_create_static", "bad queue parameters");
    }
    Queue* q = new (block) Queue();
    q->length = length;
    q->item_size = item_size;
    q->storage = static_cast<unsigned char*>(storage);
    return block;
}

// Only invalidates the handle; the block and storage stay the caller's. It is fatal if any task
// still waits to send or receive.
void queue_delete(QueueHandle handle) {
    enter_task_call("queue_delete");
    Queue* q = queue_of(handle, "queue_delete");
    require_no_waiters(q->receivers, "queue_delete");
    require_no_waiters(q->senders, "queue_delete");
    q->magic = 0;
}

// Each successful put adds one item, so one receiver is woken; it retries its own take when it
// runs.
bool queue_send(QueueHandle handle, const void* item, Tick timeout, QueuePosition position) {
    enter_task_call("queue_send");
    Queue* q = queue_of(handle, "queue_send");
    if (!item) fail("queue_send", "null item");
    const bool sent = retry_until("queue_send", q->senders, timeout,
                                  [&] { return queue_put(q, item, position); });
    if (sent) {
        wake_highest(q->receivers);
        preempt_if_needed();
    }
    return sent;
}

// Never waits. Whether the woken receiver outranks the running task is reported through
// higher_priority_woken. At task level the switch happens at once; inside an interrupt it is left
// to the caller.
bool queue_send_from_isr(QueueHandle handle, const void* item, bool* higher_priority_woken,
                         QueuePosition position) {
    enter_isr_call("queue_send_from_isr");
    Queue* q = queue_of(handle, "queue_send_from_isr");
    if (!item) fail("queue_send_from_isr", "null item");
    if (!queue_put(q, item, position)) return false;
    // highest() and wake() are used instead of wake_highest so the call learns whether a switch is
    // due.
    Task* t = q->receivers.highest();
    if (t && wake(t) && higher_priority_woken) *higher_priority_woken = true;
    if (!in_isr()) preempt_if_needed();
    return true;
}

// Each successful take frees one slot, so one sender is woken to retry.
bool queue_receive(QueueHandle handle, void* item, Tick timeout) {
    enter_task_call("queue_receive");
    Queue* q = queue_of(handle, "queue_receive");
    if (!item) fail("queue_receive", "null buffer");
    const bool got = retry_until("queue_receive", q->receivers, timeout,
                                 [&] { return queue_take(q, item, true); });
    if (got) {
        wake_highest(q->senders);
        preempt_if_needed();
    }
    return got;
}

bool queue_receive_from_isr(QueueHandle handle, void* item, bool* higher_priority_woken) {
    enter_isr_call("queue_receive_from_isr");
    Queue* q = queue_of(handle, "queue_receive_from_isr");
    if (!item) fail("queue_receive_from_isr", "null buffer");
    if (!queue_take(q, item, true)) return false;
    Task* t = q->senders.highest();
    if (t && wake(t) && higher_priority_woken) *higher_priority_woken = true;
    if (!in_isr()) preempt_if_needed();
    return true;
}

// Waits on the receivers list like a receive, but takes nothing.
bool queue_peek(QueueHandle handle, void* item, Tick timeout) {
    enter_task_call("queue_peek");
    Queue* q = queue_of(handle, "queue_peek");
    if (!item) fail("queue_peek", "null buffer");
    const bool got = retry_until("queue_peek", q->receivers, timeout,
                                 [&] { return queue_take(q, item, false); });
    // A peek leaves the item: let the next receiver see it too.
    if (got && q->receivers.highest()) {
        wake_highest(q->receivers);
        preempt_if_needed();
    }
    return got;
}

uint32_t queue_messages_waiting(QueueHandle handle) {
    // Starts with no enter call, so there is no caller check and no preemption point.
    return queue_of(handle, "queue_messages_waiting")->count;
}

uint32_t queue_spaces_available(QueueHandle handle) {
    Queue* q = queue_of(handle, "queue_spaces_available");
    return q->length - q->count;
}

// The whole queue is free afterwards, so every waiting sender is woken; the loop ends when
// wake_highest finds no one. Receivers stay blocked, since nothing arrived.
void queue_reset(QueueHandle handle) {
    enter_task_call("queue_reset");
    Queue* q = queue_of(handle, "queue_reset");
    q->head = 0;
    q->count = 0;
    while (wake_highest(q->senders)) {
    }
    preempt_if_needed();
}

// ---- semaphores and mutexes ------------------------------------------------------------------

SemaphoreHandle semaphore_create_binary_static(SemaphoreBlock* block) {
    // Max 1 and initial 0: the first take waits until someone gives.
    return semaphore_create_counting_static(block, 1, 0);
}

SemaphoreHandle semaphore_create_counting_static(SemaphoreBlock* block, uint32_t max_count,
                                                 uint32_t initial_count) {
    enter_task_call("semaphore_create_static");
    // Example: max 3 with initial 4 is fatal; max 3 with initial 0 is valid.
    if (!block || max_count == 0 || initial_count > max_count) {
        fail("semaphore_create_static", "bad semaphore parameters");
    }
    Semaphore* s = new (block) Semaphore();
    s->max_count = max_count;
    s->count = initial_count;
    return block;
}

// count and max_count stay at their defaults and are unused for mutexes.
SemaphoreHandle mutex_create_static(SemaphoreBlock* block, bool recursive) {
    enter_task_call("mutex_create_static");
    if (!block) fail("mutex_create_static", "null block");
    Semaphore* s = new (block) Semaphore();
    s->kind = recursive ? SemaphoreKind::RecursiveMutex : SemaphoreKind::Mutex;
    // Lets inheritance code that holds only the Mutex reach the waiters of this semaphore.
    s->mutex.waiters = &s->takers;
    return block;
}

void semaphore_delete(SemaphoreHandle handle) {
    enter_task_call("semaphore_delete");
    Semaphore* s = semaphore_of(handle, "semaphore_delete");
    require_no_waiters(s->takers, "semaphore_delete");
    // Unlinks a still-held mutex from its holder's list, so that list never points into a dead
    // block, and re-derives the holder's priority.
    if (is_mutex(s) && s->mutex.holder) mutex_detach_holder(s);
    s->magic = 0;
}

bool semaphore_take(SemaphoreHandle handle, Tick timeout) {
    enter_task_call("semaphore_take");
    Semaphore* s = semaphore_of(handle, "semaphore_take");
    if (s->kind == SemaphoreKind::RecursiveMutex) fail("semaphore_take", "recursive mutex");
    return take_with_inheritance("semaphore_take", s, timeout);
}

// A full counting semaphore or a free mutex returns false without waking anyone. A mutex held by
// another task is fatal. On success the top taker is woken and retries its take.
bool semaphore_give(SemaphoreHandle handle) {
    enter_task_call("semaphore_give");
    Semaphore* s = semaphore_of(handle, "semaphore_give");
    if (s->kind == SemaphoreKind::RecursiveMutex) fail("semaphore_give", "recursive mutex");
    if (is_mutex(s)) {
        if (!s->mutex.holder) return false;
        if (s->mutex.holder != mutex_owner_identity()) {
            fail("semaphore_give", "mutex given by a task that does not hold it");
        }
        mutex_detach_holder(s);
    } else {
        if (s->count == s->max_count) return false;
        ++s->count;
    }
    wake_highest(s->takers);
    preempt_if_needed();
    return true;
}

// A repeat take by the holder only counts up. Any other caller goes through the inheriting take,
// which starts the count at 1.
bool mutex_take_recursive(SemaphoreHandle handle, Tick timeout) {
    enter_task_call("mutex_take_recursive");
    Semaphore* s = semaphore_of(handle, "mutex_take_recursive");
    if (s->kind != SemaphoreKind::RecursiveMutex)
        fail("mutex_take_recursive", "not a recursive mutex");
    if (s->mutex.holder == mutex_owner_identity()) {
        ++s->mutex.recursion;
        return true;
    }
    return take_with_inheritance("mutex_take_recursive", s, timeout);
}

// Unlike semaphore_give, a non-holder gets false rather than a fatal error. Only the give that
// brings recursion to 0 releases the mutex. Example: taken 3 times, the first two gives leave 2,
// then 1, and the third frees it.
bool mutex_give_recursive(SemaphoreHandle handle) {
    enter_task_call("mutex_give_recursive");
    Semaphore* s = semaphore_of(handle, "mutex_give_recursive");
    if (s->kind != SemaphoreKind::RecursiveMutex)
        fail("mutex_give_recursive", "not a recursive mutex");
    if (s->mutex.holder != mutex_owner_identity()) return false;
    if (--s->mutex.recursion > 0) return true;
    mutex_detach_holder(s);
    wake_highest(s->takers);
    preempt_if_needed();
    return true;
}

// Never waits, and leaves higher_priority_woken untouched.
bool semaphore_take_from_isr(SemaphoreHandle handle, bool* higher_priority_woken) {
    enter_isr_call("semaphore_take_from_isr");
    Semaphore* s = semaphore_of(handle, "semaphore_take_from_isr");
    if (is_mutex(s)) fail("semaphore_take_from_isr", "mutexes cannot be taken in an interrupt");
    if (s->count == 0) return false;
    --s->count;
    (void)higher_priority_woken;  // nobody waits to give a semaphore
    return true;
}

bool semaphore_give_from_isr(SemaphoreHandle handle, bool* higher_priority_woken) {
    enter_isr_call("semaphore_give_from_isr");
    Semaphore* s = semaphore_of(handle, "semaphore_give_from_isr");
    if (is_mutex(s)) fail("semaphore_give_from_isr", "mutexes cannot be given in an interrupt");
    if (s->count == s->max_count) return false;
    ++s->count;
    Task* t = s->takers.highest();
    if (t && wake(t) && higher_priority_woken) *higher_priority_woken = true;
    if (!in_isr()) preempt_if_needed();
    return true;
}

uint32_t semaphore_count(SemaphoreHandle handle) {
    Semaphore* s = semaphore_of(handle, "semaphore_count");
    // A mutex reports 1 when free and 0 when held, whatever count holds.
    if (is_mutex(s)) return s->mutex.holder ? 0 : 1;
    return s->count;
}

uint32_t semaphore_max_count(SemaphoreHandle handle) {
    return semaphore_of(handle, "semaphore_max_count")->max_count;
}

TaskHandle mutex_holder(SemaphoreHandle handle) {
    Semaphore* s = semaphore_of(handle, "mutex_holder");
    // The boot pseudo task is not a real task, so a mutex it holds reports no holder.
    if (!is_mutex(s) || s->mutex.holder == &boot_context) return nullptr;
    return reinterpret_cast<TaskHandle>(s->mutex.holder);
}

// ---- event groups ----------------------------------------------------------------------------

EventGroupHandle event_group_create_static(EventGroupBlock* block) {
    enter_task_call("event_group_create_static");
    if (!block) fail("event_group_create_static", "null block");
    new (block) EventGroup();
    return block;
}

void event_group_delete(EventGroupHandle handle) {
    enter_task_call("event_group_delete");
    EventGroup* g = group_of(handle, "event_group_delete");
    require_no_waiters(g->waiters, "event_group_delete");
    g->magic = 0;
}

// Returns the bits left after released waiters cleared their clear-on-exit bits.
uint32_t event_group_set_bits(EventGroupHandle handle, uint32_t bits) {
    enter_task_call("event_group_set_bits");
    EventGroup* g = group_of(handle, "event_group_set_bits");
    if (bits & ~kEventGroupBitsMask) fail("event_group_set_bits", "bits above the 24 usable ones");
    const uint32_t result = group_set(g, bits);
    preempt_if_needed();
    return result;
}

bool event_group_set_bits_from_isr(EventGroupHandle handle, uint32_t bits,
                                   bool* higher_priority_woken) {
    enter_isr_call("event_group_set_bits_from_isr");
    EventGroup* g = group_of(handle, "event_group_set_bits_from_isr");
    if (bits & ~kEventGroupBitsMask)
        fail("event_group_set_bits_from_isr", "bits above the 24 usable ones");
    // Only queues the set; the result says whether it was queued, not whether any waiter was
    // released.
    return timer_pend_function_call_from_isr(deferred_set_bits, g, bits, higher_priority_woken);
}

uint32_t event_group_clear_bits(EventGroupHandle handle, uint32_t bits) {
    enter_task_call("event_group_clear_bits");
    EventGroup* g = group_of(handle, "event_group_clear_bits");
    if (bits & ~kEventGroupBitsMask)
        fail("event_group_clear_bits", "bits above the 24 usable ones");
    // Returns the value before clearing. No waiter is woken, because clearing cannot satisfy one.
    const uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

bool event_group_clear_bits_from_isr(EventGroupHandle handle, uint32_t bits) {
    enter_isr_call("event_group_clear_bits_from_isr");
    EventGroup* g = group_of(handle, "event_group_clear_bits_from_isr");
    return timer_pend_function_call_from_isr(deferred_clear_bits, g, bits, nullptr);
}

uint32_t event_group_get_bits(EventGroupHandle handle) {
    return group_of(handle, "event_group_get_bits")->bits;
}

// A satisfied wait returns the bits as they were before its own clear. On timeout it returns the
// current bits, which may not satisfy the request. The wanted bits are stored in the task so
// group_set can test them while the task waits.
uint32_t event_group_wait_bits(EventGroupHandle handle, uint32_t bits, bool clear_on_exit,
                               bool wait_for_all, Tick timeout) {
    enter_task_call("event_group_wait_bits");
    EventGroup* g = group_of(handle, "event_group_wait_bits");
    if (bits == 0 || (bits & ~kEventGroupBitsMask)) fail("event_group_wait_bits", "bad bits");
    const uint64_t deadline = deadline_after(timeout);
    for (;;) {
        if (bits_satisfy(g->bits, bits, wait_for_all)) {
            const uint32_t value = g->bits;
            if (clear_on_exit) g->bits &= ~bits;
            return value;
        }
        // A timeout of 0 polls: one check, then the current bits.
        const Tick remaining = timeout == 0 ? 0 : remaining_until(deadline);
        if (remaining == 0) return g->bits;
        Task* self = current();
        self->wait_bits = bits;
        self->wait_all = wait_for_all;
        self->wait_clear = clear_on_exit;
        if (block_current("event_group_wait_bits", &g->waiters, remaining)) {
            // event_result is the value that released the waiter. Re-reading g->bits could miss
            // bits another waiter already cleared.
            return self->event_result;  // the setter already cleared what we asked for
        }
    }
}

// ---- stream buffers --------------------------------------------------------------------------

StreamBufferHandle stream_buffer_create_static(StreamBufferBlock* block, size_t size,
                                               size_t trigger_level, void* storage) {
    enter_task_call("stream_buffer_create_static");
    if (!block || !storage || size == 0) fail("stream_buffer_create_static", "bad parameters");
    StreamBuffer* b = new (block) StreamBuffer();
    b->storage = static_cast<unsigned char*>(storage);
    b->capacity = size;
    // Example: a trigger of 0 becomes 1, and a trigger of 100 with a size of 64 becomes 64.
    b->trigger = std::clamp<size_t>(trigger_level, 1, size);
    return block;
}

void stream_buffer_delete(StreamBufferHandle handle) {
    enter_task_call("stream_buffer_delete");
    StreamBuffer* b = stream_of(handle, "stream_buffer_delete");
    if (b->waiting_reader || b->waiting_writer) {
        fail("stream_buffer_delete", "object deleted while tasks wait on it");
    }
    b->magic = 0;
}

size_t stream_buffer_send(StreamBufferHandle handle, const void* data, size_t length,
                          Tick timeout) {
    enter_task_call("stream_buffer_send");
    StreamBuffer* b = stream_of(handle, "stream_buffer_send");
    if (!data && length) fail("stream_buffer_send", "null data");
    // Waits only for min(length, capacity) free bytes, so a message larger than the buffer waits
    // for an empty buffer and then writes capacity bytes.
    const size_t wanted = std::min(length, b->capacity);
    const uint64_t deadline = deadline_after(timeout);
    while (b->capacity - b->count < wanted && timeout != 0) {
        const Tick remaining = remaining_until(deadline);
        if (remaining == 0) break;
        // The same task looping after a wake may take the slot again; a second task is fatal.
        if (b->waiting_writer && b->waiting_writer != current()) {
            fail("stream_buffer_send", "a second writer waits on the stream buffer");
        }
        b->waiting_writer = current();
        current()->stream_wait_slot = &b->waiting_writer;
        // With no wait list, only wake_stream_waiter or the timeout ends this wait.
        block_current("stream_buffer_send", nullptr, remaining);
        current()->stream_wait_slot = nullptr;
        b->waiting_writer = nullptr;
    }
    // After a timeout this writes whatever fits, possibly 0 bytes.
    const size_t written = stream_write(b, static_cast<const unsigned char*>(data), length);
    // The reader is woken only once the fill reaches trigger. Example: with trigger 4 and count 3
    // after the write, the reader stays blocked.
    if (written > 0 && b->count >= b->trigger) wake_stream_waiter(b->waiting_reader);
    preempt_if_needed();
    return written;
}

size_t stream_buffer_send_from_isr(StreamBufferHandle handle, const void* data, size_t length,
                                   bool* higher_priority_woken) {
    enter_isr_call("stream_buffer_send_from_isr");
    StreamBuffer* b = stream_of(handle, "stream_buffer_send_from_isr");
    if (!data && length) fail("stream_buffer_send_from_isr", "null data");
    const size_t written = stream_write(b, static_cast<const unsigned char*>(data), length);
    // Never waits; a partial write or a zero-byte write is possible.
    if (written > 0 && b->count >= b->trigger && wake_stream_waiter(b->waiting_reader) &&
        higher_priority_woken) {
        *higher_priority_woken = true;
    }
    if (!in_isr()) preempt_if_needed();
    return written;
}

size_t stream_buffer_receive(StreamBufferHandle handle, void* data, size_t length, Tick timeout) {
    enter_task_call("stream_buffer_receive");
    StreamBuffer* b = stream_of(handle, "stream_buffer_receive");
    if (!data && length) fail("stream_buffer_receive", "null buffer");
    const uint64_t deadline = deadline_after(timeout);
    // Waits only while the buffer is empty, but writers wake it only at the trigger level, so it
    // normally wakes with at least trigger bytes. A timeout reads what is there.
    while (b->count == 0 && timeout != 0) {
        const Tick remaining = remaining_until(deadline);
        if (remaining == 0) break;
        if (b->waiting_reader && b->waiting_reader != current()) {
            fail("stream_buffer_receive", "a second reader waits on the stream buffer");
        }
        b->waiting_reader = current();
        current()->stream_wait_slot = &b->waiting_reader;
        block_current("stream_buffer_receive", nullptr, remaining);
        current()->stream_wait_slot = nullptr;
        b->waiting_reader = nullptr;
    }
    const size_t read = stream_read(b, static_cast<unsigned char*>(data), length);
    // Any read frees space, so the writer is woken; its loop rechecks whether enough space is free
    // for it.
    if (read > 0) wake_stream_waiter(b->waiting_writer);
    preempt_if_needed();
    return read;
}

size_t stream_buffer_receive_from_isr(StreamBufferHandle handle, void* data, size_t length,
                                      bool* higher_priority_woken) {
    enter_isr_call("stream_buffer_receive_from_isr");
    StreamBuffer* b = stream_of(handle, "stream_buffer_receive_from_isr");
    if (!data && length) fail("stream_buffer_receive_from_isr", "null buffer");
    // Never waits; returns 0 when the buffer is empty.
    const size_t read = stream_read(b, static_cast<unsigned char*>(data), length);
    if (read > 0 && wake_stream_waiter(b->waiting_writer) && higher_priority_woken) {
        *higher_priority_woken = true;
    }
    if (!in_isr()) preempt_if_needed();
    return read;
}

size_t stream_buffer_bytes_available(StreamBufferHandle handle) {
    return stream_of(handle, "stream_buffer_bytes_available")->count;
}

size_t stream_buffer_spaces_available(StreamBufferHandle handle) {
    StreamBuffer* b = stream_of(handle, "stream_buffer_spaces_available");
    return b->capacity - b->count;
}

bool stream_buffer_reset(StreamBufferHandle handle) {
    enter_task_call("stream_buffer_reset");
    StreamBuffer* b = stream_of(handle, "stream_buffer_reset");
    // Refuses while a task waits and leaves the data as it is.
    if (b->waiting_reader || b->waiting_writer) return false;
    b->head = 0;
    b->count = 0;
    return true;
}

}  // namespace kport
