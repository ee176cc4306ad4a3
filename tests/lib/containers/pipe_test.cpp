// Pipes on the simulated CPU in virtual time: both directions, breaking, loop callbacks, stdio.
#include "pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core_test_support.h"

namespace {

// Runs `body` as a thread of a booted core in virtual time.
void on_device(const std::function<void()>& body) {
    // run_booted takes a body returning an int, so the void body is wrapped and 0 returned.
    sim::run_booted([&] {
        body();
        return 0;
    });
}

// Sizes the string to the bytes already waiting and receives them with no wait, expecting all of
// them in one call.
std::string receive_all(PipeSide* side) {
    std::string text(pipe_bytes_available(side), '\0');
    EXPECT_EQ(pipe_receive(side, text.data(), text.size(), 0), text.size());
    return text;
}

TEST(Pipe, EachDirectionHasItsOwnCapacity) {
    on_device([] {
        // The first capacity is Alice's receive buffer and the second Bob's. Alice can therefore
        // send 8 of 10 bytes, and Bob 4 of 6.
        const PipeSideBundle bundle = pipe_alloc_ex({4, 1}, {8, 1});
        // Alice receives into 4 bytes, Bob into 8.
        EXPECT_EQ(pipe_spaces_available(bundle.alices_side), 8u);
        EXPECT_EQ(pipe_spaces_available(bundle.bobs_side), 4u);
        EXPECT_EQ(pipe_send(bundle.alices_side, "0123456789", 10, 0), 8u);
        EXPECT_EQ(pipe_send(bundle.bobs_side, "abcdef", 6, 0), 4u);
        EXPECT_EQ(receive_all(bundle.bobs_side), "01234567");
        EXPECT_EQ(receive_all(bundle.alices_side), "abcd");
        // A receive with nothing there waits out its timeout, not longer.
        char byte;
        const uint32_t start = tamo_get_tick();
        EXPECT_EQ(pipe_receive(bundle.alices_side, &byte, 1, 250), 0u);
        // Virtual time makes the wait exactly 250 ticks.
        EXPECT_EQ(tamo_get_tick() - start, 250u);
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

TEST(Pipe, FreedPeerBreaksThePipeButLeavesItsBytes) {
    on_device([] {
        const PipeSideBundle bundle = pipe_alloc(16, 1);
        EXPECT_EQ(pipe_state(bundle.bobs_side), PipeStateOpen);
        pipe_send(bundle.alices_side, "bye", 3, 0);
        pipe_free(bundle.alices_side);
        EXPECT_EQ(pipe_state(bundle.bobs_side), PipeStateBroken);
        char text[8] = {};
        const uint32_t start = tamo_get_tick();
        // Bytes sent before the peer was freed are still delivered after the break.
        EXPECT_EQ(pipe_receive(bundle.bobs_side, text, sizeof text, TamoWaitForever), 3u);
        EXPECT_STREQ(text, "bye");
        EXPECT_EQ(pipe_receive(bundle.bobs_side, text, sizeof text, TamoWaitForever), 0u);
        EXPECT_EQ(pipe_send(bundle.bobs_side, "x", 1, TamoWaitForever), 0u);
        // On a broken pipe, receive and send return 0 at once even with TamoWaitForever, so no
        // tick passes.
        EXPECT_EQ(tamo_get_tick(), start);
        pipe_free(bundle.bobs_side);
    });
}

struct Blocked {
    PipeSide* side;
    // Starts at 99 so a 0 afterwards shows the blocked call really returned.
    size_t result = 99;
};

TEST(Pipe, BlockedCallsGiveUpWhenThePeerGoes) {
    for (bool sending : {false, true}) {
        on_device([sending] {
            const PipeSideBundle bundle = pipe_alloc(4, 1);
            Blocked blocked{bundle.bobs_side};
            // When sending, the 4-byte buffer is filled first so the thread's send blocks.
            // Otherwise the thread's receive blocks on an empty pipe.
            if (sending) pipe_send(bundle.bobs_side, "full", 4, 0);
            TamoThread* thread = tamo_thread_alloc_ex(
                "Blocked", 4096,
                sending ? +[](void* context) -> int32_t {
                    auto* b = static_cast<Blocked*>(context);
                    b->result = pipe_send(b->side, "more", 4, TamoWaitForever);
                    return 0;
                }
                        : +[](void* context) -> int32_t {
                              auto* b = static_cast<Blocked*>(context);
                              char byte;
                              b->result = pipe_receive(b->side, &byte, 1, TamoWaitForever);
                              return 0;
                          },
                &blocked);
            tamo_thread_start(thread);
            tamo_delay_ms(1000);
            // Still running after a second shows the call is blocked.
            EXPECT_EQ(tamo_thread_get_state(thread), TamoThreadStateRunning);
            const uint32_t freed_at = tamo_get_tick();
            pipe_free(bundle.alices_side);
            tamo_thread_join(thread);
            EXPECT_EQ(blocked.result, 0u) << sending;
            // Freeing the peer wakes the blocked call within 110 ticks.
            EXPECT_LE(tamo_get_tick() - freed_at, 110u) << sending;
            tamo_thread_free(thread);
            pipe_free(bundle.bobs_side);
        });
    }
}

struct LoopSeen {
    TamoEventLoop* loop;
    std::string data = {};
    int broken = 0;

    // As a shell does: stop once the pipe is broken and everything sent before was read.
    void stop_when_drained(PipeSide* side) {
        if (pipe_state(side) == PipeStateBroken && pipe_bytes_available(side) == 0)
            tamo_event_loop_stop(loop);
    }
};

TEST(Pipe, LoopReportsArrivalsAndTheBreakOnce) {
    on_device([] {
        const PipeSideBundle bundle = pipe_alloc(16, 1);
        LoopSeen seen{tamo_event_loop_alloc()};
        pipe_set_callback_context(bundle.bobs_side, &seen);
        pipe_set_data_arrived_callback(bundle.bobs_side, [](PipeSide* side, void* context) {
            auto* s = static_cast<LoopSeen*>(context);
            char byte;
            // Reading only one byte per call means the callback has to fire again while bytes
            // remain for all of "hello" to arrive.
            pipe_receive(side, &byte, 1, 0);  // one byte per call, as a shell reads
            s->data += byte;
            s->stop_when_drained(side);
        });
        pipe_set_broken_callback(bundle.bobs_side, [](PipeSide* side, void* context) {
            auto* s = static_cast<LoopSeen*>(context);
            s->broken++;
            s->stop_when_drained(side);
        });
        pipe_attach_to_event_loop(bundle.bobs_side, seen.loop);
        pipe_send(bundle.alices_side, "hello", 5, 0);
        pipe_free(bundle.alices_side);
        tamo_event_loop_run(seen.loop);
        EXPECT_EQ(seen.data, "hello");
        // The break is reported once, not once per byte.
        EXPECT_EQ(seen.broken, 1);
        // Attaching again to a broken pipe reports the break at once.
        pipe_detach_from_event_loop(bundle.bobs_side);
        pipe_attach_to_event_loop(bundle.bobs_side, seen.loop);
        tamo_event_loop_run(seen.loop);
        EXPECT_EQ(seen.broken, 2);
        pipe_free(bundle.bobs_side);  // detaches itself
        tamo_event_loop_free(seen.loop);
    });
}

TEST(Pipe, CopyUntilStopsAtATerminatorSplitOverSends) {
    on_device([] {
        const PipeSideBundle source = pipe_alloc(64, 1);
        const PipeSideBundle sink = pipe_alloc(64, 1);
        // "\r\n91" followed by "x" is a false start and must be copied through. The real
        // terminator is completed across the last two sends.
        for (const char* piece : {"data\r\n9", "1", "x\r\n91", "7>: rest"})
            pipe_send(source.alices_side, piece, strlen(piece), 0);
        EXPECT_TRUE(pipe_copy_until(source.bobs_side, sink.alices_side, "\r\n917>: ", 100));
        // The terminator itself is not copied, and the bytes after it stay in the source.
        EXPECT_EQ(receive_all(sink.bobs_side), "data\r\n91x");
        EXPECT_EQ(receive_all(source.bobs_side), "rest");
        // No terminator before the source breaks: what came is copied, the result says so.
        pipe_send(source.alices_side, "\r\n9", 3, 0);
        pipe_free(source.alices_side);
        // Only part of the terminator arrived before the break, so the call returns false after
        // copying what came.
        EXPECT_FALSE(pipe_copy_until(source.bobs_side, sink.alices_side, "\r\n917>: ", 100));
        for (PipeSide* side : {source.bobs_side, sink.alices_side, sink.bobs_side})
            pipe_free(side);
    });
}

TEST(Pipe, StdioOfAThreadGoesThroughThePipe) {
    on_device([] {
        const PipeSideBundle bundle = pipe_alloc(64, 1);
        // "ping" is sent before the thread starts and waits in the pipe for its standard input.
        pipe_send(bundle.alices_side, "ping", 4, 0);
        TamoThread* thread = tamo_thread_alloc_ex(
            "Stdio", 4096,
            [](void* side) -> int32_t {
                pipe_install_as_stdio(static_cast<PipeSide*>(side));
                char text[4];
                const size_t read = tamo_thread_stdin_read(text, sizeof text, 100);
                tamo_thread_stdout_write("got ", 4);
                tamo_thread_stdout_write(text, read);
                // Flushed before the thread returns, so receive_all after the join finds "got
                // ping".
                tamo_thread_stdout_flush();
                return 0;
            },
            bundle.bobs_side);
        tamo_thread_start(thread);
        tamo_thread_join(thread);
        tamo_thread_free(thread);
        EXPECT_EQ(receive_all(bundle.alices_side), "got ping");
        pipe_free(bundle.alices_side);
        pipe_free(bundle.bobs_side);
    });
}

}  // namespace
