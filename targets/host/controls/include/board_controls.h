// The simulated device's outside: what its user can change by hand. Each control feeds the board
// model that senses it, so the firmware sees it exactly as on the device: the keys, the encoder
// and the switch through the co-processor's input reports, the light through the light sensor,
// USB power through the USB-C port and the charger, the battery through the charger's ADC, the
// USB data cable through the host network (what the computer can reach).
//
// Thread context: any host thread, while the firmware runs or not.
#pragma once

#include <cstdint>
#include <string>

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

// USB power: a charger in the USB-C port, by name: "5v" (5 V 3 A), "9v" (5, 9 and 15 V), "pps"
// (5 V and a 3.3-11 V programmable supply), "reject" (rejects every request), "hardreset"
// (answers requests with a hard reset), "silent" (never speaks PD), "typec" (3 A Type-C current
// only). An unknown name is refused (false) and changes nothing; plugging replaces what was in.
bool plug_usb_power(const std::string& charger);
void unplug_usb_power();
// The charger in the port, empty when none.
std::string usb_power();
// The battery's charge in percent (clamped to 0..100).
void set_battery_charge(double percent);
double battery_charge();
// Presses the power button: a board in ship mode powers up.
void press_power_button();

// The USB data cable to the computer, plugged in at start. Pulled out, the computer can no longer
// reach the device's USB network interface: its listeners close and its connections break.
void plug_usb_cable(bool plugged);
bool usb_cable_plugged();

}  // namespace boardcontrols
