#include <algorithm>
#include <cmath>

#include "bh1730_model.h"
#include "host_kernel.h"

namespace hosti2c {
namespace {

// Registers.
constexpr uint8_t kControl = 0x00;
constexpr uint8_t kTiming = 0x01;
constexpr uint8_t kGain = 0x07;
constexpr uint8_t kId = 0x12;
constexpr uint8_t kData0Low = 0x14;
constexpr uint8_t kRegisterCount = 0x18;

// CONTROL bits.
constexpr uint8_t kPower = 1u << 0;
constexpr uint8_t kAdcEnable = 1u << 1;
constexpr uint8_t kOneTime = 1u << 3;
constexpr uint8_t kAdcValid = 1u << 4;

// Command byte.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kTransactionMask = 0x60;
constexpr uint8_t kSpecialCommand = 0x60;
constexpr uint8_t kSoftwareReset = 0x04;
constexpr uint8_t kAddressMask = 0x1F;

constexpr uint8_t kPartId = 0x70;
constexpr uint8_t kTimingReset = 0xDA;
constexpr double kCycleUs = 2.8 * 964;

// The datasheet's lux formula, piece by piece: lux = (c0 x D0 - c1 x D1) / gain x 102.6 / ITIME_ms
// for D1/D0 below `below`.
struct Piece {
    double below, c0, c1;
};
constexpr Piece kPieces[] = {
    {0.26, 1.29, 2.733},
    {0.55, 0.795, 0.859},
    {1.09, 0.51, 0.345},
    {2.13, 0.276, 0.13},
};

double gain_factor(uint8_t gain_register) {
    constexpr double kGains[] = {1, 2, 64, 128};
    return kGains[gain_register & 0x03];
}

uint16_t saturate(double counts) {
    return static_cast<uint16_t>(std::clamp(std::lround(counts), 0l, 65535l));
}

}  // namespace

void Bh1730Model::set_lux(double lux, double ir_ratio) {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    previous_light_ = light_;
    light_ = Light{.lux = std::max(lux, 0.0), .ir_ratio = std::max(ir_ratio, 0.0)};
    light_changed_us_ = hostkernel::now_us();
}

void Bh1730Model::set_counts(uint16_t data0, uint16_t data1) {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    previous_light_ = light_;
    light_ = Light{.fixed = true, .data0 = data0, .data1 = data1};
    light_changed_us_ = hostkernel::now_us();
}

void Bh1730Model::reset() {
    std::lock_guard lock(mutex_);
    reset_locked();
    light_ = previous_light_ = Light{};
    light_changed_us_ = 0;
    last_seen_us_ = 0;
}

uint8_t Bh1730Model::reg(uint8_t address) {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    return address < kRegisterCount ? regs_[address] : 0;
}

void Bh1730Model::reset_locked() {
    std::fill(std::begin(regs_), std::end(regs_), 0);
    regs_[kTiming] = kTimingReset;
    regs_[kId] = kPartId;
    pointer_ = 0;
    expect_command_ = true;
    measuring_ = false;
    completed_ = 0;
}

uint64_t Bh1730Model::integration_us() const {
    return static_cast<uint64_t>(std::lround(kCycleUs * (256 - regs_[kTiming])));
}

void Bh1730Model::counts_for(const Light& light, uint16_t* data0, uint16_t* data1) const {
    if (light.fixed) {
        *data0 = light.data0;
        *data1 = light.data1;
        return;
    }
    // The formula inverted: the counts that give back `lux` at this gain and integration time.
    const double itime_ms = static_cast<double>(integration_us()) / 1000.0;
    const double scaled = light.lux * gain_factor(regs_[kGain]) * itime_ms / 102.6;
    double d0 = 0;
    for (const Piece& piece : kPieces) {
        if (light.ir_ratio < piece.below) {
            d0 = scaled / (piece.c0 - piece.c1 * light.ir_ratio);
            break;
        }
    }
    *data0 = saturate(d0);
    *data1 = saturate(d0 * light.ir_ratio);
}

// Catches the ADC up with the time: each integration that finished since the last look leaves its
// counts in the data registers.
void Bh1730Model::update_measurement_locked() {
    const uint64_t now = hostkernel::now_us();
    if (now < last_seen_us_) {
        // The kernel's clock started again (a new run of the simulated CPU): the light set before
        // holds from its start, and the ADC starts integrating again.
        light_changed_us_ = 0;
        measuring_ = false;
    }
    last_seen_us_ = now;
    const bool running = (regs_[kControl] & (kPower | kAdcEnable)) == (kPower | kAdcEnable);
    if (!running) {
        measuring_ = false;
        return;
    }
    if (!measuring_) {
        measuring_ = true;
        measure_start_us_ = now;
        completed_ = 0;
        return;
    }
    const uint64_t period = integration_us();
    uint64_t finished = (now - measure_start_us_) / period;
    if (regs_[kControl] & kOneTime) finished = std::min<uint64_t>(finished, 1);
    if (finished <= completed_) return;
    completed_ = finished;
    const uint64_t end_us = measure_start_us_ + finished * period;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    counts_for(end_us >= light_changed_us_ ? light_ : previous_light_, &data0, &data1);
    regs_[kData0Low] = static_cast<uint8_t>(data0);
    regs_[kData0Low + 1] = static_cast<uint8_t>(data0 >> 8);
    regs_[kData0Low + 2] = static_cast<uint8_t>(data1);
    regs_[kData0Low + 3] = static_cast<uint8_t>(data1 >> 8);
    regs_[kControl] |= kAdcValid;
    // A one-time measurement switches the ADC off when done.
    if (regs_[kControl] & kOneTime) regs_[kControl] &= static_cast<uint8_t>(~kAdcEnable);
}

void Bh1730Model::on_start(bool read) {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    if (!read) expect_command_ = true;
}

bool Bh1730Model::on_write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    if (expect_command_) {
        if (!(byte & kCommand)) return false;
        expect_command_ = false;
        if ((byte & kTransactionMask) == kSpecialCommand) {
            if ((byte & kAddressMask) == kSoftwareReset) reset_locked();
            return true;  // interrupt resets and the rest touch nothing modelled here
        }
        pointer_ = byte & kAddressMask;
        return true;
    }
    if (pointer_ >= kRegisterCount) return false;
    switch (pointer_) {
        case kControl: {
            // ADC_VALID and ADC_INTR are read-only status bits.
            const uint8_t status = regs_[kControl] & (kAdcValid | 0x20);
            regs_[kControl] = static_cast<uint8_t>((byte & 0x0F) | status);
            if (!(byte & kPower)) regs_[kControl] &= static_cast<uint8_t>(~kAdcValid);
            break;
        }
        case kId:
        case kData0Low:
        case kData0Low + 1:
        case kData0Low + 2:
        case kData0Low + 3:
            break;  // read-only
        default:
            regs_[pointer_] = byte;
    }
    // A change of CONTROL starts or stops the ADC; TIMING and GAIN apply from the next cycle on.
    update_measurement_locked();
    ++pointer_;
    return true;
}

uint8_t Bh1730Model::on_read() {
    std::lock_guard lock(mutex_);
    update_measurement_locked();
    const uint8_t value = pointer_ < kRegisterCount ? regs_[pointer_] : 0xFF;
    ++pointer_;
    return value;
}

void Bh1730Model::on_stop() {
    std::lock_guard lock(mutex_);
    expect_command_ = true;
}

}  // namespace hosti2c
