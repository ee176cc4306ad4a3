// The board support the core runtime calls at boot. Each target implements these (the host
// target on its simulated board in targets/host/hal/).
#pragma once

#include <cstdint>

#include "hal/tamo_hal_gpio.h"
#include "hal/tamo_hal_serial.h"

// Early board set-up before the scheduler runs: processor, clocks, buses, DMA, pins, tick, SPI and
// I2C configurations, real-time clock, and last the non-volatile flags, which set the log level
// (Debug with the debug flag, Info otherwise).
void tamo_hal_init_early();
// Board set-up on the Init thread: memory protection, clocks, flags, SD/MMC host, random numbers,
// serial ports, real-time clock, interrupt dispatch, internal flash, SPI, I2C, USB, audio.
void tamo_hal_init();

// ---- non-volatile flags and boot mode (kept in backup RAM across resets) ----------------------

typedef enum : uint8_t {
    TamoHalNvmBootModeNormal = 0,
    TamoHalNvmBootModeUpdate = 1,
} TamoHalNvmBootMode;

typedef enum : uint8_t {
    TamoHalNvmFlagDebug = 0,
    TamoHalNvmFlagDetailedFilename = 1,
    TamoHalNvmFlagStorageFormatInternal = 2,
    TamoHalNvmFlagCount = 3,
} TamoHalNvmFlag;

void tamo_hal_nvm_init_early();
void tamo_hal_nvm_init();
void tamo_hal_nvm_reset();
bool tamo_hal_nvm_is_flag_set(TamoHalNvmFlag flag);
void tamo_hal_nvm_set_flag(TamoHalNvmFlag flag);
void tamo_hal_nvm_reset_flag(TamoHalNvmFlag flag);
TamoHalNvmBootMode tamo_hal_nvm_get_boot_mode();
void tamo_hal_nvm_set_boot_mode(TamoHalNvmBootMode mode);

// Resets the microcontroller; does not return.
[[noreturn]] void tamo_hal_power_reset();

// ---- wake lock: while held, the idle hook only waits for the next interrupt -----------------

// Counted: each enter needs one exit. Entering at 255 holders or leaving at 0 crashes. Any
// context.
void tamo_hal_power_insomnia_enter();
void tamo_hal_power_insomnia_exit();
// True when nobody holds the wake lock.
bool tamo_hal_power_sleep_available();

// ---- heap accounting ------------------------------------------------------------------------

// How threads account their heap use: None (no thread traces unless asked), Main, Tree (a new
// thread traces when its creator does), All (every thread traces).
typedef enum : uint8_t {
    TamoHalMemoryHeapTrackModeNone = 0,
    TamoHalMemoryHeapTrackModeMain = 1,
    TamoHalMemoryHeapTrackModeTree = 2,
    TamoHalMemoryHeapTrackModeAll = 3,
} TamoHalMemoryHeapTrackMode;

// The board's mode; constant for a build. Any context.
TamoHalMemoryHeapTrackMode tamo_hal_memory_get_heap_track_mode();
