// Driver of the NS4168 class-D amplifier behind the speaker. The amplifier has one control pin:
// held low it is shut down; a train of high pulses after a long low powers it up and chooses its
// high-pass filter by the number of rising edges.
//
// Thread context: threads only (power-up sleeps); one owner at a time. Misuse (a null handle or pin
// function, a pulse count outside the table) crashes.
#pragma once

#include <cstdint>

// The high-pass setting, given as the number of rising edges of the power-up pulse train.
typedef enum : uint8_t {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

// The board's control pin: configure it as an output driving low, and drive it.
typedef struct {
    void (*init)();
    void (*write)(bool high);
} Ns4168Pin;

typedef struct Ns4168 Ns4168;

// A handle for the amplifier on `pin` (the functions are copied). Lives as long as the system.
Ns4168* ns4168_alloc(const Ns4168Pin* pin);
// Configures the pin: push-pull output, low (amplifier shut down).
void ns4168_init(Ns4168* amplifier);
// Low for 120 us, then high; n - 1 more pulses of 5 us high and 5 us low, each ending high; then
// 10 ms for the amplifier to settle. The pin stays high while the amplifier runs. Blocks ~10 ms.
void ns4168_power_on(Ns4168* amplifier, Ns4168Hpf hpf);
// Drives the pin low.
void ns4168_power_off(Ns4168* amplifier);
