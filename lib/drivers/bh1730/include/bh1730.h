// Driver of the BH1730 ambient light sensor: a visible (channel 0) and an infrared (channel 1)
// 16-bit ADC, read as lux through the datasheet's formula.
//
// Thread context: threads only. Each register access takes the bus through `handle` for itself
// (acquire, one transfer of at most 50 ms, release), so calls wait while another driver holds
// the bus. Results are returned; nothing is logged. Misuse (null arguments, an unknown channel)
// crashes.
#pragma once

#include <cstdint>

#include "hal/tamo_hal_i2c.h"

// The sensor's address in the 8-bit form (0x29 7-bit).
inline constexpr uint8_t kBh1730Address = 0x52;

typedef enum : uint8_t {
    Bh1730ChannelVisible = 0,   // DATA0
    Bh1730ChannelInfrared = 1,  // DATA1
} Bh1730Channel;

// Powers the sensor and its ADC up (continuous measurement), integration time 102.6 ms, gain x1.
// False when a write fails.
bool bh1730_init(TamoHalI2cBusHandle* handle);
// The last measurement of one channel. False when the read fails.
bool bh1730_read_raw(TamoHalI2cBusHandle* handle, Bh1730Channel channel, uint16_t* value);
// The last measurement of both channels as lux (0 in the dark and for light that is nearly all
// infrared). False when the read fails.
bool bh1730_read_lux(TamoHalI2cBusHandle* handle, float* lux);
// Lux from the two channels' counts at gain x1 and 102.6 ms integration.
float bh1730_lux_from_counts(uint16_t data0, uint16_t data1);
