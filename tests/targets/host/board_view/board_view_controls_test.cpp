// The board view's controls end to end: a client's POST goes through the board controls and the
// co-processor model's input reports to the input service on a booted core, in virtual time;
// the status lights the firmware sets come back in the state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_controls.h"
#include "board_view.h"
#include "http_client.h"
#include "input/input.h"
#include "intercom_fixture.h"

namespace {

using boardview_test::fetch;
using boardview_test::Reply;

// Keeps only the key and type of a published input event. The defaulted equality compares both
// fields, so a whole recorded sequence can be checked with one EXPECT_EQ.
struct Event {
    InputKey key;
    InputType type;
    bool operator==(const Event&) const = default;
};

// Lets gtest print a mismatched sequence by key and type names rather than raw numbers.
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << input_get_key_name(e.key) << "/" << input_get_type_name(e.type);
}

// Every test gets a board view server bound to the co-processor model and the model attached to
// the board controls. TearDown undoes this in reverse order: the server goes before the model is
// detached.
class BoardViewControls : public IntercomFixture {
  protected:
    void SetUp() override {
        IntercomFixture::SetUp();
        boardcontrols::attach_coprocessor(&model);
        boardview::Options options;
        // Port 0 lets the system pick a free port; request reads the real one back through
        // server_->port().
        options.port = 0;
        server_ = std::make_unique<boardview::Server>(options, &model);
        std::string error;
        // An ASSERT in SetUp ends the test if the server cannot listen, before any request is
        // made.
        ASSERT_TRUE(server_->start(error)) << error;
    }
    void TearDown() override {
        server_.reset();
        boardcontrols::attach_coprocessor(nullptr);
        IntercomFixture::TearDown();
    }

    // A request from the simulated CPU: its memory is the test's, not the firmware's.
    Reply request(const std::string& method, const std::string& target,
                  const std::string& body = {}) {
        hostkernel::HostCodeScope test_memory;
        return fetch(server_->port(), method, target, body);
    }
    void post(const std::string& target, const std::string& body, uint32_t then_ms = 20) {
        EXPECT_EQ(request("POST", target, body).status, 200) << target << " " << body;
        // After each post, virtual time passes (20 ms by default) so the input service handles the
        // change before the next post. The held start button passes 350 ms so the press outlasts
        // the long-press time.
        tamo_delay_ms(then_ms);
    }

    // The intercom and the input service started as at boot, with the events recorded.
    void run_input(const std::function<void(Intercom*)>& body) {
        run([&](Intercom* intercom) {
            const CorvanInternalApplication row{input_srv, "InputSrv", "input", 1024, 0};
            // Starts only the input service, before its records are opened and subscribed to.
            corvan_start_services(&row, 1);
            tamo_record_open(RECORD_INPUT);
            auto* hub = static_cast<TamoPubSub*>(tamo_record_open(RECORD_INPUT_EVENTS));
            // Subscribes before the body runs so that no event of the body is missed; collect
            // appends to events.
            auto* subscription = tamo_pubsub_subscribe(hub, collect, &events);
            body(intercom);
            // Unsubscribes before the records are closed and destroyed, so the hub never calls
            // collect after this point.
            tamo_pubsub_unsubscribe(hub, subscription);
            for (const char* name : {RECORD_INPUT, RECORD_INPUT_EVENTS}) {
                tamo_record_close(name);
                tamo_record_destroy(name);
            }
            tamo_record_close(RECORD_INTERCOM);
        });
    }

    std::unique_ptr<boardview::Server> server_;
    std::vector<Event> events;

  private:
    static void collect(const void* message, void* context) {
        hostkernel::HostCodeScope test_memory;
        const auto* event = static_cast<const InputEvent*>(message);
        // Runs when the hub publishes. It copies key and type out of the event while the host
        // scope is in force, so the vector grows in the test's memory.
        static_cast<std::vector<Event>*>(context)->push_back({event->key, event->type});
    }
};

// As the expected list shows, the held start button gives Press, Long, Release with no Short,
// while a quick back press gives Press, Short, Release. The two encoder posts come through as a
// Down and an Up click, and moving the switch comes through as an Apps click.
TEST_F(BoardViewControls, ButtonsEncoderAndSwitchReachTheInputService) {
    run_input([&](Intercom*) {
        // Held past the long press: the firmware sees the hold, not just a click.
        post("/api/controls/button", R"({"button":"start","pressed":true})", 350);
        post("/api/controls/button", R"({"button":"start","pressed":false})");
        post("/api/controls/button", R"({"button":"back","pressed":true})");
        post("/api/controls/button", R"({"button":"back","pressed":false})");
        post("/api/controls/encoder", R"({"steps":-2})");
        post("/api/controls/encoder", R"({"steps":1})");
        post("/api/controls/switch", R"({"position":3})");
    });
    // Compared after run_input returns, when the subscription is already gone and no more events
    // can arrive.
    EXPECT_EQ(events, (std::vector<Event>{
                          {InputKeyStart, InputTypePress},
                          {InputKeyStart, InputTypeLong},
                          {InputKeyStart, InputTypeRelease},
                          {InputKeyBack, InputTypePress},
                          {InputKeyBack, InputTypeShort},
                          {InputKeyBack, InputTypeRelease},
                          {InputKeyDown, InputTypePress},
                          {InputKeyDown, InputTypeShort},
                          {InputKeyDown, InputTypeRelease},
                          {InputKeyUp, InputTypePress},
                          {InputKeyUp, InputTypeShort},
                          {InputKeyUp, InputTypeRelease},
                          {InputKeyApps, InputTypePress},
                          {InputKeyApps, InputTypeShort},
                          {InputKeyApps, InputTypeRelease},
                      }));
    EXPECT_EQ(boardcontrols::switch_position(), 3);
}

TEST_F(BoardViewControls, StateShowsTheStatusLightsAndTheControls) {
    std::string state;
    run_input([&](Intercom* intercom) {
        // What the status lights service sends: blink in a colour, then a brightness.
        const uint8_t blink[8] = {4, 0x11, 0x22, 0x33, 0, 0, 0, 0};
        uint8_t quarter[8] = {0, 0, 0, 0, 1, 0, 0, 0};
        const float level = 0.25f;
        // The brightness float is copied into the first four bytes in host byte order, and the
        // state reports it as 0.25.
        std::memcpy(quarter, &level, sizeof(level));
        intercom_tx(intercom, IntercomChannelStatusLights, blink, sizeof(blink), TamoWaitForever);
        intercom_tx(intercom, IntercomChannelStatusLights, quarter, sizeof(quarter),
                    TamoWaitForever);
        post("/api/controls/light", R"({"lux":250.5})");
        post("/api/controls/switch", R"({"position":1})");
        // Read inside run_input, while the services are still running, so the state includes the
        // lights and controls just set.
        state = request("GET", "/api/state").body;
    });
    EXPECT_NE(
        state.find(R"("status_lights":{"preset":"blink","color":"#332211","brightness":0.25})"),
        std::string::npos)
        << state;
    EXPECT_NE(state.find(R"("controls":{"switch":1,"ambient_lux":250.5,)"), std::string::npos)
        << state;
    // 250.5 is exactly representable as a double, so an exact comparison holds.
    EXPECT_EQ(boardcontrols::ambient_lux(), 250.5);
}

TEST_F(BoardViewControls, UsbPowerBatteryAndPowerButtonReachTheBoard) {
    std::string plugged, unplugged, state;
    run_input([&](Intercom*) {
        // Read right after each post, because the unplug at the end replaces the charger value.
        post("/api/controls/usb_power", R"({"charger":"9v"})");
        plugged = boardcontrols::usb_power();
        post("/api/controls/battery", R"({"percent":42})");
        post("/api/controls/power_button", "{}");
        state = request("GET", "/api/state").body;
        // A null charger unplugs USB power, after which usb_power() reports an empty string.
        post("/api/controls/usb_power", R"({"charger":null})");
        unplugged = boardcontrols::usb_power();
    });
    EXPECT_EQ(plugged, "9v");
    EXPECT_EQ(unplugged, "");
    // Compared within half a percent, since the board keeps the charge in its own form.
    EXPECT_NEAR(boardcontrols::battery_charge(), 42, 0.5);
    EXPECT_NE(state.find(R"("usb_power":"9v","battery":42)"), std::string::npos) << state;
}

}  // namespace
