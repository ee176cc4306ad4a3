// The board's part of the boot-time update hand-off (toolbox/update_boot.h): bringing up what the
// hand-off needs before the scheduler runs, and starting the update stage.
//
// Called only by the hand-off, on the boot path before the scheduler starts (no threads, no log
// output).
#pragma once

#include <cstddef>
#include <cstdint>

// Memory protection, clock, interrupts and the SD/MMC host, as far as the hand-off needs them.
void tamo_hal_boot_update_init();
// Takes down what `tamo_hal_boot_update_init` brought up.
void tamo_hal_boot_update_deinit();

// Starts the update stage program, `size` bytes from `stage` whose CRC-32 was verified: it becomes
// the code in RAM from 0x20000000 (a vector table first: word 0 the initial main stack pointer,
// word 1 the entry address). Never returns; the stage ends with a reset.
[[noreturn]] void platform_boot_jump_to_stage(const uint8_t* stage, size_t size);
