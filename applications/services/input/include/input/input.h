// The input service: the device's one stream of typed key events. The co-processor reports the
// three buttons, the encoder and the five-position switch on the intercom's input channel; the
// HTTP API injects the same transitions. The service numbers presses, times long presses (300 ms)
// and repeats (every 150 ms after that), keeps the absolute state of the buttons and the switch,
// and publishes every InputEvent on the hub "input_events". Thread "InputSrv", record "input".
//
// Event sequences, for one press of a key (all events carrying the press's sequence number):
//   released before 300 ms:  Press, Short, Release
//   held longer:             Press, Long (300 ms), Repeat (450 ms, 600 ms, ...), Release
// A switch move or encoder step is a press and a release at once: Press, Short, Release.
// Subscribers run on the service thread, get a temporary event to copy, and must not block.
#pragma once

#include <cstdint>

#define RECORD_INPUT "input"
#define RECORD_INPUT_EVENTS "input_events"

typedef enum : uint8_t {
    InputKeyUp = 0,    // encoder step with a positive count
    InputKeyDown = 1,  // encoder step with a zero or negative count
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,     // button 0
    InputKeyBack = 5,   // button 1
    InputKeyStart = 6,  // button 2
    InputKeyTuvo = 7,   // switch positions 0..4
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

// The message of "input_events".
typedef struct {
    InputKey key;
    InputType type;
    uint8_t sequence_source;   // 0
    uint32_t sequence_number;  // ties the events of one press together; 0 when injected raw
} InputEvent;

typedef enum : uint8_t {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
} InputButtonMask;

typedef enum : uint8_t {
    InputSwitchPositionTuvo = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

// Numbering of the co-processor's input reports.
typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
    InputDeviceMAX = 3,
} InputDevice;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef struct {
    uint8_t buttons;                      // InputButtonMask bits of the buttons held now
    InputSwitchPosition switch_position;  // the last reported position (Tuvo before any)
} InputAbsoluteState;

typedef struct Input Input;

// The service thread's entry (row "InputSrv" of the services table). Never returns.
int32_t input_srv(void* context);

// Request a press, a release, or a press and a release at once of `key`. Any thread; never
// block. Several requests of one kind for a key before the service runs count as one; a press and
// a release that arrive together are handled press first.
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
void input_key_toggle(Input* input, InputKey key);

// The buttons held and the switch position, as the service thread sees them. Blocks until the
// service answers; never from the service thread itself (nor from an "input_events" callback).
InputAbsoluteState input_get_absolute_state(Input* input);

// The command line's "input": "dump" prints the events of "input_events" until Ctrl+C; "send
// <key> <type>" publishes one event with the named key and type (sequence 0) directly on the hub.
// Runs on the command's thread with standard output on the shell's pipe.
typedef struct PipeSide PipeSide;
typedef struct TamoString TamoString;
void input_cli_command(PipeSide* pipe, TamoString* args, void* context);

// "InputKeyOk", "InputTypeLong", ...; an out-of-range value crashes.
const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);
