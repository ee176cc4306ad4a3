// The simulated device's outside: what its user can change by hand. Each control feeds the board
// model that senses it, so the firmware sees it exactly as on the device: the keys, the encoder
// and the switch through the co-processor's input reports, the light through the light sensor.
//
// Thread context: any host thread, while the firmware runs or not.
#pragma once

#include <cstdint>

namespace coproc {
class Model;
}

namespace boardcontrols {

// The co-processor that reads the keys, encoder and switch (null: none; key controls are then
// ignored). Set by the simulated device's main before the firmware starts; not owned.
void attach_coprocessor(coproc::Model* model);

// The push buttons: 0 Ok, 1 Back, 2 Start; a press holds the button down until its release.
enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
void press_button(Button button);
void release_button(Button button);
// Turns the encoder by one detent each way (positive: up).
void turn_encoder(int16_t steps);
// Slides the mode switch to a position 0..4 (focus timer, custom status, off, apps, settings).
void move_switch(uint8_t position);
// Where the switch stands: the position last moved to (0 before the first move).
uint8_t switch_position();

// The light falling on the light sensor, in lux (negative values count as darkness); daylight
// with little infrared.
void set_ambient_lux(double lux);
double ambient_lux();

}  // namespace boardcontrols
