// The simulated device's options that change its board before the firmware starts, as a developer
// does to a real device through its debug port: the debug flag, the clock, a factory reset. They
// are made once; a reboot of the device restarts it without them.
#pragma once

#include <optional>
#include <string>

#include "hal/tamo_hal_rtc.h"

namespace simoptions {

struct BoardOptions {
    bool debug = false;
    bool factory_reset = false;
    std::optional<DateTime> time;
};

enum class Parsed { NotMine, Taken, Bad };
// Takes argv[i] (and its value, advancing i) when it is one of these options. Bad: its value is
// missing or malformed; `error` then says why.
Parsed parse_board_option(int argc, char** argv, int& i, BoardOptions& options, std::string& error);

// Makes the changes in the state folder set by hostboard::set_state_dir; reports each on standard
// error. False, with `error` set, when one cannot be made (later ones are then not made).
bool apply_board_options(const BoardOptions& options, std::string& error);

}  // namespace simoptions
