// The input thread. Producers only set bits in the loop's custom-event set (bit k: press of key k,
// bit k + 12: release); everything else, timers and state included, happens on this thread, so
// the key state needs no lock.
#include "intercom/intercom.h"

#include "input_i.h"

namespace {

// Period of every key's press timer: the second tick (300 ms) gives Long and each later tick a
// Repeat, at 450 ms, 600 ms and so on.
constexpr uint32_t kPressTimerMs = 150;
constexpr uint8_t kLongTicks = 2;  // Long at the second tick: 300 ms
// Holds pointers to requests of input_get_absolute_state; a fifth caller waiting at once blocks in
// its put (TamoWaitForever) until the service takes one.
constexpr size_t kRequestQueueLength = 4;
// Release bits start at bit 12, so key k's release is bit k + 12; e.g. InputKeySettings (11)
// releases on bit 23, and all 24 bits of the 12 keys fit one word.
constexpr uint32_t kReleaseShift = InputKeyMAX;

void publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    // At Debug, every event shows on the serial log: where a key press got lost is then visible.
    TAMO_LOG_D("Input", "%s %s, press %lu", input_get_key_name(key), input_get_type_name(type),
               static_cast<unsigned long>(sequence));
    // The event is a local, so subscribers only see it during tamo_pubsub_publish.
    const InputEvent event{key, type, 0, sequence};
    tamo_pubsub_publish(input->event_pubsub, &event);
}

// Only Press and Release change state. Ok, Back and Start (4..6) map to mask bits 1, 2 and 4, e.g.
// Back: 1 << (5 - 4) = 2 = InputButtonMaskBack. Keys 7..11 map to switch positions 0..4 (Custom,
// 8, is position 1, Status) on their press only. Up, Down, Right and Left leave the state alone.
void update_absolute_state(Input* input, InputKey key, InputType type) {
    tamo_check(type == InputTypePress || type == InputTypeRelease);
    InputAbsoluteState& state = input->absolute_state;
    if (key >= InputKeyOk && key <= InputKeyStart) {
        const auto bit = static_cast<uint8_t>(1u << (key - InputKeyOk));
        state.buttons = type == InputTypePress ? state.buttons | bit : state.buttons & ~bit;
    } else if (key >= InputKeyTuvo && key <= InputKeySettings && type == InputTypePress) {
        state.switch_position = static_cast<InputSwitchPosition>(key - InputKeyTuvo);
    }
}

void press(Input* input, InputPinState* pin) {
    // Numbers are pre-incremented from the calloc'd 0, so the first press is 1 and 0 stays free
    // for injected events.
    pin->sequence = ++input->sequence;
    tamo_event_loop_timer_start(pin->press_timer, kPressTimerMs);
    update_absolute_state(input, pin->key, InputTypePress);
    publish(input, pin->key, InputTypePress, pin->sequence);
}

void release(Input* input, InputPinState* pin) {
    tamo_event_loop_timer_stop(pin->press_timer);
    // Fewer than two ticks means released before 300 ms; a held key has counter 2 (clamped) and
    // gets no Short. Stopping the timer first means no Long or Repeat follows the Release.
    if (pin->press_counter < kLongTicks) publish(input, pin->key, InputTypeShort, pin->sequence);
    // Reset so the key's next press counts its ticks from zero.
    pin->press_counter = 0;
    update_absolute_state(input, pin->key, InputTypeRelease);
    publish(input, pin->key, InputTypeRelease, pin->sequence);
}

// Press is handled before release for each key, so a toggle (both bits in one batch) starts and
// stops the timer at once and gives Press, Short, Release. Keys are walked from 0 up, so
// simultaneous keys come out in key order.
void handle_key_bits(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for (unsigned key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        if (events & (1u << key)) press(input, pin);
        if (events & (1u << (key + kReleaseShift))) release(input, pin);
    }
}

// Ticks at 150 ms do nothing; at 300 ms the counter reaches 2 and Long goes out; at 450 ms it
// reaches 3, is clamped back to 2 and a Repeat goes out, and so on each tick. The clamp keeps the
// uint8_t from wrapping on a long hold.
void press_timer_tick(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    ++pin->press_counter;
    if (pin->press_counter == kLongTicks) {
        publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if (pin->press_counter > kLongTicks) {
        pin->press_counter = kLongTicks;
        publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

void handle_request(void* object, void* context) {
    auto* input = static_cast<Input*>(context);
    InputRequest* request = nullptr;
    // The callback runs only when the queue has an entry, so a get with no wait must succeed.
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &request, 0) ==
               TamoStatusOk);
    tamo_check(request && request->type == InputRequestTypeGetAbsState);
    // The request lives on the caller's stack; it stays valid because the caller waits on its lock
    // until the release below.
    request->abs_state = input->absolute_state;
    tamo_api_lock_release(request->lock);
}

void request_bits(Input* input, uint32_t bits) {
    tamo_check(input);
    tamo_event_loop_set_custom_event(input->event_loop, bits);
}

// A report from the co-processor, on the intercom's receive thread.
void receive_report(const uint8_t* data, size_t size, void* context) {
    // Byte 0 names the device, byte 2 the button, position or low step byte, byte 3 the action or
    // high step byte; byte 1 is not read.
    tamo_check(context && size == kInputReportSize);
    auto* input = static_cast<Input*>(context);
    switch (data[0]) {
        case InputDeviceButton: {
            // Button numbers above 2 are outside what the co-processor reports; they are dropped
            // rather than turned into a switch key.
            if (data[2] >= InputButtonMAX) return;
            // Buttons 0..2 become InputKeyOk..InputKeyStart (4..6).
            const auto key = static_cast<InputKey>(InputKeyOk + data[2]);
            // Any action byte other than InputActionPress counts as a release.
            if (data[3] == InputActionPress) {
                input_key_press(input, key);
            } else {
                input_key_release(input, key);
            }
            return;
        }
        case InputDeviceSwitch:
            if (data[2] >= InputSwitchPositionMAX) return;  // outside the five positions
            // Position p becomes key 7 + p, e.g. position 3 becomes InputKeyApps (10).
            input_key_toggle(input, static_cast<InputKey>(InputKeyTuvo + data[2]));
            return;
        case InputDeviceEncoder: {
            // Little-endian signed count: bytes 0xFF, 0xFF give -1 and so Down. Each report is one
            // toggle, whatever the size of the count.
            const auto steps = static_cast<int16_t>(data[2] | (data[3] << 8));
            input_key_toggle(input, steps > 0 ? InputKeyUp : InputKeyDown);
            return;
        }
        default:
            return;  // not an input report this firmware knows
    }
}

}  // namespace

int32_t input_srv(void*) {
    // calloc zeroes the press counter, the buttons mask and the switch position (0, Tuvo).
    auto* input = static_cast<Input*>(memmgr_calloc(1, sizeof(Input)));
    input->thread = tamo_thread_get_current_id();
    input->event_pubsub = tamo_pubsub_alloc();
    input->event_loop = tamo_event_loop_alloc();
    input->request_queue = tamo_message_queue_alloc(kRequestQueueLength, sizeof(InputRequest*));
    tamo_event_loop_subscribe_message_queue(input->event_loop, input->request_queue,
                                            TamoEventLoopEventIn, handle_request, input);
    // The hub's record exists before any event can be published.
    tamo_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    for (unsigned key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        pin->input = input;
        pin->key = static_cast<InputKey>(key);
        pin->press_counter = 0;
        pin->press_timer = tamo_event_loop_timer_alloc(input->event_loop, press_timer_tick,
                                                       TamoEventLoopTimerTypePeriodic, pin);
    }
    tamo_event_loop_set_custom_event_callback(input->event_loop, handle_key_bits, input);
    auto* intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
    intercom_set_rx_callback(intercom, IntercomChannelInput, receive_report, input);
    // Created only after the loop, timers and callbacks exist, so whoever opens "input" finds a
    // working object.
    tamo_record_create(RECORD_INPUT, input);
    for (;;)
        tamo_event_loop_run(input->event_loop);
}

void input_key_press(Input* input, InputKey key) {
    tamo_check(key < InputKeyMAX);
    request_bits(input, 1u << key);
}

void input_key_release(Input* input, InputKey key) {
    tamo_check(key < InputKeyMAX);
    request_bits(input, 1u << (key + kReleaseShift));
}

void input_key_toggle(Input* input, InputKey key) {
    tamo_check(key < InputKeyMAX);
    request_bits(input, (1u << key) | (1u << (key + kReleaseShift)));
}

InputAbsoluteState input_get_absolute_state(Input* input) {
    // On the service thread the wait below could never end, since only that thread answers.
    tamo_check(input && tamo_thread_get_current_id() != input->thread);
    InputRequest request{};
    request.type = InputRequestTypeGetAbsState;
    request.lock = tamo_api_lock_alloc();
    InputRequest* pointer = &request;
    tamo_check(tamo_message_queue_put(input->request_queue, &pointer, TamoWaitForever) ==
               TamoStatusOk);
    // Returns only after handle_request has copied the state into `request`.
    tamo_api_lock_wait_and_free(request.lock);
    return request.abs_state;
}
