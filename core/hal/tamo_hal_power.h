// The power part of the board support beside tamo_hal.h (reset, wake lock): the charger's
// interrupt pin, the network co-processor's reset and boot-select pins, and this processor's system
// bootloader.
#pragma once

#include "hal/tamo_hal_gpio.h"

extern const GpioPin gpio_charger_int;  // PC0: the charger's interrupt, active low
extern const GpioPin gpio_917_reset;    // PA4: the co-processor's reset, active low
extern const GpioPin gpio_917_boot;     // PC7: the co-processor's boot select (low: bootloader)

// Resets the co-processor: into its bootloader with `to_dfu`, else a normal boot. Threads only;
// blocks 20 ms (170 ms into the bootloader).
void tamo_hal_power_reset_917(bool to_dfu);

// Leaves the firmware for this processor's system bootloader (after the early de-initialisation);
// does not return.
[[noreturn]] void tamo_hal_power_jump_to_bootloader();
