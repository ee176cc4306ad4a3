// The GPDMA model's side facing the peripheral models: a peripheral model attaches to its request,
// is told when a channel serving it starts and stops, and reports the channel's progress back
// (flags, the end of a block). A peripheral runs on its own clock; it asks for the channel's
// interrupt line to be raised at the moment its next event is due, and is called back on that line
// before the firmware's handler runs.
//
// Thread context: host code on the simulated CPU (inside the HAL calls and interrupt lines), or
// while the firmware is stopped (attach_peripheral, reset, raise_fault).
#pragma once

#include <cstdint>

#include "hal/tamo_hal_gpdma.h"

namespace hostgpdma {

struct Peripheral {
    // The channel was enabled with `transfer` (already checked for what every channel needs);
    // false refuses it (the channel reports a user setting error and stays disabled).
    bool (*start)(unsigned channel, const TamoHalGpdmaTransfer& transfer);
    // The channel was suspended, reset or freed: what it had not moved yet stays unmoved.
    void (*stop)(unsigned channel);
    // The moment asked for with wake_at has come (in the channel's interrupt, before the handler).
    void (*due)(unsigned channel);
    // The firmware changed which flags raise the channel's interrupt (null: not needed).
    void (*interrupts_changed)(unsigned channel, uint32_t interrupts);
};

// Attaches (null: detaches) the peripheral serving `request`. Not owned; must outlive its use.
void attach_peripheral(TamoHalGpdmaRequest request, const Peripheral* peripheral);
// Raises the channel's line once kernel time reaches `time_us`, calling the peripheral's `due`;
// a new moment replaces the old one.
void wake_at(unsigned channel, uint64_t time_us);
void cancel_wake(unsigned channel);
// Sets flags of the channel (as the controller does at the end of a block or half).
void set_flags(unsigned channel, uint32_t flags);
// The channel's single block is done: transfer complete, idle, disabled.
void finish_block(unsigned channel);
// Which flags raise the channel's interrupt right now.
uint32_t interrupts(unsigned channel);

// A fault of every enabled channel serving `request` (a TamoHalGpdmaFlag error bit, as a bus error
// or a bad request would set it): the flag is set and the channel's interrupt raised.
void raise_fault(TamoHalGpdmaRequest request, uint32_t flag);
// Every channel back to reset (freed, no handlers); attached peripherals stay attached.
void reset();

}  // namespace hostgpdma
