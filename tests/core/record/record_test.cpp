// Records and pubsub hubs between threads of a booted core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_harness.h"
#include "tamo.h"

namespace {

// State filled in by one opener thread: the name it opens, the pointer tamo_record_open gave back,
// and whether that call has returned at all. While the thread is blocked in the open, returned
// stays false.
struct Opener {
    const char* name;
    void* result = nullptr;
    bool returned = false;
};

// Starts a thread at high priority that opens opener->name. The tests expect the thread to run as
// soon as it can, so its results can be read right after the event that wakes it. The Opener must
// outlive the thread, and the caller joins and frees the returned thread.
TamoThread* start_opener(Opener* opener) {
    TamoThread* t = tamo_thread_alloc_ex(
        "Opener", 2048,
        [](void* ctx) -> int32_t {
            auto* o = static_cast<Opener*>(ctx);
            o->result = tamo_record_open(o->name);
            o->returned = true;
            return 0;
        },
        opener);
    tamo_thread_set_priority(t, TamoThreadPriorityHigh);
    tamo_thread_start(t);
    return t;
}

// Two threads open a name that was never created. Both block, and a single create wakes both with
// the same object. Each open that succeeds counts as a holder, so destroy only succeeds after one
// close per opener.
TEST(Record, OpenBeforeCreateWaitsAndOneCreateReleasesEveryOpener) {
    sim::run_booted([] {
        int object = 5;
        Opener a{"early"}, b{"early"};
        TamoThread* ta = start_opener(&a);
        TamoThread* tb = start_opener(&b);
        EXPECT_FALSE(a.returned || b.returned);
        EXPECT_TRUE(tamo_record_exists("early"));    // a pending open makes the entry
        EXPECT_FALSE(tamo_record_destroy("early"));  // holders are waiting
        // Both openers have higher priority than this thread, so they finish their open before
        // this thread runs again. That is why the next check needs no delay.
        tamo_record_create("early", &object);
        EXPECT_TRUE(a.returned && b.returned);
        EXPECT_EQ(a.result, &object);
        EXPECT_EQ(b.result, &object);
        for (TamoThread* t : {ta, tb}) {
            tamo_thread_join(t);
            tamo_thread_free(t);
        }
        // The openers never close, so this thread closes once on behalf of each. Destroy keeps
        // failing until the holder count reaches zero.
        tamo_record_close("early");
        EXPECT_FALSE(tamo_record_destroy("early"));  // one holder left
        tamo_record_close("early");
        EXPECT_TRUE(tamo_record_destroy("early"));
        EXPECT_FALSE(tamo_record_exists("early"));

        // After destroy the name is gone, so a new open waits for the next create instead of
        // getting the old object.
        Opener again{"early"};
        TamoThread* t = start_opener(&again);
        // The delay gives the opener time to reach its blocking open. It must still be waiting
        // after 10 ms.
        tamo_delay_ms(10);
        EXPECT_FALSE(again.returned);  // waits for a new create
        tamo_record_create("early", &object);
        tamo_thread_join(t);
        tamo_thread_free(t);
        tamo_record_close("early");
        EXPECT_TRUE(tamo_record_destroy("early"));
        return 0;
    });
}

// Creating a name a second time, while the first record is still present, fails a tamo_check and
// ends in the crash path.
TEST(RecordDeathTest, CreatingAPresentNameCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::run_booted([] {
                     static int object;
                     tamo_record_create("twice", &object);
                     tamo_record_create("twice", &object);
                     return 0;
                 }),
                 "tamo_check failed");
}

// Publish runs the subscribers on the publisher's own thread, before it returns, with the newest
// subscriber first. With A added before B, one publish of "x" logs B:x, then A:x.
TEST(PubSub, PublishCallsTheNewestSubscriberFirstOnThePublisherThread) {
    sim::run_booted([] {
        TamoPubSub* hub = tamo_pubsub_alloc();
        tamo_pubsub_publish(hub, nullptr);  // nobody listens: returns at once
        struct Seen {
            std::vector<std::string> calls;
            TamoThreadId thread = nullptr;
        } seen;
        auto a = tamo_pubsub_subscribe(
            hub,
            [](const void* msg, void* ctx) {
                auto* s = static_cast<Seen*>(ctx);
                s->calls.push_back(std::string("A:") + static_cast<const char*>(msg));
                s->thread = tamo_thread_get_current_id();
            },
            &seen);
        auto b = tamo_pubsub_subscribe(
            hub,
            [](const void* msg, void* ctx) {
                static_cast<Seen*>(ctx)->calls.push_back(std::string("B:") +
                                                         static_cast<const char*>(msg));
            },
            &seen);
        tamo_pubsub_publish(hub, "x");
        EXPECT_EQ(seen.calls, (std::vector<std::string>{"B:x", "A:x"}));
        EXPECT_EQ(seen.thread, tamo_thread_get_current_id());
        // Once B is unsubscribed, only A is left, so the last call seen is A:y.
        tamo_pubsub_unsubscribe(hub, b);
        tamo_pubsub_publish(hub, "y");
        EXPECT_EQ(seen.calls.back(), "A:y");
        tamo_pubsub_unsubscribe(hub, a);
        return 0;
    });
}

// A subscription handle belongs to the hub that made it. Handing it to another hub's unsubscribe
// fails a tamo_check.
TEST(PubSubDeathTest, UnsubscribingAForeignHandleCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::run_booted([] {
                     TamoPubSub* one = tamo_pubsub_alloc();
                     TamoPubSub* other = tamo_pubsub_alloc();
                     auto s = tamo_pubsub_subscribe(
                         one, [](const void*, void*) {}, nullptr);
                     tamo_pubsub_unsubscribe(other, s);
                     return 0;
                 }),
                 "tamo_check failed");
}

}  // namespace
