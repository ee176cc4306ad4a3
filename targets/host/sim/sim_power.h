// The simulated device's supply, as the board's charger decides it: ship mode (or an empty
// battery) stops the firmware as a powered-off board stops, the power button or USB power starts
// it again from reset, and a system power reset restarts it. The battery's charge and the charger
// in the USB-C port are handed across every restart of the program (a file in the state folder,
// taken at the next start), since a reset of the processor does not change them.
//
// Thread context: main thread of tuvobox-sim, except cancel_wait (any thread).
#pragma once

namespace simpower {

// Takes over the handed-over battery and USB power, and connects the charger's power events.
// Before the firmware starts.
void install();
// After the firmware stopped: whether it stopped because the board lost its supply.
bool powered_off();
// Waits until the supply is back (true) or cancel_wait is called (false).
bool wait_for_power();
void cancel_wait();
// Writes the hand-over for the next start of the program.
void hand_over();

}  // namespace simpower
