// The simulated device's console and the simulator's own notices. Host code only.
//
// Standard output carries the device's console (USART6). The simulator's notices (an interface
// came up, where the board view listens) go to standard error between two console lines, never
// inside one: whoever reads both streams together (a terminal, a test) sees whole lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostconsole {

// Writes bytes of the device's console, as they leave the console UART. Any thread.
void write(const uint8_t* data, size_t size);

// Prints `line` and a line end on standard error: at once while the console stands at the start of
// a line, otherwise as soon as its line ends, or after a tenth of a second should it stay open (a
// prompt waiting for input). Any thread.
void notice(const std::string& line);

}  // namespace hostconsole
