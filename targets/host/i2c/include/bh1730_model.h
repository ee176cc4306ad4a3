// Register model of the BH1730 ambient light sensor (7-bit address 0x29), as its datasheet
// describes it: the command byte (bit 7 set; bits 6..5 choose a register access or a special
// command; bits 4..0 the register), auto-incrementing register access, and the two 16-bit ADC
// channels (visible and infrared) that integrate continuously while the sensor is powered and the
// ADC enabled. Each integration lasts 2.8 us x 964 x (256 - ITIME); its counts follow from the
// ambient light at its end through the datasheet's lux formula, inverted, with the gain set.
//
// Thread context: any host thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "host_i2c.h"

namespace hosti2c {

class Bh1730Model final : public Device {
  public:
    static constexpr uint8_t kAddress = 0x29;

    // The ambient light from now on: `lux`, with infrared counts `ir_ratio` times the visible ones
    // (ratios of 2.13 and more are light the sensor cannot measure).
    void set_lux(double lux, double ir_ratio = 0.0);
    // Fixed ADC counts from now on, whatever the gain and integration time (both channels).
    void set_counts(uint16_t data0, uint16_t data1);
    // Back to power-on reset, in the dark.
    void reset();

    // Register contents as the device holds them (for tests).
    uint8_t reg(uint8_t address);

    void on_start(bool read) override;
    bool on_write(uint8_t byte) override;
    uint8_t on_read() override;
    void on_stop() override;

  private:
    struct Light {
        double lux = 0.0;
        double ir_ratio = 0.0;
        bool fixed = false;
        uint16_t data0 = 0;
        uint16_t data1 = 0;
    };
    void reset_locked();
    void update_measurement_locked();
    void counts_for(const Light& light, uint16_t* data0, uint16_t* data1) const;
    uint64_t integration_us() const;

    std::mutex mutex_;
    uint8_t regs_[0x20] = {};
    uint8_t pointer_ = 0;
    bool expect_command_ = true;
    bool measuring_ = false;
    uint64_t measure_start_us_ = 0;
    uint64_t completed_ = 0;  // integrations finished since the ADC started
    // The light now and the light before its last change (an integration that ended before the
    // change saw the old light).
    Light light_;
    Light previous_light_;
    uint64_t light_changed_us_ = 0;
    uint64_t last_seen_us_ = 0;
};

}  // namespace hosti2c
