// The simulated board's host-side settings: where the device keeps its state across reboots, and
// how a reset restarts the firmware. Used by tuvobox-sim and by tests; portable code never sees it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/tamo_hal_rtc.h"

namespace hostboard {

// The device's state folder (NVM flags, clock, OTP, unique id, volumes, ...). Empty: nothing
// persists (unit tests).
void set_state_dir(const std::string& dir);
const std::string& state_dir();
// Path of a file inside the state folder; empty when there is none.
std::string state_path(const char* name);

// The bytes of the state file `name`. False when there is no state folder, the file is missing or
// it does not hold exactly `bytes.size()` bytes; `bytes` is then unspecified.
bool read_state_file(const char* name, std::span<uint8_t> bytes);
// The whole state file `name` if it holds at most `max_size` bytes. False when there is no state
// folder, the file is missing, unreadable or larger.
bool read_state_file(const char* name, std::vector<uint8_t>& bytes, size_t max_size);
// Replaces the state file `name` at once (a reader sees the old or the new content, never a part).
// False when there is no state folder or the host refuses the write.
bool write_state_file(const char* name, std::span<const uint8_t> bytes);

// What a microcontroller reset does. Default: re-execute the program with the arguments given
// here, on the same state folder.
void set_program_arguments(int argc, char** argv);
using ResetHandler = void (*)();
void set_reset_handler(ResetHandler handler);  // null: the default

// ---- the internal flash's main firmware image (toolbox/firmware_image.h) ----------------------

// The image the internal flash holds (the state file "flash.bin"); false when there is none.
bool read_flash_image(std::vector<uint8_t>& image);
// Programs `image` into the internal flash in one step: a process killed meanwhile leaves the old
// image or the new one, never a part. False when the host refuses the write.
bool program_flash_image(std::span<const uint8_t> image);
// Changes whenever an image is programmed, so that readers of the flash know to read it again.
uint32_t flash_generation();

// Reads the microcontroller's unique identifier, creating one at random for a state folder that
// has none. Part of the board's early set-up.
void load_identity();

// ---- changes to the state folder before the firmware starts (the simulated device's options) ----

// Sets the non-volatile debug flag, as a developer's tool would through the debug port; the record
// is reset first when it is not valid. The flag stays set across reboots until cleared or reset.
void nvm_set_debug_flag();
// Resets the non-volatile record: flags 0, boot mode Normal.
void nvm_reset();
// Sets the real-time clock so that it reads `datetime` now. False when `datetime` is not a date
// and time the clock can hold (years 2000 to 2099); the clock is then unchanged.
bool rtc_set(const DateTime& datetime);

}  // namespace hostboard
