// The board's light sensor (a BH1730 on I2C bus 1). Thin forwards to its driver, same contract
// (bh1730.h): threads only, each call takes the bus for itself.
#pragma once

#include <cstdint>

bool tamo_hal_light_sensor_init();
// `channel`: 0 visible, 1 infrared; any other channel gives false.
bool tamo_hal_light_sensor_read_raw(uint8_t channel, uint16_t* value);
bool tamo_hal_light_sensor_read_lux(float* lux);
