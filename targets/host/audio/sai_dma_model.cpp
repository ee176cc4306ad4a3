// SAI1 block A and the general-purpose DMA channels. While the block is enabled with DMA requests
// and a channel serving its request is enabled, the pair streams: the channel fetches each half of
// its block when that half starts to play (so a half must be written before it plays, as on the
// device), the block sends one frame per sample (mono) at its frame rate, and at the end of each
// half the channel sets its half-transfer or transfer-complete flag and raises its interrupt, in
// simulated time. At the end of a block the linked list reloads the source address. Channels
// serving another peripheral's request are handed to that peripheral's model (host_gpdma.h).
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_model.h"
#include "hal/tamo_hal_audio.h"
#include "host_audio.h"
#include "host_gpdma.h"
#include "host_kernel.h"
#include "tamo.h"

namespace hostaudio {
namespace {

constexpr unsigned kChannelCount = 16;
constexpr unsigned kAllocatableChannels = 12;  // channels 12..15 are never handed out
constexpr uint64_t kPsPerUs = 1000000;
constexpr uint32_t kSai1KernelClockHz = 160000000;  // PLL1 P

// Interrupt lines of the simulated CPU follow the board's interrupt ids: GPDMA1 channel n is n + 1.
unsigned channel_line(unsigned channel) {
    return 1 + channel;
}

struct Channel {
    bool allocated = false;
    bool configured = false;
    bool enabled = false;
    uint32_t flags = 0;
    uint32_t interrupts = 0;
    TamoHalGpdmaTransfer transfer{};
    TamoHalGpdmaIsr isr = nullptr;
    void* isr_context = nullptr;
    char line_name[24] = {};
    // Another peripheral's model moves this channel's data (null: SAI1 block A, or not enabled).
    const hostgpdma::Peripheral* peripheral = nullptr;
    uint64_t peripheral_due_us = 0;
    bool peripheral_wake = false;

    // Streaming.
    bool streaming = false;
    const uint8_t* block = nullptr;  // start of the block being sent
    unsigned half = 0;               // 0: the first half plays, 1: the second
    std::vector<int16_t> fetched;    // the playing half as fetched
    uint64_t half_start_ps = 0;
    uint64_t half_end_ps = 0;
};

struct Sai {
    bool clocked = false;
    bool configured = false;
    bool enabled = false;
    bool dma_requests = false;
    TamoHalSaiBlockConfig config{};
    uint64_t frame_period_ps = 0;
};

std::array<Channel, kChannelCount> channels;
Sai sai;
std::array<const hostgpdma::Peripheral*, 3> peripherals{};  // by TamoHalGpdmaRequest

Channel& channel_at(uint8_t index) {
    tamo_check(index < kChannelCount && channels[index].allocated);
    return channels[index];
}

uint64_t now_ps() {
    return hostkernel::now_us() * kPsPerUs;
}

// The format the amplifier reads: 16-bit samples MSB first in two 16-bit slots of a 32-bit frame,
// the frame sync low for the first slot.
bool amplifier_reads(const TamoHalSaiBlockConfig& c) {
    return c.mode == TamoHalSaiModeMasterTransmitter && c.protocol == TamoHalSaiProtocolFree &&
           c.data_size_bits == 16 && !c.lsb_first && c.strobe_falling_edge && c.mono &&
           c.frame_length == 32 && c.frame_sync_active_length == 16 && !c.frame_sync_active_high &&
           c.first_bit_offset == 0 && (c.slot_size_bits == 16 || c.slot_size_bits == 0) &&
           c.slot_count == 2 && (c.slots_enabled & 0x3) == 0x3 && !c.pdm && c.companding == 0;
}

uint64_t frame_period_ps(const TamoHalSaiBlockConfig& c) {
    if (c.master_divider_bypass) {
        return kPsPerUs * 1000000u * c.frame_length / kSai1KernelClockHz;
    }
    const uint64_t divider = c.master_divider == 0 ? 1 : c.master_divider;
    const uint64_t master_clocks = c.oversampling ? 512 : 256;
    return kPsPerUs * 1000000u * master_clocks * divider / kSai1KernelClockHz;
}

bool feeds_sai(const Channel& ch) {
    return ch.enabled && ch.configured && ch.transfer.request == TamoHalGpdmaRequestSai1A;
}

size_t half_bytes(const Channel& ch) {
    return ch.transfer.block_bytes / 2;
}

// Fetches the half that starts playing at `start_ps` and schedules its end.
void fetch_half(Channel& ch, unsigned channel, uint64_t start_ps) {
    const size_t bytes = ch.half == 0 ? half_bytes(ch) : ch.transfer.block_bytes - half_bytes(ch);
    const uint8_t* from = ch.block + (ch.half == 0 ? 0 : half_bytes(ch));
    ch.fetched.resize(bytes / sizeof(int16_t));
    std::memcpy(ch.fetched.data(), from, ch.fetched.size() * sizeof(int16_t));
    ch.half_start_ps = start_ps;
    ch.half_end_ps = start_ps + ch.fetched.size() * sai.frame_period_ps;
    hostkernel::irq_raise_at(channel_line(channel), (ch.half_end_ps + kPsPerUs - 1) / kPsPerUs);
}

void start_stream_if_ready() {
    if (!sai.enabled || !sai.dma_requests || !sai.configured) return;
    for (unsigned index = 0; index < kChannelCount; ++index) {
        Channel& ch = channels[index];
        if (!feeds_sai(ch) || ch.streaming) continue;
        ch.streaming = true;
        ch.block = static_cast<const uint8_t*>(ch.transfer.source);
        ch.half = 0;
        fetch_half(ch, index, now_ps());
    }
}

// The frames of the playing half sent up to now reach the amplifier; the stream ends.
void end_stream(Channel& ch, unsigned index) {
    if (!ch.streaming) return;
    const uint64_t now = now_ps();
    size_t frames = ch.fetched.size();
    if (now < ch.half_end_ps)
        frames = static_cast<size_t>((now - ch.half_start_ps) / sai.frame_period_ps);
    detail::amplifier_receive(ch.fetched.data(), frames, ch.half_start_ps, sai.frame_period_ps,
                              amplifier_reads(sai.config));
    ch.streaming = false;
    hostkernel::irq_cancel_timed(channel_line(index));
}

void end_streams() {
    for (unsigned index = 0; index < kChannelCount; ++index)
        end_stream(channels[index], index);
}

// The end of a half: its frames have been sent; flag it, and go on with the next half.
void finish_half(Channel& ch, unsigned index) {
    detail::amplifier_receive(ch.fetched.data(), ch.fetched.size(), ch.half_start_ps,
                              sai.frame_period_ps, amplifier_reads(sai.config));
    const uint64_t next_start = ch.half_end_ps;
    if (ch.half == 0) {
        ch.flags |= TamoHalGpdmaFlagHalfTransfer;
        ch.half = 1;
        fetch_half(ch, index, next_start);
        return;
    }
    ch.flags |= TamoHalGpdmaFlagTransferComplete;
    if (!ch.transfer.reload_source) {
        ch.streaming = false;
        ch.enabled = false;
        ch.flags |= TamoHalGpdmaFlagIdle;
        return;
    }
    ch.block = static_cast<const uint8_t*>(*ch.transfer.reload_source);
    ch.half = 0;
    fetch_half(ch, index, next_start);
}

// A channel's interrupt line: its half ends when due, then the firmware's handler runs while an
// enabled flag is set.
void channel_interrupt(void* context) {
    const auto index = static_cast<unsigned>(reinterpret_cast<uintptr_t>(context));
    Channel& ch = channels[index];
    {
        hostkernel::HostCodeScope host_memory;
        if (ch.streaming && now_ps() + kPsPerUs > ch.half_end_ps) finish_half(ch, index);
        if (ch.peripheral && ch.peripheral_wake && hostkernel::now_us() >= ch.peripheral_due_us) {
            ch.peripheral_wake = false;
            ch.peripheral->due(index);
        }
    }
    if ((ch.flags & ch.interrupts) && ch.isr) ch.isr(ch.isr_context);
}

bool transfer_is_valid(const TamoHalGpdmaTransfer& t) {
    if (t.request != TamoHalGpdmaRequestSai1A) return t.source && t.block_bytes > 0;
    const auto width_ok = [](uint8_t w) { return w == 1 || w == 2 || w == 4; };
    return t.source && width_ok(t.source_width_bytes) && width_ok(t.destination_width_bytes) &&
           t.block_bytes > 0 && t.block_bytes <= 0xFFFF &&
           t.block_bytes % t.source_width_bytes == 0 && t.source_burst >= 1 &&
           t.source_burst <= 64 && t.destination_burst >= 1 && t.destination_burst <= 64 &&
           // The SAI's data register takes half-words from a 16-bit slot configuration.
           t.source_width_bytes == 2 && t.destination_width_bytes == 2;
}

// The peripheral model stops moving the channel's data.
void stop_peripheral(Channel& ch, unsigned index) {
    if (!ch.peripheral) return;
    const hostgpdma::Peripheral* peripheral = ch.peripheral;
    ch.peripheral = nullptr;
    ch.peripheral_wake = false;
    hostkernel::irq_cancel_timed(channel_line(index));
    peripheral->stop(index);
}

void reset_channel(Channel& ch, unsigned index) {
    end_stream(ch, index);
    stop_peripheral(ch, index);
    ch.configured = ch.enabled = false;
    ch.flags = 0;
    ch.transfer = {};
}

}  // namespace

namespace detail {

void sai_dma_reset() {
    for (unsigned index = 0; index < kChannelCount; ++index) {
        hostkernel::irq_detach(channel_line(index));
        channels[index] = Channel{};
    }
    sai = Sai{};
}

}  // namespace detail

void raise_dma_fault(uint32_t flag) {
    for (unsigned index = 0; index < kChannelCount; ++index) {
        Channel& ch = channels[index];
        if (!feeds_sai(ch)) continue;
        ch.flags |= flag;
        hostkernel::irq_raise(channel_line(index));
    }
}

}  // namespace hostaudio

using namespace hostaudio;

// ---- SAI1 --------------------------------------------------------------------------------------

uint32_t tamo_hal_sai1_clock_and_pins_init() {
    sai.clocked = true;
    return kSai1KernelClockHz;
}

void tamo_hal_sai1_clear_global_config() {
    tamo_check(sai.clocked);
}

void tamo_hal_sai1a_configure(const TamoHalSaiBlockConfig* config) {
    tamo_check(sai.clocked && config && !sai.enabled);
    sai.config = *config;
    sai.configured = true;
    sai.frame_period_ps = frame_period_ps(*config);
    detail::amplifier_set_frame_rate(1e12 / static_cast<double>(sai.frame_period_ps));
}

void tamo_hal_sai1a_set_enable(bool enable) {
    tamo_check(sai.clocked);
    if (enable == sai.enabled) return;
    hostkernel::HostCodeScope host_memory;
    if (enable) {
        sai.enabled = true;
        start_stream_if_ready();
    } else {
        end_streams();  // the frame in progress completes within one frame time
        sai.enabled = false;
    }
}

bool tamo_hal_sai1a_is_enabled() {
    return sai.enabled;
}

void tamo_hal_sai1a_set_dma_requests(bool enable) {
    tamo_check(sai.clocked);
    hostkernel::HostCodeScope host_memory;
    sai.dma_requests = enable;
    if (enable) {
        start_stream_if_ready();
    } else {
        end_streams();
    }
}

// ---- GPDMA -----------------------------------------------------------------------------------

bool tamo_hal_dma_allocate_gpdma_channel(uint8_t* channel) {
    tamo_check(channel);
    tamo::CriticalSection critical;
    for (int index = kAllocatableChannels - 1; index >= 0; --index) {
        Channel& ch = channels[index];
        if (ch.allocated) continue;
        hostkernel::HostCodeScope host_memory;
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
    tamo_check(!isr || !ch.isr);  // one owner at a time
    ch.isr = isr;
    ch.isr_context = context;
}

void tamo_hal_gpdma_enable_interrupts(uint8_t channel, uint32_t flags) {
    Channel& ch = channel_at(channel);
    ch.interrupts = flags;
    if (ch.peripheral && ch.peripheral->interrupts_changed) {
        hostkernel::HostCodeScope host_memory;
        ch.peripheral->interrupts_changed(channel, flags);
    }
}

void tamo_hal_gpdma_configure(uint8_t channel, const TamoHalGpdmaTransfer* transfer) {
    Channel& ch = channel_at(channel);
    tamo_check(transfer && !ch.enabled);
    ch.transfer = *transfer;
    ch.configured = true;
    ch.flags &= ~TamoHalGpdmaFlagIdle;
}

void tamo_hal_gpdma_enable(uint8_t channel) {
    Channel& ch = channel_at(channel);
    tamo_check(ch.configured && !ch.enabled);
    if (!transfer_is_valid(ch.transfer)) {
        // The channel refuses to start and reports it.
        ch.flags |= TamoHalGpdmaFlagUserSettingError;
        hostkernel::irq_trigger(channel_line(channel));
        return;
    }
    hostkernel::HostCodeScope host_memory;
    if (ch.transfer.request != TamoHalGpdmaRequestSai1A) {
        const hostgpdma::Peripheral* peripheral = peripherals.at(ch.transfer.request);
        tamo_check(peripheral);
        ch.enabled = true;
        ch.flags &= ~TamoHalGpdmaFlagIdle;
        ch.peripheral = peripheral;
        if (!peripheral->start(channel, ch.transfer)) {
            ch.peripheral = nullptr;
            ch.enabled = false;
            ch.flags |= TamoHalGpdmaFlagUserSettingError;
            hostkernel::irq_trigger(channel_line(channel));
        }
        return;
    }
    ch.enabled = true;
    start_stream_if_ready();
}

bool tamo_hal_gpdma_is_enabled(uint8_t channel) {
    return channel_at(channel).enabled;
}

void tamo_hal_gpdma_request_suspend(uint8_t channel) {
    Channel& ch = channel_at(channel);
    hostkernel::HostCodeScope host_memory;
    end_stream(ch, channel);
    stop_peripheral(ch, channel);
    if (ch.enabled) ch.flags |= TamoHalGpdmaFlagSuspended;
}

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

// ---- other peripherals' models
// -------------------------------------------------------------------

namespace hostgpdma {

void attach_peripheral(TamoHalGpdmaRequest request, const Peripheral* peripheral) {
    tamo_check(request != TamoHalGpdmaRequestSai1A);
    peripherals.at(request) = peripheral;
}

void wake_at(unsigned channel, uint64_t time_us) {
    Channel& ch = channels.at(channel);
    ch.peripheral_due_us = time_us;
    ch.peripheral_wake = true;
    hostkernel::irq_raise_at(channel_line(channel), time_us);
}

void set_flags(unsigned channel, uint32_t flags) {
    Channel& ch = channels.at(channel);
    ch.flags |= flags;
    // An enabled flag raises the line; its handler runs once the model's work is done.
    if (ch.flags & ch.interrupts) hostkernel::irq_raise(channel_line(channel));
}

void finish_block(unsigned channel) {
    Channel& ch = channels.at(channel);
    ch.peripheral = nullptr;
    ch.peripheral_wake = false;
    ch.enabled = false;
    set_flags(channel, TamoHalGpdmaFlagTransferComplete | TamoHalGpdmaFlagIdle);
}

uint32_t interrupts(unsigned channel) {
    return channels.at(channel).interrupts;
}

}  // namespace hostgpdma
