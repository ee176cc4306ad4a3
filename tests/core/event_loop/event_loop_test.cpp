// The event loop on the simulated CPU in virtual time: subscriptions and their triggering, the
// once flag, unsubscribing from a callback, custom events, pending callbacks, stopping, misuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "event_loop_fixture.h"

namespace {

using evtest::Fixture;
using evtest::with_loop;
using testing::ElementsAre;
using testing::HasSubstr;

// A queue callback that takes one message and traces it as "msg<value>".
void read_one(void* object, void* context) {
    // Starts at 0, so a failed get shows up in the trace as "msg0".
    int value = 0;
    // A wait of 0 means the callback must find a message already there; it is only called when the
    // queue is readable.
    EXPECT_EQ(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &value, 0),
              TamoStatusOk);
    static_cast<Fixture*>(context)->trace.add("msg" + std::to_string(value));
}

void put(TamoMessageQueue* queue, int value) {
    // ASSERT in a void helper returns only from put, not from the test that called it.
    ASSERT_EQ(tamo_message_queue_put(queue, &value, 0), TamoStatusOk);
}

// A level subscription calls back in each pass while the queue holds data, one message per call;
// within a pass the waiting items come before pending callbacks, so "pend" falls between msg1 and
// msg2.
TEST(EventLoop, LevelSubscriptionServesOneMessagePerPassUntilTheQueueIsEmpty) {
    with_loop([](Fixture& f) {
        TamoMessageQueue* queue = tamo_message_queue_alloc(4, sizeof(int));
        put(queue, 1);
        put(queue, 2);
        tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventIn, read_one, &f);
        // Served in the first pass after the first message: the queue is not drained in one go.
        tamo_event_loop_pend_callback(
            f.loop, [](void* context) { static_cast<Fixture*>(context)->trace.add("pend"); }, &f);
        // At tick 100 the timer puts 3, which readies the queue again and gives "msg3@100".
        tamo_event_loop_timer_start(
            f.timer([](void* q) { put(static_cast<TamoMessageQueue*>(q), 3); }, queue), 100);
        // The stop at 200 comes after the last message, so it adds nothing to the trace.
        f.stop_after(200);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("msg1@0", "pend@0", "msg2@0", "msg3@100"));
        // Unsubscribing must come before the free; freeing a subscribed queue crashes, as a misuse
        // case below shows.
        tamo_event_loop_unsubscribe(f.loop, queue);
        tamo_message_queue_free(queue);
    });
}

// The semaphore callback never takes its token, so the semaphore stays ready every pass; it must
// take turns with the queue, and the timer at 4 must still fire and end the busy subscription.
TEST(EventLoop, LevelCallbackThatLeavesItsDataTakesTurnsWithOthersAndTimersStillFire) {
    struct Context {
        Fixture* f;
        TamoSemaphore* semaphore;
    };
    with_loop([](Fixture& f) {
        Context context{&f, tamo_semaphore_alloc(1, 1)};
        TamoMessageQueue* queue = tamo_message_queue_alloc(4, sizeof(int));
        tamo_event_loop_subscribe_semaphore(
            f.loop, context.semaphore, TamoEventLoopEventIn,
            [](void*, void* c) {
                // Because the token stays, the level condition stays true and the item is queued
                // again after each call.
                static_cast<Context*>(c)->f->trace.add("sem");  // never takes the token
            },
            &context);
        put(queue, 1);
        put(queue, 2);
        tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventIn, read_one, &f);
        tamo_event_loop_timer_start(f.timer(
                                        [](void* c) {
                                            auto* ctx = static_cast<Context*>(c);
                                            ctx->f->trace.add("timer");
                                            tamo_event_loop_unsubscribe(ctx->f->loop,
                                                                        ctx->semaphore);
                                        },
                                        &context),
                                    4);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        // The busy callback costs time as it would on the device: the timer fires on time.
        ASSERT_GT(f.trace.entries.size(), 6u);
        // The first five entries alternate, which shows the always-ready semaphore does not starve
        // the queue.
        EXPECT_THAT(std::vector(f.trace.entries.begin(), f.trace.entries.begin() + 5),
                    ElementsAre("sem@0", "msg1@0", "sem@0", "msg2@0", "sem@0"));
        // The timer firing at 4 is the last entry: it unsubscribed the semaphore, and the queue
        // was already empty.
        EXPECT_EQ(f.trace.entries.back(), "timer@4");
        // The run ends at 10, when the stop_after timer fires.
        EXPECT_EQ(tamo_get_tick(), 10u);
        tamo_event_loop_unsubscribe(f.loop, queue);
        tamo_message_queue_free(queue);
        tamo_semaphore_free(context.semaphore);
    });
}

// Three puts before the loop runs collapse into a single edge, so the first call sees a count of
// 3; the put of 4 inside that call is a new edge, so the second call sees 4. No further calls
// follow, although the queue still holds four messages, because no one reads them.
TEST(EventLoop, EdgeSubscriptionCollapsesNotificationsUntilItsCallbackRuns) {
    with_loop([](Fixture& f) {
        TamoMessageQueue* queue = tamo_message_queue_alloc(8, sizeof(int));
        tamo_event_loop_subscribe_message_queue(
            f.loop, queue,
            static_cast<TamoEventLoopEvent>(TamoEventLoopEventIn | TamoEventLoopEventFlagEdge),
            [](void* object, void* context) {
                auto* queue = static_cast<TamoMessageQueue*>(object);
                auto* fixture = static_cast<Fixture*>(context);
                fixture->trace.add("edge" + std::to_string(tamo_message_queue_get_count(queue)));
                // This fires only on the first call; after that the callback adds no more data.
                if (fixture->trace.entries.size() == 1) put(queue, 4);
            },
            &f);
        for (int value : {1, 2, 3})
            put(queue, value);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("edge3@0", "edge4@0"));
        tamo_event_loop_unsubscribe(f.loop, queue);
        tamo_message_queue_free(queue);
    });
}

// Runs once with a level subscription and once with an edge subscription, both with the once flag.
class EventLoopOnce : public testing::TestWithParam<TamoEventLoopEvent> {};

TEST_P(EventLoopOnce, CallsOnceAndLeavesTheObjectFreeToRelease) {
    struct Context {
        Fixture* f;
        TamoSemaphore* semaphore;
    };
    const TamoEventLoopEvent event = GetParam();
    with_loop([event](Fixture& f) {
        Context context{&f, tamo_semaphore_alloc(3, 1)};
        tamo_event_loop_subscribe_semaphore(
            f.loop, context.semaphore, event,
            [](void*, void* c) {
                auto* ctx = static_cast<Context*>(c);
                // "once" in the trace means the subscription was already gone when its callback
                // ran.
                ctx->f->trace.add(tamo_event_loop_is_subscribed(ctx->f->loop, ctx->semaphore)
                                      ? "subscribed"
                                      : "once");
                // Releasing again readies the semaphore a second time; a second call would show up
                // in the trace as a second entry.
                tamo_semaphore_release(ctx->semaphore);
            },
            &context);
        // Makes the semaphore ready, which is the one event the subscription will see.
        tamo_semaphore_release(context.semaphore);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("once@0"));
        // The once subscription has ended by itself, so the semaphore may be freed without
        // unsubscribing.
        EXPECT_FALSE(tamo_event_loop_is_subscribed(f.loop, context.semaphore));
        tamo_semaphore_free(context.semaphore);
    });
}

// Between the release and the run, the token is taken away; the level check finds no data, so the
// callback never runs, yet the once subscription still ends.
TEST(EventLoop, OnceLevelSubscriptionWhoseDataWasTakenEndsWithoutACall) {
    with_loop([](Fixture& f) {
        TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 0);
        tamo_event_loop_subscribe_semaphore(
            f.loop, semaphore,
            static_cast<TamoEventLoopEvent>(TamoEventLoopEventIn | TamoEventLoopEventFlagOnce),
            [](void*, void* c) { static_cast<Fixture*>(c)->trace.add("called"); }, &f);
        tamo_semaphore_release(semaphore);                              // queues the item...
        ASSERT_EQ(tamo_semaphore_acquire(semaphore, 0), TamoStatusOk);  // ...whose token is gone
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_TRUE(f.trace.entries.empty());
        EXPECT_FALSE(tamo_event_loop_is_subscribed(f.loop, semaphore));
        tamo_semaphore_free(semaphore);
    });
}

// Both parameter values carry In and Once; the second also carries Edge.
INSTANTIATE_TEST_SUITE_P(
    LevelAndEdge, EventLoopOnce,
    testing::Values(
        static_cast<TamoEventLoopEvent>(TamoEventLoopEventIn | TamoEventLoopEventFlagOnce),
        static_cast<TamoEventLoopEvent>(TamoEventLoopEventIn | TamoEventLoopEventFlagOnce |
                                        TamoEventLoopEventFlagEdge)));

// The callback serves msg1, then unsubscribes and frees its own queue; messages 2 and 3 are never
// served, and the test does not free the queue again.
TEST(EventLoop, CallbackMayUnsubscribeAndFreeItsOwnObject) {
    with_loop([](Fixture& f) {
        TamoMessageQueue* queue = tamo_message_queue_alloc(4, sizeof(int));
        for (int value : {1, 2, 3})
            put(queue, value);
        tamo_event_loop_subscribe_message_queue(
            f.loop, queue, TamoEventLoopEventIn,
            [](void* object, void* context) {
                read_one(object, context);
                auto* fixture = static_cast<Fixture*>(context);
                tamo_event_loop_unsubscribe(fixture->loop, object);
                tamo_message_queue_free(static_cast<TamoMessageQueue*>(object));
            },
            &f);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("msg1@0"));
        EXPECT_FALSE(tamo_event_loop_is_subscribed(f.loop, queue));
    });
}

// Objects are subscribed in one order (queue, semaphore, flag, stream, room) and readied in
// another; the trace follows the order in which they became ready.
TEST(EventLoop, WaitingObjectsAreServedInTheOrderTheyBecameReady) {
    with_loop([](Fixture& f) {
        struct Case {
            const char* name;
            // Each consume removes the readiness, so every level subscription is called exactly
            // once.
            std::function<void()> consume;
        };
        TamoMessageQueue* queue = tamo_message_queue_alloc(2, sizeof(int));
        TamoMessageQueue* full = tamo_message_queue_alloc(1, sizeof(int));
        TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 0);
        TamoEventFlag* flag = tamo_event_flag_alloc();
        TamoStreamBuffer* stream = tamo_stream_buffer_alloc(8, 1);
        int value = 0;
        char bytes[8] = {};
        std::vector<Case> cases = {
            {"queue", [&] { tamo_message_queue_get(queue, &value, 0); }},
            {"semaphore", [&] { tamo_semaphore_acquire(semaphore, 0); }},
            {"flag", [&] { tamo_event_flag_clear(flag, 0x10); }},
            {"stream", [&] { tamo_stream_buffer_receive(stream, bytes, sizeof bytes, 0); }},
            {"room", [&] { tamo_message_queue_put(full, &value, 0); }},
        };
        struct Context {
            Fixture* f;
            Case* c;
        };
        // Filled completely before any address is taken, so the &contexts[i] pointers below stay
        // valid.
        std::vector<Context> contexts;
        for (Case& c : cases)
            contexts.push_back({&f, &c});
        const auto callback = [](void*, void* context) {
            auto* ctx = static_cast<Context*>(context);
            ctx->f->trace.add(ctx->c->name);
            ctx->c->consume();
        };
        tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventIn, callback,
                                                &contexts[0]);
        tamo_event_loop_subscribe_semaphore(f.loop, semaphore, TamoEventLoopEventIn, callback,
                                            &contexts[1]);
        tamo_event_loop_subscribe_event_flag(f.loop, flag, TamoEventLoopEventIn, callback,
                                             &contexts[2]);
        tamo_event_loop_subscribe_stream_buffer(f.loop, stream, TamoEventLoopEventIn, callback,
                                                &contexts[3]);
        // The one-slot queue is filled before subscribing for Out, so it has no room yet; it only
        // becomes ready at the get below.
        tamo_message_queue_put(full, &value, 0);
        tamo_event_loop_subscribe_message_queue(f.loop, full, TamoEventLoopEventOut, callback,
                                                &contexts[4]);
        // The order of readiness, from here down, is stream, flag, semaphore, room and then queue.
        tamo_stream_buffer_send(stream, "ab", 2, 0);
        tamo_event_flag_set(flag, 0x10);
        tamo_semaphore_release(semaphore);
        tamo_message_queue_get(full, &value, 0);  // makes room
        put(queue, 7);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries,
                    ElementsAre("stream@0", "flag@0", "semaphore@0", "room@0", "queue@0"));
        for (void* object :
             {static_cast<void*>(queue), static_cast<void*>(full), static_cast<void*>(semaphore),
              static_cast<void*>(flag), static_cast<void*>(stream)}) {
            tamo_event_loop_unsubscribe(f.loop, object);
        }
        tamo_message_queue_free(queue);
        tamo_message_queue_free(full);
        tamo_semaphore_free(semaphore);
        tamo_event_flag_free(flag);
        tamo_stream_buffer_free(stream);
    });
}

// 0x1 from the thread and 0x2 from an interrupt are posted before any callback exists; they are
// merged and delivered as 3 in one call, and the 0x8 posted during that call comes in a second
// call.
TEST(EventLoop, CustomEventsPostedBeforeTheLoopGetsToThemArriveMerged) {
    with_loop([](Fixture& f) {
        tamo_event_loop_set_custom_event(f.loop, 0x1);
        coretest::in_interrupt([&] { tamo_event_loop_set_custom_event(f.loop, 0x2); });
        // Bits posted before there was a callback are delivered once it is set.
        tamo_event_loop_set_custom_event_callback(
            f.loop,
            [](uint32_t events, void* context) {
                auto* fixture = static_cast<Fixture*>(context);
                fixture->trace.add("custom" + std::to_string(events));
                if (events == 0x3) tamo_event_loop_set_custom_event(fixture->loop, 0x8);
            },
            &f);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("custom3@0", "custom8@0"));
    });
}

// A callback pended by a pending callback runs in the same pass, before that pass's custom events.
TEST(EventLoop, CallbacksPendedByAPendingCallbackRunInTheSamePass) {
    with_loop([](Fixture& f) {
        tamo_event_loop_set_custom_event_callback(
            f.loop, [](uint32_t, void* c) { static_cast<Fixture*>(c)->trace.add("custom"); }, &f);
        tamo_event_loop_pend_callback(
            f.loop,
            [](void* context) {
                auto* fixture = static_cast<Fixture*>(context);
                fixture->trace.add("A");
                tamo_event_loop_pend_callback(
                    fixture->loop, [](void* c) { static_cast<Fixture*>(c)->trace.add("B"); },
                    fixture);
                // Custom events come after the pending callbacks of a pass.
                tamo_event_loop_set_custom_event(fixture->loop, 0x1);
            },
            &f);
        f.stop_after(10);
        tamo_event_loop_run(f.loop);

        EXPECT_THAT(f.trace.entries, ElementsAre("A@0", "B@0", "custom@0"));
    });
}

// The interrupt both queues a message and stops the loop; the stop wins, so the first run returns
// without serving. After 3 ticks a second run serves the message, and the callback's own stop ends
// that run.
TEST(EventLoop, StopFromAnInterruptWinsOverAQueuedMessageWhichARunLaterServes) {
    struct Context {
        Fixture* f;
        TamoMessageQueue* queue;
    };
    with_loop([](Fixture& f) {
        Context context{&f, tamo_message_queue_alloc(2, sizeof(int))};
        tamo_event_loop_subscribe_message_queue(
            f.loop, context.queue, TamoEventLoopEventIn,
            [](void* object, void* c) {
                read_one(object, c);
                tamo_event_loop_stop(static_cast<Fixture*>(c)->loop);
            },
            &f);
        tamo_event_loop_pend_callback(
            f.loop,
            [](void* c) {
                auto* ctx = static_cast<Context*>(c);
                coretest::in_interrupt([ctx] {
                    put(ctx->queue, 5);
                    tamo_event_loop_stop(ctx->f->loop);
                });
            },
            &context);
        // No stop_after timer is set up here; the run returns only because of the interrupt's
        // stop.
        tamo_event_loop_run(f.loop);
        EXPECT_TRUE(f.trace.entries.empty());

        tamo_delay_tick(3);
        tamo_event_loop_run(f.loop);
        EXPECT_THAT(f.trace.entries, ElementsAre("msg5@3"));
        tamo_event_loop_unsubscribe(f.loop, context.queue);
        tamo_message_queue_free(context.queue);
    });
}

// Another thread sends the exit signal at tick 50; the loop answers it and run returns at that
// tick.
TEST(EventLoop, ExitSignalFromAnotherThreadStopsTheLoop) {
    with_loop([](Fixture& f) {
        struct Signaller {
            TamoThread* target;
            bool answered = false;
        } signaller{tamo_thread_get_current()};
        TamoThread* thread = tamo_thread_alloc_ex(
            "Signaller", 4096,
            [](void* context) -> int32_t {
                auto* s = static_cast<Signaller*>(context);
                tamo_delay_tick(50);
                // Records whether the target thread accepted the signal.
                s->answered = tamo_thread_signal(s->target, TamoSignalExit, nullptr);
                return 0;
            },
            &signaller);
        tamo_thread_start(thread);
        tamo_event_loop_run(f.loop);

        EXPECT_EQ(tamo_get_tick(), 50u);
        tamo_thread_join(thread);
        tamo_thread_free(thread);
        EXPECT_TRUE(signaller.answered);
        // Once run returns, the handler that answered the signal is no longer set on this thread.
        EXPECT_EQ(tamo_thread_get_signal_callback(tamo_thread_get_current()), nullptr);
        // Called directly with AboutToExit, the loop's signal callback reports that it does not
        // handle that signal.
        EXPECT_FALSE(tamo_event_loop_signal_callback(TamoSignalAboutToExit, nullptr, f.loop));
    });
}

// ---- misuse ------------------------------------------------------------------------------------

using evtest::EventLoopDeath;

// Each body runs inside its own with_loop, so the freeing cases crash in with_loop's teardown,
// where the loop is freed with things still attached.
TEST_F(EventLoopDeath, MisuseCrashes) {
    struct Case {
        const char* name;
        void (*body)(Fixture&);
    };
    const Case cases[] = {
        {"subscribing twice",
         [](Fixture& f) {
             TamoMessageQueue* queue = tamo_message_queue_alloc(1, 1);
             tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventIn, read_one,
                                                     &f);
             // A second subscription of the same object on the same loop crashes, even for the
             // other direction.
             tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventOut, read_one,
                                                     &f);
         }},
        {"a direction taken by another loop",
         [](Fixture& f) {
             TamoMessageQueue* queue = tamo_message_queue_alloc(1, 1);
             TamoEventLoop* other = tamo_event_loop_alloc();
             // Another loop already holds the Out direction of this queue, so subscribing Out here
             // crashes.
             tamo_event_loop_subscribe_message_queue(other, queue, TamoEventLoopEventOut, read_one,
                                                     &f);
             tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventOut, read_one,
                                                     &f);
         }},
        {"no direction",
         [](Fixture& f) {
             TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 0);
             // The edge flag on its own names neither In nor Out.
             tamo_event_loop_subscribe_semaphore(f.loop, semaphore, TamoEventLoopEventFlagEdge,
                                                 read_one, &f);
         }},
        {"freeing a subscribed object",
         [](Fixture& f) {
             TamoMessageQueue* queue = tamo_message_queue_alloc(1, 1);
             tamo_event_loop_subscribe_message_queue(f.loop, queue, TamoEventLoopEventIn, read_one,
                                                     &f);
             tamo_message_queue_free(queue);
         }},
        {"unsubscribing what is not subscribed",
         [](Fixture& f) {
             TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 0);
             tamo_event_loop_unsubscribe(f.loop, semaphore);
         }},
        {"freeing the loop with a waiting item",
         [](Fixture& f) {
             TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 1);
             tamo_event_loop_subscribe_semaphore(f.loop, semaphore, TamoEventLoopEventIn, read_one,
                                                 &f);
         }},
        {"freeing the loop with a subscription left",
         [](Fixture& f) {
             TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 0);
             tamo_event_loop_subscribe_semaphore(f.loop, semaphore, TamoEventLoopEventIn, read_one,
                                                 &f);
         }},
        {"freeing the loop with a live timer",
         [](Fixture& f) {
             // This timer is not added to fixture.timers, so it is still alive when the loop is
             // freed.
             tamo_event_loop_timer_alloc(
                 f.loop, [](void*) {}, TamoEventLoopTimerTypeOnce, nullptr);
         }},
        {"a request after a timer's free",
         [](Fixture& f) {
             TamoEventLoopTimer* timer = tamo_event_loop_timer_alloc(
                 f.loop, [](void*) {}, TamoEventLoopTimerTypeOnce, nullptr);
             tamo_event_loop_timer_free(timer);
             tamo_event_loop_timer_start(timer, 1);
         }},
        {"a timer of an unknown type",
         [](Fixture& f) {
             tamo_event_loop_timer_alloc(
                 f.loop, [](void*) {}, static_cast<TamoEventLoopTimerType>(2), nullptr);
         }},
        {"a tick without interval",
         [](Fixture& f) {
             tamo_event_loop_tick_set(
                 f.loop, 0, [](void*) {}, nullptr);
         }},
        {"a call from another thread",
         [](Fixture& f) {
             // The loop belongs to the test thread, so a call to it from this thread is misuse.
             TamoThread* thread = tamo_thread_alloc_ex(
                 "Intruder", 4096,
                 [](void* loop) -> int32_t {
                     tamo_event_loop_pend_callback(
                         static_cast<TamoEventLoop*>(loop), [](void*) {}, nullptr);
                     return 0;
                 },
                 f.loop);
             tamo_thread_start(thread);
             tamo_thread_join(thread);
         }},
        {"a call from an interrupt",
         [](Fixture& f) {
             // Even a query from interrupt context is refused.
             coretest::in_interrupt([&] { tamo_event_loop_is_subscribed(f.loop, &f); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Either the check macro or the assert macro may report the misuse.
        EXPECT_EXIT(
            with_loop(c.body), evtest::crashes(),
            testing::AnyOf(HasSubstr("tamo_check failed"), HasSubstr("tamo_assert failed")));
    }
}

}  // namespace
