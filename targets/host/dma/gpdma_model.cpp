// The GPDMA1 channels: allocation (twelve of sixteen), configuration, flags, interrupt enables and
// the channels' interrupt lines. An enabled channel is handed to the model of the peripheral whose
// request it serves; that model moves the data on its own clock and reports back (host_gpdma.h).
#include <array>
#include <cstdio>

#include "hal/tamo_hal_gpdma.h"
#include "host_gpdma.h"
#include "host_kernel.h"
#include "tamo.h"

namespace hostgpdma {
namespace {

// Channel indexes run 0..15 and each has its own interrupt line, even though allocation hands out
// only 0..11.
constexpr unsigned kChannelCount = 16;
constexpr unsigned kAllocatableChannels = 12;  // channels 12..15 are never handed out
// Length of the peripherals table. transfer_is_valid rejects any request at or above it, so enable
// indexes the table only with 0..2.
constexpr unsigned kRequestCount = 3;

// Interrupt lines of the simulated CPU follow the board's interrupt ids: GPDMA1 channel n is n + 1.
unsigned channel_line(unsigned channel) {
    return 1 + channel;
}

// `allocated` runs from allocation until free. `configured` is set once a transfer has been copied
// in. `enabled` runs from a successful enable until finish_block, a refusal, a reset or a free.
// `flags` are the status bits the firmware reads and clears, and `interrupts` is the mask that
// decides whether channel_interrupt calls `isr`.
struct Channel {
    bool allocated = false;
    bool configured = false;
    bool enabled = false;
    uint32_t flags = 0;
    uint32_t interrupts = 0;
    TamoHalGpdmaTransfer transfer{};
    TamoHalGpdmaIsr isr = nullptr;
    void* isr_context = nullptr;
    // The buffer handed to irq_attach as the line's name, for example "GPDMA1_CH11". It is 11
    // characters plus the terminator, so it fits in 24 bytes.
    char line_name[24] = {};
    // The model moving this channel's data while it is enabled.
    const Peripheral* peripheral = nullptr;
    // Set by wake_at and cleared before `due` runs, so each requested moment leads to at most one
    // `due` call.
    bool wake = false;
    uint64_t wake_us = 0;
};

std::array<Channel, kChannelCount> channels;
std::array<const Peripheral*, kRequestCount> peripherals{};  // by TamoHalGpdmaRequest

// Every HAL entry point goes through this, so an index of 16 or more, or a channel not allocated,
// stops at tamo_check. The model-facing functions use channels.at instead, which checks only the
// range.
Channel& channel_at(uint8_t index) {
    tamo_check(index < kChannelCount && channels[index].allocated);
    return channels[index];
}

// A channel's interrupt line: the peripheral's event when due, then the firmware's handler while
// an enabled flag is set.
void channel_interrupt(void* context) {
    // The channel index that was packed into the pointer at irq_attach.
    const auto index = static_cast<unsigned>(reinterpret_cast<uintptr_t>(context));
    Channel& ch = channels[index];
    // The line is raised both for flags and at timed moments, so `due` runs only when a moment is
    // pending and has been reached. It runs before the handler check, so any flags it sets are
    // seen at once.
    if (ch.peripheral && ch.wake && hostkernel::now_us() >= ch.wake_us) {
        hostkernel::HostCodeScope host_memory;
        ch.wake = false;
        ch.peripheral->due(index);
    }
    // The firmware's handler runs only if at least one set flag is also enabled in `interrupts`.
    if ((ch.flags & ch.interrupts) && ch.isr) ch.isr(ch.isr_context);
}

// What every channel needs, whatever it feeds.
bool transfer_is_valid(const TamoHalGpdmaTransfer& t) {
    const auto width_ok = [](uint8_t w) { return w == 1 || w == 2 || w == 4; };
    // For example, block_bytes 6 with source width 4 fails because 6 % 4 = 2. Block sizes of 0 or
    // above 65535 fail, and bursts must be 1..64. The destination width does not have to divide
    // the block size.
    return t.source && width_ok(t.source_width_bytes) && width_ok(t.destination_width_bytes) &&
           t.block_bytes > 0 && t.block_bytes <= 0xFFFF &&
           t.block_bytes % t.source_width_bytes == 0 && t.source_burst >= 1 &&
           t.source_burst <= 64 && t.destination_burst >= 1 && t.destination_burst <= 64 &&
           t.request < kRequestCount;
}

// The peripheral model stops moving the channel's data.
void stop_peripheral(Channel& ch, unsigned index) {
    // Does nothing for a channel that no model is running, so suspending or resetting an idle
    // channel never calls `stop`.
    if (!ch.peripheral) return;
    const Peripheral* peripheral = ch.peripheral;
    // The pointer and the pending moment are cleared before `stop` is called, so channel_interrupt
    // can no longer dispatch `due` to the stopped model.
    ch.peripheral = nullptr;
    ch.wake = false;
    hostkernel::irq_cancel_timed(channel_line(index));
    peripheral->stop(index);
}

// Keeps the allocation, handler, interrupt mask and line, and drops the transfer, flags and the
// running state.
void reset_channel(Channel& ch, unsigned index) {
    stop_peripheral(ch, index);
    ch.configured = ch.enabled = false;
    ch.flags = 0;
    ch.transfer = {};
}

// Whether the firmware's handler runs depends on whether the user-setting-error flag is enabled in
// `interrupts`.
void refuse(Channel& ch, unsigned index) {
    ch.flags |= TamoHalGpdmaFlagUserSettingError;
    hostkernel::irq_trigger(channel_line(index));
}

}  // namespace

void attach_peripheral(TamoHalGpdmaRequest request, const Peripheral* peripheral) {
    // `at` throws std::out_of_range for a request of 3 or more.
    peripherals.at(request) = peripheral;
}

// A later call overwrites wake_us, so only the newest moment triggers `due`.
void wake_at(unsigned channel, uint64_t time_us) {
    Channel& ch = channels.at(channel);
    ch.wake_us = time_us;
    ch.wake = true;
    hostkernel::irq_raise_at(channel_line(channel), time_us);
}

void cancel_wake(unsigned channel) {
    channels.at(channel).wake = false;
    hostkernel::irq_cancel_timed(channel_line(channel));
}

// Flags are only ever ORed in here; only the firmware's clear_flags and a reset remove them.
void set_flags(unsigned channel, uint32_t flags) {
    Channel& ch = channels.at(channel);
    ch.flags |= flags;
    // An enabled flag raises the line; its handler runs once the model's work is done.
    if (ch.flags & ch.interrupts) hostkernel::irq_raise(channel_line(channel));
}

// The model reports its own end here, so the pointer is cleared without calling `stop`.
void finish_block(unsigned channel) {
    Channel& ch = channels.at(channel);
    ch.peripheral = nullptr;
    ch.wake = false;
    ch.enabled = false;
    set_flags(channel, TamoHalGpdmaFlagTransferComplete | TamoHalGpdmaFlagIdle);
}

uint32_t interrupts(unsigned channel) {
    return channels.at(channel).interrupts;
}

// Matches channels by the request in their transfer and skips disabled ones. Unlike set_flags, it
// raises the line whatever the mask; channel_interrupt then calls the handler only if the flag is
// enabled.
void raise_fault(TamoHalGpdmaRequest request, uint32_t flag) {
    for (unsigned index = 0; index < kChannelCount; ++index) {
        Channel& ch = channels[index];
        if (!ch.enabled || ch.transfer.request != request) continue;
        ch.flags |= flag;
        hostkernel::irq_raise(channel_line(index));
    }
}

// Detaches all 16 lines, whether or not each one was attached. The peripherals table is left
// untouched.
void reset() {
    for (unsigned index = 0; index < kChannelCount; ++index) {
        hostkernel::irq_detach(channel_line(index));
        channels[index] = Channel{};
    }
}

}  // namespace hostgpdma

using namespace hostgpdma;

// Searches downward from channel 11, so the first allocation gets 11 and the next gets 10. When
// 0..11 are all taken it returns false and leaves `*channel` unchanged.
bool tamo_hal_dma_allocate_gpdma_channel(uint8_t* channel) {
    tamo_check(channel);
    tamo::CriticalSection critical;
    for (int index = kAllocatableChannels - 1; index >= 0; --index) {
        Channel& ch = channels[index];
        if (ch.allocated) continue;
        hostkernel::HostCodeScope host_memory;
        // Clears anything left over from a previous owner before the channel is marked allocated.
        ch = Channel{};
        ch.allocated = true;
        std::snprintf(ch.line_name, sizeof(ch.line_name), "GPDMA1_CH%u",
                      static_cast<unsigned>(index));
        hostkernel::irq_attach(channel_line(index), ch.line_name, channel_interrupt,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
        *channel = static_cast<uint8_t>(index);
        return true;
    }
    return false;
}

// The model is stopped and the line detached before the entry is cleared, so the next owner starts
// from Channel{}.
void tamo_hal_dma_free_gpdma_channel(uint8_t channel) {
    Channel& ch = channel_at(channel);
    tamo::CriticalSection critical;
    hostkernel::HostCodeScope host_memory;
    reset_channel(ch, channel);
    hostkernel::irq_detach(channel_line(channel));
    ch = Channel{};
}

void tamo_hal_gpdma_set_isr(uint8_t channel, TamoHalGpdmaIsr isr, void* context) {
    Channel& ch = channel_at(channel);
    // A handler can be installed only on a channel without one; to replace a handler, clear it
    // with null first.
    tamo_check(!isr || !ch.isr);  // one owner at a time
    ch.isr = isr;
    ch.isr_context = context;
}

void tamo_hal_gpdma_enable_interrupts(uint8_t channel, uint32_t flags) {
    Channel& ch = channel_at(channel);
    // The mask is replaced, not ORed. Enabling a flag that is already set does not raise the line
    // here.
    ch.interrupts = flags;
    if (ch.peripheral && ch.peripheral->interrupts_changed) {
        hostkernel::HostCodeScope host_memory;
        ch.peripheral->interrupts_changed(channel, flags);
    }
}

// The transfer is not checked here; enable checks it.
void tamo_hal_gpdma_configure(uint8_t channel, const TamoHalGpdmaTransfer* transfer) {
    Channel& ch = channel_at(channel);
    tamo_check(transfer && !ch.enabled);
    ch.transfer = *transfer;
    ch.configured = true;
    ch.flags &= ~TamoHalGpdmaFlagIdle;
}

// A transfer that fails validation is refused with a flag. A request with no attached model, by
// contrast, fails tamo_check.
void tamo_hal_gpdma_enable(uint8_t channel) {
    Channel& ch = channel_at(channel);
    tamo_check(ch.configured && !ch.enabled);
    // The channel refuses to start and reports it.
    if (!transfer_is_valid(ch.transfer)) return refuse(ch, channel);
    const Peripheral* peripheral = peripherals[ch.transfer.request];
    tamo_check(peripheral);
    hostkernel::HostCodeScope host_memory;
    // The channel is marked running before `start`, so calls the model makes from `start` find it
    // enabled with its peripheral set. A refusal undoes both.
    ch.enabled = true;
    ch.flags &= ~TamoHalGpdmaFlagIdle;
    ch.peripheral = peripheral;
    if (!peripheral->start(channel, ch.transfer)) {
        ch.peripheral = nullptr;
        ch.enabled = false;
        refuse(ch, channel);
    }
}

bool tamo_hal_gpdma_is_enabled(uint8_t channel) {
    return channel_at(channel).enabled;
}

// The channel stays enabled after a suspend. The Suspended flag is what then lets
// tamo_hal_gpdma_reset proceed.
void tamo_hal_gpdma_request_suspend(uint8_t channel) {
    Channel& ch = channel_at(channel);
    hostkernel::HostCodeScope host_memory;
    stop_peripheral(ch, channel);
    if (ch.enabled) ch.flags |= TamoHalGpdmaFlagSuspended;
}

// A reset needs the channel disabled, suspended or idle. Afterwards the flags are exactly Idle.
void tamo_hal_gpdma_reset(uint8_t channel) {
    Channel& ch = channel_at(channel);
    tamo_check(!ch.enabled || (ch.flags & (TamoHalGpdmaFlagSuspended | TamoHalGpdmaFlagIdle)));
    hostkernel::HostCodeScope host_memory;
    reset_channel(ch, channel);
    ch.flags = TamoHalGpdmaFlagIdle;
}

uint32_t tamo_hal_gpdma_get_flags(uint8_t channel) {
    return channel_at(channel).flags;
}

void tamo_hal_gpdma_clear_flags(uint8_t channel, uint32_t flags) {
    channel_at(channel).flags &= ~flags;
}
