// The simulated I2C1 bus, as tests and tuvobox-sim see it. The firmware reaches it only through
// core/hal/tamo_hal_i2c.h.
//
// The peripheral model moves bytes at 400 kHz (9 bit times per byte, address byte included) in
// simulated time, dispatching each START to the device model attached at the 7-bit address. An
// address nobody answers (no device, or one made to stop answering) is not acknowledged; the
// peripheral then sends STOP on its own, as the real one does. A device can be made to stretch
// the clock at every byte, to run a transfer past its time-out.
//
// Thread context: any host thread; device models are called with the bus model's lock held, on
// the simulated CPU's thread, and must not call back into this header.
#pragma once

#include <cstdint>
#include <vector>

#include "hal/tamo_hal_i2c.h"

namespace hosti2c {

// A device on the bus, seen byte by byte.
class Device {
  public:
    virtual ~Device() = default;
    // A START or repeated START with this device's address; `read`: read direction.
    virtual void on_start(bool read) = 0;
    // A byte the controller wrote; returns the device's acknowledge.
    virtual bool on_write(uint8_t byte) = 0;
    // The next byte the controller reads.
    virtual uint8_t on_read() = 0;
    virtual void on_stop() = 0;
};

// Puts `device` (not owned; it must outlive its attachment) at a 7-bit address, replacing what
// was there, answering and without stretching.
void attach(uint8_t address_7bit, Device* device);
void detach(uint8_t address_7bit);
// False: the device at this address stops answering (its address is not acknowledged).
void set_answering(uint8_t address_7bit, bool answering);
// The device holds the clock low this long at every byte (0: never).
void set_stretch_us(uint8_t address_7bit, uint32_t us);

// The chunks the firmware programmed since the last clear, in order: the last 256 of them.
const std::vector<TamoHalI2cChunk>& chunk_log();
void clear_chunk_log();
// The peripheral's bus clock and enable, as the firmware left them.
bool clock_enabled();
bool peripheral_enabled();
// The timing word of the last enable.
uint32_t timing();

// The board's BH1730 light sensor, attached at 0x29.
class Bh1730Model;
Bh1730Model& light_sensor();

// The board's BQ25798 charger with its battery, attached at 0x6B.
class Bq25798Model;
Bq25798Model& charger();

// A freshly powered board: peripheral off, faults cleared, the board's devices back at their
// addresses and reset, the chunk log cleared. Only while the firmware is stopped.
void reset_board();

}  // namespace hosti2c
