// SAI1 block A and the DMA channels that feed it. While the block is enabled with DMA requests and
// a channel serving its request is enabled, the pair streams: the channel fetches each half of its
// block when that half starts to play (so a half must be written before it plays, as on the
// device), the block sends one frame per sample (mono) at its frame rate, and at the end of each
// half the channel sets its half-transfer or transfer-complete flag and raises its interrupt, in
// simulated time. At the end of a block the linked list reloads the source address.
#include <array>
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
constexpr uint64_t kPsPerUs = 1000000;
constexpr uint32_t kSai1KernelClockHz = 160000000;  // PLL1 P

// A channel serving the block's request.
struct Stream {
    bool channel_enabled = false;
    TamoHalGpdmaTransfer transfer{};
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

std::array<Stream, kChannelCount> streams;
Sai sai;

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

size_t half_bytes(const Stream& s) {
    return s.transfer.block_bytes / 2;
}

// Fetches the half that starts playing at `start_ps` and schedules its end.
void fetch_half(Stream& s, unsigned channel, uint64_t start_ps) {
    const size_t bytes = s.half == 0 ? half_bytes(s) : s.transfer.block_bytes - half_bytes(s);
    const uint8_t* from = s.block + (s.half == 0 ? 0 : half_bytes(s));
    s.fetched.resize(bytes / sizeof(int16_t));
    std::memcpy(s.fetched.data(), from, s.fetched.size() * sizeof(int16_t));
    s.half_start_ps = start_ps;
    s.half_end_ps = start_ps + s.fetched.size() * sai.frame_period_ps;
    hostgpdma::wake_at(channel, (s.half_end_ps + kPsPerUs - 1) / kPsPerUs);
}

void start_stream_if_ready() {
    if (!sai.enabled || !sai.dma_requests || !sai.configured) return;
    for (unsigned index = 0; index < kChannelCount; ++index) {
        Stream& s = streams[index];
        if (!s.channel_enabled || s.streaming) continue;
        s.streaming = true;
        s.block = static_cast<const uint8_t*>(s.transfer.source);
        s.half = 0;
        fetch_half(s, index, now_ps());
    }
}

// The frames of the playing half sent up to now reach the amplifier; the stream ends.
void end_stream(Stream& s, unsigned index) {
    if (!s.streaming) return;
    const uint64_t now = now_ps();
    size_t frames = s.fetched.size();
    if (now < s.half_end_ps)
        frames = static_cast<size_t>((now - s.half_start_ps) / sai.frame_period_ps);
    detail::amplifier_receive(s.fetched.data(), frames, s.half_start_ps, sai.frame_period_ps,
                              amplifier_reads(sai.config));
    s.streaming = false;
    hostgpdma::cancel_wake(index);
}

void end_streams() {
    for (unsigned index = 0; index < kChannelCount; ++index)
        end_stream(streams[index], index);
}

// The end of a half: its frames have been sent; flag it, and go on with the next half.
void finish_half(Stream& s, unsigned index) {
    detail::amplifier_receive(s.fetched.data(), s.fetched.size(), s.half_start_ps,
                              sai.frame_period_ps, amplifier_reads(sai.config));
    const uint64_t next_start = s.half_end_ps;
    if (s.half == 0) {
        hostgpdma::set_flags(index, TamoHalGpdmaFlagHalfTransfer);
        s.half = 1;
        fetch_half(s, index, next_start);
        return;
    }
    if (!s.transfer.reload_source) {
        s = Stream{};
        hostgpdma::finish_block(index);
        return;
    }
    hostgpdma::set_flags(index, TamoHalGpdmaFlagTransferComplete);
    s.block = static_cast<const uint8_t*>(*s.transfer.reload_source);
    s.half = 0;
    fetch_half(s, index, next_start);
}

// The SAI's data register takes half-words from a 16-bit slot configuration.
bool dma_start(unsigned channel, const TamoHalGpdmaTransfer& t) {
    if (t.source_width_bytes != 2 || t.destination_width_bytes != 2) return false;
    Stream& s = streams.at(channel);
    s = Stream{};
    s.channel_enabled = true;
    s.transfer = t;
    start_stream_if_ready();
    return true;
}

void dma_stop(unsigned channel) {
    Stream& s = streams.at(channel);
    end_stream(s, channel);
    s = Stream{};
}

void dma_due(unsigned channel) {
    Stream& s = streams.at(channel);
    if (s.streaming && now_ps() + kPsPerUs > s.half_end_ps) finish_half(s, channel);
}

constexpr hostgpdma::Peripheral kSaiDma{dma_start, dma_stop, dma_due, nullptr};

}  // namespace

namespace detail {

void sai_reset() {
    streams = {};
    sai = Sai{};
    hostgpdma::attach_peripheral(TamoHalGpdmaRequestSai1A, &kSaiDma);
}

}  // namespace detail

void raise_dma_fault(uint32_t flag) {
    hostgpdma::raise_fault(TamoHalGpdmaRequestSai1A, flag);
}

}  // namespace hostaudio

using namespace hostaudio;

uint32_t tamo_hal_sai1_clock_and_pins_init() {
    hostgpdma::attach_peripheral(TamoHalGpdmaRequestSai1A, &kSaiDma);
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
