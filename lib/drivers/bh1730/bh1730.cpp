/*
 * Drives a light sensor over I2C with two channels, the visible channel (DATA0) and the infrared
 * channel (DATA1). bh1730_init must run first: it powers the sensor, starts the ADC and sets the
 * integration time and gain. Every register access takes the bus, does one transfer with a 50 ms
 * timeout, then releases the bus. bh1730_read_raw returns the count of one channel.
 * bh1730_read_lux reads both channels together and converts them with bh1730_lux_from_counts, a
 * piecewise formula on the DATA1/DATA0 ratio.
 */
#include "bh1730.h"

#include "tamo.h"

namespace {

// Applies to each single I2C transfer, not to a whole init or read sequence.
constexpr uint32_t kTransferTimeoutMs = 50;

// The command byte: bit 7 set, register access (bits 6..5 clear), the register in bits 4..0.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kRegControl = kCommand | 0x00;
constexpr uint8_t kRegTiming = kCommand | 0x01;
constexpr uint8_t kRegGain = kCommand | 0x07;
constexpr uint8_t kRegData0Low = kCommand | 0x14;
constexpr uint8_t kRegData1Low = kCommand | 0x16;

// Written to CONTROL. Both low bits set, so power and the ADC are switched on in one write.
constexpr uint8_t kControlPowerAndAdc = 0x03;
// ITIME 0xDA: 256 - 0xDA = 38 cycles of 2.8 us x 964, 102.5696 ms.
constexpr uint8_t kTiming102ms = 0xDA;
constexpr uint8_t kGainX1 = 0x00;
// The formula's coefficients hold for 102.6 ms; the real integration time is a little shorter.
constexpr float kIntegrationCorrection = 102.6f / 102.5696f;

// Holds the bus only for this one write. Another user may take the bus between the three writes of
// bh1730_init.
bool write_register(TamoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    tamo_hal_i2c_acquire(handle);
    const bool ok =
        tamo_hal_i2c_write_reg_8(handle, kBh1730Address, reg, value, kTransferTimeoutMs);
    tamo_hal_i2c_release(handle);
    return ok;
}

bool read_registers(TamoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t length) {
    tamo_hal_i2c_acquire(handle);
    const bool ok =
        tamo_hal_i2c_read_mem(handle, kBh1730Address, reg, data, length, kTransferTimeoutMs);
    tamo_hal_i2c_release(handle);
    return ok;
}

// The low byte comes first. For example, {0x34, 0x12} gives 0x1234.
uint16_t little_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

bool bh1730_init(TamoHalI2cBusHandle* handle) {
    tamo_check(handle);
    // Stops at the first write that fails, so a false result can leave the sensor partly set up.
    return write_register(handle, kRegControl, kControlPowerAndAdc) &&
           write_register(handle, kRegTiming, kTiming102ms) &&
           write_register(handle, kRegGain, kGainX1);
}

bool bh1730_read_raw(TamoHalI2cBusHandle* handle, Bh1730Channel channel, uint16_t* value) {
    tamo_check(handle && value);
    tamo_check(channel == Bh1730ChannelVisible || channel == Bh1730ChannelInfrared);
    uint8_t bytes[2];
    // Any other channel value has already stopped at the check above.
    const uint8_t reg = channel == Bh1730ChannelVisible ? kRegData0Low : kRegData1Low;
    if (!read_registers(handle, reg, bytes, sizeof(bytes))) return false;
    *value = little_endian(bytes);
    return true;
}

bool bh1730_read_lux(TamoHalI2cBusHandle* handle, float* lux) {
    tamo_check(handle && lux);
    uint8_t bytes[4];
    // DATA1 low sits two registers after DATA0 low, so one 4-byte read covers both channels: bytes
    // 0..1 are DATA0 and bytes 2..3 are DATA1.
    if (!read_registers(handle, kRegData0Low, bytes, sizeof(bytes))) return false;
    *lux = bh1730_lux_from_counts(little_endian(bytes), little_endian(bytes + 2));
    return true;
}

float bh1730_lux_from_counts(uint16_t data0, uint16_t data1) {
    // Returning here avoids dividing by zero in the ratio. An infrared-only count therefore gives
    // 0 lux.
    if (data0 == 0) return 0.0f;
    const float d0 = data0;
    const float d1 = data1;
    const float ratio = d1 / d0;
    float lux = 0.0f;
    // Worked example: data0 = 1000 and data1 = 200 give a ratio of 0.2, so 1.29 × 1000 − 2.733 ×
    // 200 = 743.4, which becomes about 743.6 after the correction.
    if (ratio < 0.26f) {
        lux = 1.29f * d0 - 2.733f * d1;
    } else if (ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if (ratio < 1.09f) {
        lux = 0.51f * d0 - 0.345f * d1;
    } else if (ratio < 2.13f) {
        // A ratio of 2.13 or more matches no branch, so lux stays 0.
        lux = 0.276f * d0 - 0.13f * d1;
    }
    return lux * kIntegrationCorrection;
}
