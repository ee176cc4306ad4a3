/*
 * A two-sided byte pipe. A shared Pipe holds a mutex and a count of live sides. Each PipeSide owns
 * the stream buffer its peer sends into, plus a binary semaphore that the peer's pipe_free
 * releases. The state is "broken" exactly when that semaphore holds a count. Blocking sends and
 * receives wait in 100-tick slices and re-check that state between slices. Freeing the first side
 * only marks it and breaks the peer; the second free deletes both sides, their buffers and the
 * Pipe. Event-loop subscriptions forward data arrival and breakage to each side's callbacks.
 */
#include "pipe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "check/tamo_check.h"
#include "kernel/tamo_kernel.h"
#include "kernel/tamo_mutex.h"
#include "kernel/tamo_semaphore.h"
#include "kernel/tamo_stream_buffer.h"
#include "thread/tamo_thread.h"

namespace {

// Blocking calls wait in slices of this many ticks so that a pipe breaking under them is noticed.
constexpr uint32_t kWaitSlice = 100;

// Shared by both sides. `instances` starts at 2 and is only changed under `mutex` in pipe_free.
struct Pipe {
    TamoMutex* mutex;
    size_t instances;
};

// Unsigned subtraction survives tick wraparound. For example, start 0xFFFFFFF0 and now 0x10 give
// elapsed 0x20. TamoWaitForever passes through unchanged, so callers keep waiting in full slices.
uint32_t remaining_ticks(uint32_t start, uint32_t timeout) {
    if (timeout == TamoWaitForever) return TamoWaitForever;
    const uint32_t elapsed = tamo_get_tick() - start;
    return elapsed >= timeout ? 0 : timeout - elapsed;
}

}  // namespace

struct PipeSide {
    Pipe* pipe;
    PipeSide* peer;
    PipeRole role;
    TamoStreamBuffer* receiving;  // this side's bytes to read; the peer sends into it
    TamoSemaphore* broken;        // released once when the peer is freed
    TamoEventLoop* loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideBrokenCallback on_broken;
    bool freed;  // the owner let go; the struct stays until the peer is freed too
};

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    const PipeSideReceiveSettings settings{capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    // Both sides start alive, so the count begins at 2.
    Pipe* pipe = new Pipe{tamo_mutex_alloc(TamoMutexTypeNormal), 2};
    auto make_side = [pipe](PipeRole role, PipeSideReceiveSettings settings) {
        return new PipeSide{pipe,
                            nullptr,
                            role,
                            tamo_stream_buffer_alloc(settings.capacity, settings.trigger_level),
                            tamo_semaphore_alloc(1, 0),
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            false};
    };
    PipeSide* alices = make_side(PipeRoleAlice, alice);
    PipeSide* bobs = make_side(PipeRoleBob, bob);
    alices->peer = bobs;
    bobs->peer = alices;
    return {alices, bobs};
}

void pipe_free(PipeSide* side) {
    tamo_check(side && !side->freed);
    // The loop must be detached first, so no callback can fire on a side that is being released.
    if (side->loop) pipe_detach_from_event_loop(side);
    Pipe* pipe = side->pipe;
    tamo_check(tamo_mutex_acquire(pipe->mutex, TamoWaitForever) == TamoStatusOk);
    side->freed = true;
    // Only the first free releases the peer's semaphore, so the broken signal fires once. The
    // second free finds left at 0 and has no live peer to signal.
    const size_t left = --pipe->instances;
    if (left > 0) tamo_semaphore_release(side->peer->broken);
    tamo_mutex_release(pipe->mutex);
    // The first freed side keeps its struct: the peer still reads from its own buffer and checks
    // its own semaphore.
    if (left > 0) return;

    // The peer's side was freed before: its struct and buffers go now.
    for (PipeSide* each : {side, side->peer}) {
        // Both buffers and semaphores go here, because by now both sides are marked freed.
        tamo_stream_buffer_free(each->receiving);
        tamo_semaphore_free(each->broken);
    }
    delete side->peer;
    delete side;
    tamo_mutex_free(pipe->mutex);
    delete pipe;
}

PipeRole pipe_role(PipeSide* side) {
    tamo_check(side);
    return side->role;
}

PipeState pipe_state(PipeSide* side) {
    tamo_check(side);
    // The semaphore is never taken back, so once broken, a side stays broken.
    return tamo_semaphore_get_count(side->broken) > 0 ? PipeStateBroken : PipeStateOpen;
}

size_t pipe_send(PipeSide* side, const void* data, size_t length, uint32_t timeout) {
    tamo_check(side && (data || length == 0));
    const uint32_t start = tamo_get_tick();
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    // Example with a 250-tick timeout and a full buffer: the sends wait 100, 100 and 50 ticks,
    // then make one last attempt with a zero wait, and the loop breaks.
    while (sent < length && pipe_state(side) == PipeStateOpen) {
        const uint32_t left = remaining_ticks(start, timeout);
        sent += tamo_stream_buffer_send(side->peer->receiving, bytes + sent, length - sent,
                                        std::min(left, kWaitSlice));
        if (left == 0) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* side, void* data, size_t length, uint32_t timeout) {
    tamo_check(side && (data || length == 0));
    // Skips the wait: a zero-length request never blocks.
    if (length == 0) return 0;
    const uint32_t start = tamo_get_tick();
    while (true) {
        const uint32_t left = remaining_ticks(start, timeout);
        // A broken pipe still hands out what its peer sent before it went.
        const bool broken = pipe_state(side) == PipeStateBroken;
        const size_t read = tamo_stream_buffer_receive(side->receiving, data, length,
                                                       broken ? 0 : std::min(left, kWaitSlice));
        // Returns on the first nonzero read, so a call may deliver fewer than `length` bytes. A
        // broken pipe returns at once with whatever was left, possibly 0.
        if (read > 0 || broken || left == 0) return read;
    }
}

size_t pipe_bytes_available(PipeSide* side) {
    tamo_check(side);
    return tamo_stream_buffer_bytes_available(side->receiving);
}

size_t pipe_spaces_available(PipeSide* side) {
    tamo_check(side);
    // This side's sends go into the peer's buffer, so the room counted is there.
    return tamo_stream_buffer_spaces_available(side->peer->receiving);
}

namespace {

void stdout_to_pipe(const char* data, size_t size, void* context) {
    // Waits forever for room, but a broken pipe makes pipe_send return at once, so writes to a
    // closed session are dropped without an error.
    pipe_send(static_cast<PipeSide*>(context), data, size, TamoWaitForever);
}

size_t stdin_from_pipe(char* buffer, size_t size, uint32_t timeout, void* context) {
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size, timeout);
}

void on_receive_ready(void*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_data_arrived) side->on_data_arrived(side, side->callback_context);
}

void on_broken_ready(void*, void* context) {
    auto* side = static_cast<PipeSide*>(context);
    if (side->on_broken) side->on_broken(side, side->callback_context);
}

}  // namespace

void pipe_install_as_stdio(PipeSide* side) {
    tamo_check(side);
    tamo_thread_set_stdout_callback(stdout_to_pipe, side);
    tamo_thread_set_stdin_callback(stdin_from_pipe, side);
}

void pipe_set_callback_context(PipeSide* side, void* context) {
    tamo_check(side);
    side->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* side, PipeSideDataArrivedCallback callback) {
    tamo_check(side);
    side->on_data_arrived = callback;
}

void pipe_set_broken_callback(PipeSide* side, PipeSideBrokenCallback callback) {
    tamo_check(side);
    side->on_broken = callback;
}

void pipe_attach_to_event_loop(PipeSide* side, TamoEventLoop* loop) {
    // Attaching a second time fails this check; detach first.
    tamo_check(side && loop && !side->loop);
    side->loop = loop;
    tamo_event_loop_subscribe_stream_buffer(loop, side->receiving, TamoEventLoopEventIn,
                                            on_receive_ready, side);
    // The broken semaphore stays released, so a once-subscription reports it exactly once per
    // attachment, also when the peer was gone before.
    tamo_event_loop_subscribe_semaphore(
        loop, side->broken,
        static_cast<TamoEventLoopEvent>(TamoEventLoopEventIn | TamoEventLoopEventFlagOnce),
        on_broken_ready, side);
}

void pipe_detach_from_event_loop(PipeSide* side) {
    tamo_check(side && side->loop);
    tamo_event_loop_unsubscribe(side->loop, side->receiving);
    // The once-subscription may already be gone after it fired, so it is unsubscribed only if
    // still present.
    if (tamo_event_loop_is_subscribed(side->loop, side->broken))
        tamo_event_loop_unsubscribe(side->loop, side->broken);
    side->loop = nullptr;
}

bool pipe_copy_until(PipeSide* from, PipeSide* to, const char* terminator, uint32_t timeout) {
    tamo_check(from && to && terminator && terminator[0] != '\0');
    const std::string_view wanted(terminator);
    // Bytes that may still be the start of the terminator are held back until that is decided.
    std::string held;
    while (true) {
        char byte = 0;
        // The timeout applies to each byte, not to the whole copy.
        if (pipe_receive(from, &byte, 1, timeout) == 0) return false;
        held.push_back(byte);
        if (held == wanted) return true;
        // keep_from is the first index whose suffix could still begin the terminator. Example with
        // terminator "ab" and input "aab": after "aa", keep_from is 1, so one "a" is sent on and
        // "a" is held. The next "b" makes "ab" and returns true.
        size_t keep_from = 0;
        while (keep_from < held.size() &&
               !wanted.starts_with(std::string_view(held).substr(keep_from)))
            keep_from++;
        if (keep_from > 0) {
            // A short send means `to` broke, so the copy ends.
            if (pipe_send(to, held.data(), keep_from, TamoWaitForever) < keep_from) return false;
            held.erase(0, keep_from);
        }
    }
}
