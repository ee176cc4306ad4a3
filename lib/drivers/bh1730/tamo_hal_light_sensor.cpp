/*
 * Forwards each light-sensor call to the BH1730 driver with bus 1's handle, first rejecting any
 * channel other than visible (0) or infrared (1).
 */
#include "tamo_hal_light_sensor.h"

#include "bh1730.h"

bool tamo_hal_light_sensor_init() {
    return bh1730_init(&tamo_hal_i2c_handle_1);
}

bool tamo_hal_light_sensor_read_raw(uint8_t channel, uint16_t* value) {
    if (channel != Bh1730ChannelVisible && channel != Bh1730ChannelInfrared) return false;
    return bh1730_read_raw(&tamo_hal_i2c_handle_1, static_cast<Bh1730Channel>(channel), value);
}

bool tamo_hal_light_sensor_read_lux(float* lux) {
    return bh1730_read_lux(&tamo_hal_i2c_handle_1, lux);
}
