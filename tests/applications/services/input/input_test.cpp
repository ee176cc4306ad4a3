// The input service on a booted core with the intercom, fed by the co-processor model's channel-0
// reports (and the injection calls of the HTTP API): exact event sequences on "input_events", in
// virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_controls.h"
#include "input/input.h"
#include "input_i.h"
#include "intercom_fixture.h"

namespace {

struct Seen {
    uint32_t tick;
    InputKey key;
    InputType type;
    uint32_t sequence;
};

// An event without its time, for comparing sequences.
struct Ev {
    InputKey key;
    InputType type;
    uint32_t sequence;
    bool operator==(const Ev&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ev& e) {
    return out << input_get_key_name(e.key) << "/" << input_get_type_name(e.type) << "/"
               << e.sequence;
}

class InputService : public IntercomFixture {
  protected:
    // The intercom and the input service started as at boot; `body` gets the service object.
    void run_input(const std::function<void(Input*)>& body) {
        run([&](Intercom*) {
            const CorvanInternalApplication row{input_srv, "InputSrv", "input", 1024, 0};
            corvan_start_services(&row, 1);
            auto* input = static_cast<Input*>(tamo_record_open(RECORD_INPUT));
            auto* hub = static_cast<TamoPubSub*>(tamo_record_open(RECORD_INPUT_EVENTS));
            auto* subscription = tamo_pubsub_subscribe(hub, collect, &seen);
            body(input);
            tamo_pubsub_unsubscribe(hub, subscription);
            for (const char* name : {RECORD_INPUT, RECORD_INPUT_EVENTS}) {
                tamo_record_close(name);
                tamo_record_destroy(name);
            }
            // The service holds "intercom" for its lifetime, which ends with this run.
            tamo_record_close(RECORD_INTERCOM);
        });
    }

    std::vector<Ev> events() const {
        std::vector<Ev> list;
        for (const Seen& s : seen)
            list.push_back({s.key, s.type, s.sequence});
        return list;
    }
    // Ticks of the events after the first, counted from the first.
    std::vector<uint32_t> offsets() const {
        std::vector<uint32_t> list;
        for (size_t i = 1; i < seen.size(); ++i)
            list.push_back(seen[i].tick - seen[0].tick);
        return list;
    }

    std::vector<Seen> seen;

  private:
    static void collect(const void* message, void* context) {
        hostkernel::HostCodeScope test_memory;
        const auto* event = static_cast<const InputEvent*>(message);
        EXPECT_EQ(event->sequence_source, 0);
        static_cast<std::vector<Seen>*>(context)->push_back(
            {tamo_get_tick(), event->key, event->type, event->sequence_number});
    }
};

TEST_F(InputService, ShortPressOfAButton) {
    InputAbsoluteState before{}, held{}, after{};
    run_input([&](Input* input) {
        before = input_get_absolute_state(input);
        model.send_button(InputButtonBack, true);
        tamo_delay_ms(100);
        held = input_get_absolute_state(input);
        model.send_button(InputButtonBack, false);
        tamo_delay_ms(400);
        after = input_get_absolute_state(input);
    });
    EXPECT_EQ(events(), (std::vector<Ev>{{InputKeyBack, InputTypePress, 1},
                                         {InputKeyBack, InputTypeShort, 1},
                                         {InputKeyBack, InputTypeRelease, 1}}));
    EXPECT_EQ(before.buttons, 0);
    EXPECT_EQ(before.switch_position, InputSwitchPositionTuvo);
    EXPECT_EQ(held.buttons, InputButtonMaskBack);
    EXPECT_EQ(after.buttons, 0);
}

TEST_F(InputService, LongPressRepeatsEvery150msUntilRelease) {
    run_input([&](Input*) {
        model.send_button(InputButtonOk, true);
        tamo_delay_ms(1000);
        model.send_button(InputButtonOk, false);
        tamo_delay_ms(200);
    });
    EXPECT_EQ(events(), (std::vector<Ev>{{InputKeyOk, InputTypePress, 1},
                                         {InputKeyOk, InputTypeLong, 1},
                                         {InputKeyOk, InputTypeRepeat, 1},
                                         {InputKeyOk, InputTypeRepeat, 1},
                                         {InputKeyOk, InputTypeRepeat, 1},
                                         {InputKeyOk, InputTypeRepeat, 1},
                                         {InputKeyOk, InputTypeRelease, 1}}));
    const std::vector<uint32_t> timing = offsets();
    ASSERT_EQ(timing.size(), 6u);
    // Long 300 ms after the press (the timer starts at the loop's next pass, which the work of
    // publishing the press may push one tick on), then a Repeat every 150 ms.
    EXPECT_GE(timing[0], 300u);
    EXPECT_LE(timing[0], 301u);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(timing[i] - timing[i - 1], 150u) << i;
    EXPECT_GE(timing.back(), 1000u);
}

TEST_F(InputService, EncoderStepsBothWays) {
    // Turned as the simulated device's board view turns it.
    boardcontrols::attach_coprocessor(&model);
    run_input([&](Input*) {
        for (int16_t steps : {3, -1, 0, 1}) {
            boardcontrols::turn_encoder(steps);
            tamo_delay_ms(20);
        }
    });
    boardcontrols::attach_coprocessor(nullptr);
    const std::vector<InputKey> keys{InputKeyUp, InputKeyDown, InputKeyDown, InputKeyUp};
    std::vector<Ev> expected;
    for (uint32_t i = 0; i < keys.size(); ++i)
        for (InputType type : {InputTypePress, InputTypeShort, InputTypeRelease})
            expected.push_back({keys[i], type, i + 1});
    EXPECT_EQ(events(), expected);
}

TEST_F(InputService, FiveSwitchPositions) {
    std::vector<InputSwitchPosition> positions;
    run_input([&](Input* input) {
        for (uint8_t position : {3, 0, 1, 2, 4}) {
            model.send_switch(position);
            tamo_delay_ms(20);
            positions.push_back(input_get_absolute_state(input).switch_position);
        }
        model.send_switch(7);  // outside the five positions: dropped
        tamo_delay_ms(20);
        positions.push_back(input_get_absolute_state(input).switch_position);
    });
    EXPECT_EQ(positions, (std::vector<InputSwitchPosition>{
                             InputSwitchPositionApps, InputSwitchPositionTuvo,
                             InputSwitchPositionStatus, InputSwitchPositionOff,
                             InputSwitchPositionSettings, InputSwitchPositionSettings}));
    const std::vector<InputKey> keys{InputKeyApps, InputKeyTuvo, InputKeyCustom, InputKeyOff,
                                     InputKeySettings};
    std::vector<Ev> expected;
    for (uint32_t i = 0; i < keys.size(); ++i)
        for (InputType type : {InputTypePress, InputTypeShort, InputTypeRelease})
            expected.push_back({keys[i], type, i + 1});
    EXPECT_EQ(events(), expected);
}

TEST_F(InputService, OverlappingPressesOfTwoButtons) {
    InputAbsoluteState both{};
    run_input([&](Input* input) {
        model.send_button(InputButtonOk, true);
        tamo_delay_ms(100);
        model.send_button(InputButtonStart, true);
        tamo_delay_ms(100);
        both = input_get_absolute_state(input);
        tamo_delay_ms(150);  // Ok long at 300
        model.send_button(InputButtonOk, false);
        tamo_delay_ms(30);
        model.send_button(InputButtonStart, false);  // held 280 ms: before its long press
        tamo_delay_ms(100);
    });
    EXPECT_EQ(both.buttons, InputButtonMaskOk | InputButtonMaskStart);
    EXPECT_EQ(events(), (std::vector<Ev>{{InputKeyOk, InputTypePress, 1},
                                         {InputKeyStart, InputTypePress, 2},
                                         {InputKeyOk, InputTypeLong, 1},
                                         {InputKeyOk, InputTypeRelease, 1},
                                         {InputKeyStart, InputTypeShort, 2},
                                         {InputKeyStart, InputTypeRelease, 2}}));
}

TEST_F(InputService, InjectedTransitionsAndUnusualOrders) {
    run_input([&](Input* input) {
        // A release with no press before it: Short and Release with the key's last number, 0.
        input_key_release(input, InputKeyStart);
        tamo_delay_ms(10);
        // A one-shot toggle, as the HTTP API sends it.
        input_key_toggle(input, InputKeyOk);
        tamo_delay_ms(10);
        // A second press of a held key past Long: a new number, Repeat at its next tick.
        input_key_press(input, InputKeyBack);
        tamo_delay_ms(320);
        input_key_press(input, InputKeyBack);
        tamo_delay_ms(160);
        input_key_release(input, InputKeyBack);
        tamo_delay_ms(10);
        // Unknown report kinds are ignored.
        model.send_frame(IntercomChannelInput, {9, 0, 0, 0});
        tamo_delay_ms(20);
    });
    EXPECT_EQ(events(), (std::vector<Ev>{{InputKeyStart, InputTypeShort, 0},
                                         {InputKeyStart, InputTypeRelease, 0},
                                         {InputKeyOk, InputTypePress, 1},
                                         {InputKeyOk, InputTypeShort, 1},
                                         {InputKeyOk, InputTypeRelease, 1},
                                         {InputKeyBack, InputTypePress, 2},
                                         {InputKeyBack, InputTypeLong, 2},
                                         {InputKeyBack, InputTypePress, 3},
                                         {InputKeyBack, InputTypeRepeat, 3},
                                         {InputKeyBack, InputTypeRelease, 3}}));
}

TEST(InputNames, KeysAndTypes) {
    EXPECT_STREQ(input_get_key_name(InputKeyUp), "InputKeyUp");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
    EXPECT_DEATH(input_get_key_name(InputKeyMAX), "");
}

}  // namespace
