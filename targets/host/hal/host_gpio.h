// The outside of the simulated board's pins, for models and tests. Host code only.
//
// Every pin idles high (open-drain lines have a pull-up on the board). A model pulls a pin low
// from the outside; the level is low while the model or the firmware (as an output driven low)
// holds it low. Edges raise the pin interrupt the firmware configured.
#pragma once

#include "hal/tamo_hal_gpio.h"

namespace hostgpio {

// Pulls the pin low from outside (true) or lets it go (false). Any thread.
void drive_external(const GpioPin& pin, bool low);
// The pin's level as the outside sees it. Any thread.
bool level(const GpioPin& pin);

// Called (host code, on whatever thread changed it) after every change of the pin's level made by
// the firmware. Null removes. Any thread.
using LevelListener = void (*)(bool level, void* context);
void set_listener(const GpioPin& pin, LevelListener listener, void* context);

// The pin `number` (0..15) of port `port` ('A'..'J'), for the board's pin definitions.
GpioPin pin(char port, unsigned number);

// Interrupt lines of the sixteen pin numbers start here.
inline constexpr unsigned kFirstIrqLine = 64;

}  // namespace hostgpio
