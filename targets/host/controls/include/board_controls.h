// The simulated device's outside: what its user can change by hand. Each control feeds the board
// model that senses it, so the firmware sees it exactly as on the device.
//
// Thread context: any host thread, while the firmware runs or not.
#pragma once

namespace boardcontrols {

// The light falling on the light sensor, in lux (negative values count as darkness); daylight
// with little infrared.
void set_ambient_lux(double lux);
double ambient_lux();

}  // namespace boardcontrols
