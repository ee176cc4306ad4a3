// The GPDMA model's side facing the peripheral models other than SAI1 block A (which the sound
// path's model serves itself): a peripheral attaches to its request, is told when a channel
// serving it starts and stops, and reports a channel's progress back (flags, the end of a block).
// A peripheral runs on its own clock; it asks for the channel's interrupt line to be raised at the
// moment its next event is due, and is called back on that line before the firmware's handler.
//
// Thread context: host code on the simulated CPU (inside the HAL calls and interrupt lines).
#pragma once

#include <cstdint>

#include "hal/tamo_hal_gpdma.h"

namespace hostgpdma {

struct Peripheral {
    // The channel was enabled with `transfer`; false refuses it (the channel reports a user
    // setting error and stays disabled).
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
// Raises the channel's line once kernel time reaches `time_us`, calling the peripheral's `due`.
void wake_at(unsigned channel, uint64_t time_us);
// Sets flags of the channel (as the controller does at the end of a block).
void set_flags(unsigned channel, uint32_t flags);
// The channel's single block is done: transfer complete, idle, disabled.
void finish_block(unsigned channel);
// Which flags raise the channel's interrupt right now.
uint32_t interrupts(unsigned channel);

}  // namespace hostgpdma
