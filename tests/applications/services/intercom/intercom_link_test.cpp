// The link: sync, framing of sends, dispatch of receptions, serialisation of senders, and the
// errors (corrupted frames, a silent peer, a failed sync), all against the co-processor model on
// the simulated serial port.
#include <algorithm>
#include <atomic>

#include "intercom_fixture.h"

namespace {

using IntercomLink = IntercomFixture;

// Adding i / 256 to i * 13 keeps the pattern from repeating every 256 bytes, so a shifted or
// reordered frame changes the joined bytes.
std::vector<uint8_t> counting_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return bytes;
}

// A 2500-byte send is cut into payloads of at most 1019 bytes: 1019 + 1019 + 462.
TEST_F(IntercomLink, SyncsAtStartAndCutsALongSendIntoWholeFrames) {
    const auto data = counting_bytes(2500);
    run([&](Intercom* intercom) {
        EXPECT_TRUE(model.in_sync());
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, data.data(), data.size(),
                              TamoWaitForever),
                  2500u);
        EXPECT_TRUE(wait_for([&] { return model.wifi_frames_received().size() == 3; }));
    });
    const auto frames = model.wifi_frames_received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 1019u);
    EXPECT_EQ(frames[1].size(), 1019u);
    EXPECT_EQ(frames[2].size(), 462u);
    std::vector<uint8_t> joined;
    for (const auto& f : frames)
        joined.insert(joined.end(), f.begin(), f.end());
    EXPECT_EQ(joined, data);
    EXPECT_EQ(model.counters().frames_rejected, 0u);
}

// The same link runs on the real clock. 3000 bytes go out as three frames while one input report
// comes in.
TEST_F(IntercomLink, LinksAndCarriesFramesOnTheRealClockToo) {
    ChannelInbox inbox;
    run(
        [&](Intercom* intercom) {
            intercom_set_rx_callback(intercom, IntercomChannelInput, ChannelInbox::receive, &inbox);
            const auto data = counting_bytes(3000);
            EXPECT_EQ(
                intercom_tx(intercom, IntercomChannelWifiData, data.data(), data.size(), 1000),
                data.size());
            model.send_switch(1);
            EXPECT_TRUE(wait_for([&] {
                return inbox.messages.size() == 1 && model.wifi_frames_received().size() == 3;
            }));
        },
        SimClockReal);
    EXPECT_EQ(model.counters().frames_rejected, 0u);
}

// The frame for channel 15 has no receiver and is dropped, yet the next frame on channel 0 is
// still delivered. After the callback is cleared, channel 0's frame is dropped as well.
TEST_F(IntercomLink, DropsFramesOfChannelsWithoutReceiverAndDeliversTheNext) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelInput, ChannelInbox::receive, &inbox);
        model.send_frame(15, {1, 2, 3});
        model.send_frame(0, {9, 8, 7, 6});
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 1; }));
        intercom_set_rx_callback(intercom, IntercomChannelInput, nullptr, nullptr);
        model.send_frame(0, {5});
        tamo_delay_ms(20);
    });
    ASSERT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.messages[0], (std::vector<uint8_t>{9, 8, 7, 6}));
    // Dropping a frame raises no error on the hub; at most a sync change appears.
    EXPECT_TRUE(hub.empty() || hub.back().type == IntercomEventTypeSyncStateChanged);
}

// Each of the three threads sends six frames: payload byte 0 is the frame index and every other
// byte the thread id. Thread t sends 1019 - 100 * t bytes (919, 819 and 719), so a frame that
// mixed two senders would show the wrong length or a wrong byte.
TEST_F(IntercomLink, FramesFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 3;
    constexpr int kFramesEach = 6;
    run([&](Intercom* intercom) {
        struct Sender {
            Intercom* intercom;
            uint8_t id;
        };
        Sender senders[kThreads];
        TamoThread* threads[kThreads];
        for (int t = 0; t < kThreads; ++t) {
            senders[t] = {intercom, static_cast<uint8_t>(t + 1)};
            // The lambda captures nothing, so it converts to a plain function pointer. kFramesEach
            // is constexpr and can be used inside it without a capture.
            threads[t] = tamo_thread_alloc_ex(
                "Sender", 4096,
                [](void* context) -> int32_t {
                    auto* s = static_cast<Sender*>(context);
                    std::vector<uint8_t> payload(1019, s->id);
                    for (int i = 0; i < kFramesEach; ++i) {
                        payload[0] = static_cast<uint8_t>(i);
                        intercom_tx(s->intercom, IntercomChannelWifiData, payload.data(),
                                    payload.size() - static_cast<size_t>(s->id) * 100,
                                    TamoWaitForever);
                    }
                    return 0;
                },
                &senders[t]);
        }
        for (TamoThread* thread : threads)
            tamo_thread_start(thread);
        for (TamoThread* thread : threads) {
            tamo_thread_join(thread);
            tamo_thread_free(thread);
        }
        EXPECT_TRUE(wait_for(
            [&] { return model.wifi_frames_received().size() == kThreads * kFramesEach; }));
    });
    // Indexed by thread id from 1 to kThreads, hence one extra slot.
    int next[kThreads + 1] = {};
    for (const auto& frame : model.wifi_frames_received()) {
        ASSERT_GE(frame.size(), 2u);
        const uint8_t id = frame[1];
        ASSERT_GE(id, 1);
        ASSERT_LE(id, kThreads);
        EXPECT_EQ(frame.size(), 1019u - id * 100u);
        EXPECT_TRUE(
            std::all_of(frame.begin() + 1, frame.end(), [&](uint8_t b) { return b == id; }));
        EXPECT_EQ(frame[0], next[id]++) << "frames of one sender stay in order";
    }
}

// After the peer resets, the link syncs a second time, and after the same 300 ms settle as the
// fixture, commands and reports flow both ways again.
TEST_F(IntercomLink, PeerResetResyncsAndTheLinkCarriesOn) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelInput, ChannelInbox::receive, &inbox);
        EXPECT_EQ(model.counters().syncs, 1u);
        model.reset_peer();
        EXPECT_TRUE(wait_for([&] { return model.counters().syncs == 2 && model.in_sync(); }));
        tamo_delay_ms(300);
        const uint8_t command[8] = {1, 10, 20, 30, 0, 0, 0, 0};
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelStatusLights, command, 8, 1000), 8u);
        model.send_button(0, true);
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 1; }));
        EXPECT_TRUE(wait_for([&] { return model.status_light_commands().size() == 1; }));
    });
    // A true state after each sync, even though it was already true.
    ASSERT_GE(hub.size(), 1u);
    // The hub ends on an in-sync event, and IntercomSrv logs nothing during the resync.
    EXPECT_EQ(hub.back().type, IntercomEventTypeSyncStateChanged);
    EXPECT_TRUE(hub.back().in_sync);
    EXPECT_EQ(count_in_log("IntercomSrv"), 0u) << log;
}

// A corrupted frame first takes the link out of sync. Then the error is posted twice, 5000 ms
// apart, which is why the wait allows 12000 ms.
TEST_F(IntercomLink, CorruptedFrameIsFatalForTheLinkAndRepeatedOnTheHub) {
    run([&](Intercom*) {
        model.inject_corrupted_frame(0);
        EXPECT_TRUE(wait_for([&] { return hub.size() >= 3; }, 12000));
    });
    ASSERT_GE(hub.size(), 3u);
    EXPECT_EQ(hub[0].type, IntercomEventTypeSyncStateChanged);
    EXPECT_FALSE(hub[0].in_sync);
    EXPECT_EQ(hub[1].message, "Corrupted frame received");
    EXPECT_EQ(hub[2].message, "Corrupted frame received");
    EXPECT_NEAR(static_cast<double>(hub[2].tick - hub[1].tick), 5000.0, 1.0);
    // The log dumps the bad frame's channel, size, data bytes and checksum.
    EXPECT_NE(log.find("chan : 0\r\nsize : 4\r\ndata : \r\n01 02 03 04 "), std::string::npos);
    EXPECT_NE(log.find("\r\ncheck: 0x"), std::string::npos);
    EXPECT_GE(count_in_log("Corrupted frame received"), 2u);
}

// With error handling disabled, the corrupted frame and the oversized frame each log error code 1,
// without a dump or a hub event. The valid frame after them still arrives.
TEST_F(IntercomLink, WithErrorHandlingDisabledBadFramesAreOnlyLogged) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelInput, ChannelInbox::receive, &inbox);
        intercom_error_handling_disable(intercom);
        model.inject_corrupted_frame(0);
        model.inject_oversized_frame(1020);
        model.send_frame(0, {1, 0, 2, 0});
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 1; }));
        intercom_error_handling_enable(intercom);
    });
    EXPECT_EQ(count_in_log("Intercom error in disabled state: 1"), 2u) << log;
    EXPECT_EQ(log.find("chan :"), std::string::npos);
    EXPECT_TRUE(std::none_of(hub.begin(), hub.end(),
                             [](const HubEvent& e) { return e.type == IntercomEventTypeError; }));
}

// The first send returns 1 once its frame is accepted, even though it can't leave. The second
// times out after 200 ms and returns 0, because the permit is still held by the first frame.
TEST_F(IntercomLink, SilentPeerIsReportedAsDead) {
    run([&](Intercom* intercom) {
        model.set_silent(true);
        tamo_delay_ms(1);  // the co-processor has gone quiet
        const uint8_t byte = 1;
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, TamoWaitForever), 1u);
        // The permit stays with the frame that cannot leave.
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, 200), 0u);
        EXPECT_TRUE(
            wait_for([&] { return !hub.empty() && hub.back().type == IntercomEventTypeError; }));
    });
    ASSERT_FALSE(hub.empty());
    EXPECT_EQ(hub.back().message, "Other side has died");
    // The dead-peer error is logged once.
    EXPECT_EQ(count_in_log("Other side has died"), 1u);
}

// With error handling off, the silent peer only logs error code 2 once. When it talks again, the
// stuck frame and the new one both reach the model.
TEST_F(IntercomLink, SilentPeerWithErrorHandlingDisabledRecoversWhenItTalksAgain) {
    run([&](Intercom* intercom) {
        intercom_error_handling_disable(intercom);
        model.set_silent(true);
        tamo_delay_ms(1);
        const uint8_t byte = 7;
        intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, TamoWaitForever);
        tamo_delay_ms(1500);
        EXPECT_EQ(count_in_log("Intercom error in disabled state: 2"), 1u) << log;
        model.set_silent(false);
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, 2000), 1u);
        EXPECT_TRUE(wait_for([&] { return model.wifi_frames_received().size() == 2; }));
    });
}

// While the peer ignores sync, a send with a 50 ms limit returns 0 and startup logs retries. Once
// sync is answered, a blocking send waits for the link and goes through.
TEST_F(IntercomLink, StartUpRetriesUntilThePeerAnswersAndSendersWaitForTheLink) {
    model.set_answer_sync(false);
    wait_until_synced_ = false;
    run([&](Intercom* intercom) {
        const uint8_t byte = 1;
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, 50), 0u);
        tamo_delay_ms(2000);
        EXPECT_FALSE(model.in_sync());
        model.set_answer_sync(true);
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, &byte, 1, TamoWaitForever), 1u);
        EXPECT_TRUE(model.in_sync());
    });
    EXPECT_GE(count_in_log("Initial sync failed, retrying in 500 ms"), 1u);
}

// The peer resets in the middle of a six-frame send. The send still completes all 6114 bytes
// before the link resyncs, and a 10-byte frame afterwards arrives intact.
TEST_F(IntercomLink, ResyncRequestDuringAFrameInFlightWaitsForItsEnd) {
    struct Send {
        Intercom* intercom;
        std::vector<uint8_t> data = counting_bytes(1019 * 6);
        size_t sent = 0;
    };
    run([&](Intercom* intercom) {
        Send send{intercom};
        TamoThread* sender = tamo_thread_alloc_ex(
            "Sender", 4096,
            [](void* context) -> int32_t {
                auto* s = static_cast<Send*>(context);
                s->sent = intercom_tx(s->intercom, IntercomChannelWifiData, s->data.data(),
                                      s->data.size(), TamoWaitForever);
                return 0;
            },
            &send);
        tamo_thread_start(sender);
        tamo_delay_ms(2);  // frames follow each other on the wire now
        model.reset_peer();
        tamo_thread_join(sender);
        tamo_thread_free(sender);
        EXPECT_EQ(send.sent, send.data.size());
        EXPECT_TRUE(wait_for([&] { return model.counters().syncs == 2 && model.in_sync(); }));
        tamo_delay_ms(300);
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, send.data.data(), 10, 1000), 10u);
        EXPECT_TRUE(wait_for([&] { return model.wifi_frames_received().back().size() == 10; }));
    });
    EXPECT_EQ(count_in_log("IntercomSrv"), 0u) << log;
}

}  // namespace
