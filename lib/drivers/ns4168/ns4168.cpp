/*
 * Keeps a copy of the board's pin functions and drives the amplifier's one control pin: low shuts
 * it down, and a long low followed by counted high pulses powers it up with a high-pass setting.
 */
#include "ns4168.h"

#include "tamo.h"

struct Ns4168 {
    Ns4168Pin pin;
};

namespace {

constexpr uint32_t kResetLowUs = 120;
constexpr uint32_t kPulseUs = 5;
constexpr uint32_t kSettleMs = 10;

bool is_known_setting(Ns4168Hpf hpf) {
    // Value 2 is a gap in the table, so it is rejected along with 0 and values above 12.
    return hpf == Ns4168Hpf_28Hz || (hpf >= Ns4168Hpf_40Hz && hpf <= Ns4168Hpf_20Hz);
}

}  // namespace

Ns4168* ns4168_alloc(const Ns4168Pin* pin) {
    tamo_check(pin && pin->init && pin->write);
    auto* amplifier = static_cast<Ns4168*>(memmgr_calloc(1, sizeof(Ns4168)));
    amplifier->pin = *pin;
    return amplifier;
}

void ns4168_init(Ns4168* amplifier) {
    tamo_check(amplifier);
    amplifier->pin.init();
    amplifier->pin.write(false);
}

void ns4168_power_on(Ns4168* amplifier, Ns4168Hpf hpf) {
    tamo_check(amplifier && is_known_setting(hpf));
    amplifier->pin.write(false);
    tamo_delay_us(kResetLowUs);
    amplifier->pin.write(true);
    // hpf - 1 more pulses follow the first edge: Ns4168Hpf_65Hz (4) gives four rising edges.
    for (unsigned edge = 1; edge < hpf; ++edge) {
        tamo_delay_us(kPulseUs);
        amplifier->pin.write(false);
        tamo_delay_us(kPulseUs);
        amplifier->pin.write(true);
    }
    tamo_delay_ms(kSettleMs);
}

void ns4168_power_off(Ns4168* amplifier) {
    tamo_check(amplifier);
    amplifier->pin.write(false);
}
