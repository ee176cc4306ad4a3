// The object side of the event-loop link: which operation notifies which direction, and the
// level each contract reports. The loop side is replaced by a recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"

namespace {

std::vector<TamoEventLoopItem*>* g_queued = nullptr;

// Two distinct fake items: one stands for a loop subscribed for In, one for Out.
alignas(8) unsigned char g_item_storage[2];
TamoEventLoopItem* const kItemIn = reinterpret_cast<TamoEventLoopItem*>(&g_item_storage[0]);
TamoEventLoopItem* const kItemOut = reinterpret_cast<TamoEventLoopItem*>(&g_item_storage[1]);

}  // namespace

// Takes the place of the event loop's own queueing, which the core keeps in an object of its own.
void tamo_event_loop_item_queue(TamoEventLoopItem* item) {
    if (g_queued != nullptr) g_queued->push_back(item);
}

namespace {

using coretest::run_firmware;

std::string directions(const std::vector<TamoEventLoopItem*>& queued) {
    std::string text;
    for (TamoEventLoopItem* item : queued)
        text += item == kItemIn ? "I" : "O";
    return text;
}

// Subscribes both directions of `object`, runs `operation` and returns the notified directions.
std::string notifications(const TamoEventLoopContract& contract, void* object,
                          const std::function<void()>& operation) {
    std::vector<TamoEventLoopItem*> queued;
    queued.reserve(8);  // notifications from interrupts must not allocate
    TamoEventLoopLink* link = contract.get_link(object);
    *link = {kItemIn, kItemOut};
    g_queued = &queued;
    operation();
    g_queued = nullptr;
    *link = {nullptr, nullptr};
    return directions(queued);
}

TEST(EventLoopLink, QueueNotifiesInAfterPutAndOutAfterGet) {
    run_firmware([] {
        const TamoEventLoopContract& c = tamo_message_queue_event_loop_contract;
        TamoMessageQueue* queue = tamo_message_queue_alloc(1, 1);
        uint8_t byte = 1;
        EXPECT_FALSE(c.get_level(queue, TamoEventLoopEventIn));
        EXPECT_TRUE(c.get_level(queue, TamoEventLoopEventOut));
        EXPECT_EQ(notifications(c, queue, [&] { tamo_message_queue_put(queue, &byte, 0); }), "I");
        EXPECT_TRUE(c.get_level(queue, TamoEventLoopEventIn));
        EXPECT_FALSE(c.get_level(queue, TamoEventLoopEventOut));
        EXPECT_EQ(notifications(c, queue, [&] { tamo_message_queue_put(queue, &byte, 0); }), "");
        EXPECT_EQ(notifications(c, queue, [&] { tamo_message_queue_get(queue, &byte, 0); }), "O");
        EXPECT_EQ(notifications(c, queue, [&] { tamo_message_queue_get(queue, &byte, 0); }), "");
        EXPECT_EQ(
            notifications(
                c, queue,
                [&] { coretest::in_interrupt([&] { tamo_message_queue_put(queue, &byte, 0); }); }),
            "I");
        tamo_message_queue_free(queue);
    });
}

TEST(EventLoopLink, SemaphoreNotifiesInAfterReleaseAndOutAfterAcquire) {
    run_firmware([] {
        const TamoEventLoopContract& c = tamo_semaphore_event_loop_contract;
        TamoSemaphore* semaphore = tamo_semaphore_alloc(2, 0);
        EXPECT_FALSE(c.get_level(semaphore, TamoEventLoopEventIn));
        EXPECT_EQ(notifications(c, semaphore, [&] { tamo_semaphore_release(semaphore); }), "I");
        EXPECT_TRUE(c.get_level(semaphore, TamoEventLoopEventIn));
        EXPECT_TRUE(c.get_level(semaphore, TamoEventLoopEventOut));
        EXPECT_EQ(notifications(c, semaphore, [&] { tamo_semaphore_acquire(semaphore, 0); }), "O");
        EXPECT_EQ(notifications(c, semaphore, [&] { tamo_semaphore_acquire(semaphore, 0); }), "");
        tamo_semaphore_free(semaphore);
    });
}

TEST(EventLoopLink, EventFlagNotifiesOnChangesOfTheGivenBits) {
    run_firmware([] {
        const TamoEventLoopContract& c = tamo_event_flag_event_loop_contract;
        TamoEventFlag* flag = tamo_event_flag_alloc();
        EXPECT_FALSE(c.get_level(flag, TamoEventLoopEventIn));
        EXPECT_EQ(notifications(c, flag, [&] { tamo_event_flag_set(flag, 0x2); }), "I");
        EXPECT_TRUE(c.get_level(flag, TamoEventLoopEventIn));
        EXPECT_EQ(notifications(c, flag, [&] { tamo_event_flag_clear(flag, 0x4); }), "");
        EXPECT_EQ(notifications(c, flag, [&] { tamo_event_flag_clear(flag, 0x6); }), "O");
        EXPECT_EQ(notifications(c, flag,
                                [&] {
                                    tamo_event_flag_set(flag, 0x1);
                                    tamo_event_flag_wait(flag, 0x1, TamoFlagWaitAny, 0);
                                    tamo_event_flag_wait(flag, 0x1, TamoFlagWaitAny, 0);
                                }),
                  "IO");
        tamo_event_flag_set(flag, 0xFFFFFF);
        EXPECT_FALSE(c.get_level(flag, TamoEventLoopEventOut));

        // From an interrupt the notification comes once the timer task has changed the bits.
        tamo_event_flag_clear(flag, 0xFFFFFF);
        EXPECT_EQ(notifications(c, flag,
                                [&] {
                                    coretest::in_interrupt([&] { tamo_event_flag_set(flag, 0x8); });
                                    EXPECT_EQ(g_queued->size(), 0u);
                                    tamo_timer_flush();
                                    EXPECT_TRUE(c.get_level(flag, TamoEventLoopEventIn));
                                }),
                  "I");
        tamo_event_flag_free(flag);
    });
}

TEST(EventLoopLink, StreamBufferNotifiesInOnlyAtTheTriggerLevel) {
    run_firmware([] {
        const TamoEventLoopContract& c = tamo_stream_buffer_event_loop_contract;
        TamoStreamBuffer* buffer = tamo_stream_buffer_alloc(8, 3);
        char bytes[8] = {};
        EXPECT_EQ(notifications(c, buffer, [&] { tamo_stream_buffer_send(buffer, bytes, 2, 0); }),
                  "");
        EXPECT_TRUE(c.get_level(buffer, TamoEventLoopEventIn));
        EXPECT_EQ(notifications(c, buffer, [&] { tamo_stream_buffer_send(buffer, bytes, 1, 0); }),
                  "I");
        EXPECT_EQ(
            notifications(c, buffer, [&] { tamo_stream_buffer_receive(buffer, bytes, 1, 0); }),
            "O");
        EXPECT_EQ(
            notifications(c, buffer, [&] { tamo_stream_buffer_receive(buffer, bytes, 8, 0); }),
            "O");
        EXPECT_EQ(
            notifications(c, buffer, [&] { tamo_stream_buffer_receive(buffer, bytes, 8, 0); }), "");
        tamo_stream_buffer_free(buffer);
    });
}

TEST(EventLoopLink, MutexNotifiesOutAfterAcquireAndInAfterRelease) {
    run_firmware([] {
        TamoMutex* mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
        // A mutex has a link but no contract: reach the link the way the object lays it out.
        std::vector<TamoEventLoopItem*> queued;
        auto* link = reinterpret_cast<TamoEventLoopLink*>(reinterpret_cast<unsigned char*>(mutex) +
                                                          sizeof(kport::SemaphoreBlock));
        *link = {kItemIn, kItemOut};
        g_queued = &queued;
        tamo_mutex_acquire(mutex, 0);
        tamo_mutex_release(mutex);
        g_queued = nullptr;
        *link = {nullptr, nullptr};
        EXPECT_EQ(directions(queued), "OI");
        tamo_mutex_free(mutex);
    });
}

class EventLoopLinkDeath : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EventLoopLinkDeath, FreeingASubscribedObjectOrAskingAnOddLevelCrashes) {
    const auto crashes = testing::ExitedWithCode(hostboard::kCrashExitStatus);
    EXPECT_EXIT(run_firmware([] {
                    TamoMessageQueue* queue = tamo_message_queue_alloc(1, 1);
                    tamo_message_queue_event_loop_contract.get_link(queue)->item_in = kItemIn;
                    tamo_message_queue_free(queue);
                }),
                crashes, testing::HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] {
                    TamoSemaphore* semaphore = tamo_semaphore_alloc(1, 1);
                    tamo_semaphore_event_loop_contract.get_level(semaphore, TamoEventLoopEventMask);
                }),
                crashes, testing::HasSubstr("tamo_check failed"));
    EXPECT_EXIT(run_firmware([] {
                    TamoEventLoopLink link{};
                    tamo_event_loop_link_notify(&link, TamoEventLoopEventFlagEdge);
                }),
                crashes, testing::HasSubstr("tamo_check failed"));
}

}  // namespace
