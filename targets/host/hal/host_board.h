// The simulated board's host-side settings: where the device keeps its state across reboots, and
// how a reset restarts the firmware. Used by tuvobox-sim and by tests; portable code never sees it.
#pragma once

#include <string>

namespace hostboard {

// The device's state folder (NVM flags, volumes, ...). Empty: nothing persists (unit tests).
void set_state_dir(const std::string& dir);
const std::string& state_dir();
// Path of a file inside the state folder; empty when there is none.
std::string state_path(const char* name);

// What a microcontroller reset does. Default: re-execute the program with the arguments given
// here, on the same state folder.
void set_program_arguments(int argc, char** argv);
using ResetHandler = void (*)();
void set_reset_handler(ResetHandler handler);  // null: the default

}  // namespace hostboard
