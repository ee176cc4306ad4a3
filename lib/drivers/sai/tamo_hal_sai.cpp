/*
 * Plays audio by chaining a GPDMA channel to SAI1 block A. Init sets up clock, pins, amplifier,
 * block and channel once, and set_buffer and set_callback fill the shared driver state. Start
 * powers the amplifier, then enables the channel and the block; stop undoes this in reverse. The
 * channel's linked list reloads the buffer address at every block end, so playback loops until
 * stopped. The interrupt reports each half as it is sent and crashes on any DMA error flag.
 */
#include "tamo_hal_sai.h"

#include "hal/tamo_hal_audio.h"
#include "ns4168.h"
#include "tamo.h"

namespace {

constexpr const char* TAG = "TamoHalSAI";
constexpr uint32_t kTargetFrameRateHz = 44100;
// The master clock runs at 256 times the frame rate (no oversampling).
constexpr uint32_t kMasterClockPerFrame = 256;
constexpr uint32_t kMaxMasterDivider = 63;
// Enable, disable and suspend are confirmed within (system core clock / 7000) x 4 reads.
constexpr uint32_t kSystemCoreClockHz = 160000000;
// 160000000 / 7000 is 22857 after integer division, and times 4 gives 91428 polls before a wait
// counts as failed.
constexpr uint32_t kConfirmReads = kSystemCoreClockHz / 7000 * 4;

constexpr uint32_t kDmaInterrupts =
    TamoHalGpdmaFlagTransferComplete | TamoHalGpdmaFlagHalfTransfer |
    TamoHalGpdmaFlagTriggerOverrun | TamoHalGpdmaFlagUserSettingError |
    TamoHalGpdmaFlagUpdateLinkError | TamoHalGpdmaFlagDataTransferError;

struct TamoHalSai {
    TamoHalSaiCallback callback;
    void* callback_context;
    uint8_t dma_channel;
    // The buffer, and the DMA channel's one-entry linked list: at the end of every block the
    // channel reloads its source address from dma_data_ptr.
    const void* dma_data_ptr;
    uint32_t dma_data_size;
    Ns4168* ns4168;
};

TamoHalSai tamo_hal_sai;

template <typename Condition>
bool poll(Condition condition) {
    // Counts reads, not time, so the wait's length follows the core clock.
    for (uint32_t read = 0; read < kConfirmReads; ++read) {
        if (condition()) return true;
    }
    return false;
}

bool block_enable() {
    tamo_hal_sai1a_set_enable(true);
    return poll([] { return tamo_hal_sai1a_is_enabled(); });
}

bool block_disable() {
    tamo_hal_sai1a_set_enable(false);
    return poll([] { return !tamo_hal_sai1a_is_enabled(); });
}

void dma_start() {
    tamo_check(tamo_hal_sai.dma_data_ptr && tamo_hal_sai.dma_data_size);
    tamo_check(!tamo_hal_gpdma_is_enabled(tamo_hal_sai.dma_channel));
    const TamoHalGpdmaTransfer transfer{
        .source = tamo_hal_sai.dma_data_ptr,
        .source_increment = true,
        .source_width_bytes = 2,
        .source_burst = 8,
        .request = TamoHalGpdmaRequestSai1A,
        .destination_width_bytes = 2,
        .destination_burst = 1,
        .priority = TamoHalGpdmaPriorityHigh,
        .block_bytes = tamo_hal_sai.dma_data_size,
        .reload_source = &tamo_hal_sai.dma_data_ptr,
        .block_request = false,
        .trigger_mode = TamoHalGpdmaTriggerNone,
        .trigger_input = 0,
    };
    tamo_hal_gpdma_configure(tamo_hal_sai.dma_channel, &transfer);
    tamo_hal_gpdma_enable(tamo_hal_sai.dma_channel);
}

bool dma_stop() {
    const uint8_t channel = tamo_hal_sai.dma_channel;
    // A channel that is not running counts as stopped, so stop works when nothing plays; a running
    // channel is suspended first and reset only once suspension is confirmed.
    if (!tamo_hal_gpdma_is_enabled(channel)) return true;
    tamo_hal_gpdma_request_suspend(channel);
    if (!poll(
            [channel] { return tamo_hal_gpdma_get_flags(channel) & TamoHalGpdmaFlagSuspended; })) {
        return false;
    }
    tamo_hal_gpdma_reset(channel);
    return true;
}

// A flag that is set is cleared, then reported.
bool take_flag(uint8_t channel, uint32_t flags, TamoHalGpdmaFlag flag) {
    if (!(flags & flag)) return false;
    tamo_hal_gpdma_clear_flags(channel, flag);
    return true;
}

void dma_isr(void*) {
    const uint8_t channel = tamo_hal_sai.dma_channel;
    const uint32_t flags = tamo_hal_gpdma_get_flags(channel);
    // Transfer complete is checked before half transfer, so when both are pending in one read the
    // callback hears of the second half first.
    if (take_flag(channel, flags, TamoHalGpdmaFlagTransferComplete) && tamo_hal_sai.callback) {
        tamo_hal_sai.callback(TamoHalSaiEventTransferComplete, tamo_hal_sai.callback_context);
    }
    if (take_flag(channel, flags, TamoHalGpdmaFlagHalfTransfer) && tamo_hal_sai.callback) {
        tamo_hal_sai.callback(TamoHalSaiEventHalfTransfer, tamo_hal_sai.callback_context);
    }
    if (take_flag(channel, flags, TamoHalGpdmaFlagTriggerOverrun)) {
        tamo_crash("SAI DMA trigger overrun");
    }
    if (take_flag(channel, flags, TamoHalGpdmaFlagUserSettingError)) {
        tamo_crash("SAI DMA user setting error Hi");
    }
    if (take_flag(channel, flags, TamoHalGpdmaFlagUpdateLinkError)) {
        tamo_crash("SAI DMA user setting error Lo");
    }
    if (take_flag(channel, flags, TamoHalGpdmaFlagDataTransferError)) {
        tamo_crash("SAI DMA data transfer error");
    }
}

constexpr Ns4168Pin kAmplifierPin{tamo_hal_audio_amplifier_pin_init,
                                  tamo_hal_audio_amplifier_pin_write};

}  // namespace

uint32_t tamo_hal_sai_master_divider(uint32_t kernel_clock_hz) {
    // The first decimal of q = f / (256 x 44100) is 9 when 10 f lands in the last tenth.
    const uint64_t denominator = uint64_t{kMasterClockPerFrame} * kTargetFrameRateHz;
    // With a 160 MHz kernel clock, 10 f / 11289600 gives 141, so the divider is 14 (about 44643
    // Hz); if the tenths come out as 19, the divider is 2, not 1.
    const uint64_t tenths = uint64_t{kernel_clock_hz} * 10 / denominator;
    const uint32_t divider = static_cast<uint32_t>(tenths / 10) + (tenths % 10 == 9 ? 1 : 0);
    tamo_check(divider <= kMaxMasterDivider);
    return divider;
}

bool tamo_hal_sai_init() {
    const uint32_t kernel_clock_hz = tamo_hal_sai1_clock_and_pins_init();
    tamo_hal_sai.ns4168 = ns4168_alloc(&kAmplifierPin);
    ns4168_init(tamo_hal_sai.ns4168);

    // The block is confirmed off before the global configuration and the block are rewritten; if
    // not, init stops here with the amplifier already set up and shut down.
    if (!block_disable()) {
        TAMO_LOG_E(TAG, "tamo_hal_sai_disable failed");
        return false;
    }

    tamo_hal_sai1_clear_global_config();
    const uint32_t divider = tamo_hal_sai_master_divider(kernel_clock_hz);
    const double frame_rate = static_cast<double>(kernel_clock_hz) /
                              (static_cast<double>(kMasterClockPerFrame) * divider);
    TAMO_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(divider),
               static_cast<unsigned long>(frame_rate));
    TAMO_LOG_I(TAG, "error: %.2f%%",
               (frame_rate - kTargetFrameRateHz) * 100.0 / kTargetFrameRateHz);

    const TamoHalSaiBlockConfig block{
        .mode = TamoHalSaiModeMasterTransmitter,
        .protocol = TamoHalSaiProtocolFree,
        .data_size_bits = 16,
        .lsb_first = false,
        .strobe_falling_edge = true,
        .mono = true,
        .master_divider_bypass = false,
        .master_divider = static_cast<uint8_t>(divider),
        .oversampling = false,
        .fifo_threshold = 0,
        .companding = 0,
        .frame_length = 32,
        .frame_sync_active_length = 16,
        .frame_sync_channel_side = true,
        .frame_sync_active_high = false,
        .frame_sync_before_first_bit = true,
        .first_bit_offset = 0,
        .slot_size_bits = 16,
        .slot_count = 2,
        .slots_enabled = 0xFFFF,
        .pdm = false,
    };
    tamo_hal_sai1a_configure(&block);

    uint8_t channel = 0;
    // Crashes when no GPDMA channel is free; the ISR reads the channel from driver state, so it is
    // stored before the interrupt is installed.
    tamo_check(tamo_hal_dma_allocate_gpdma_channel(&channel));
    tamo_hal_sai.dma_channel = channel;
    tamo_hal_gpdma_enable_interrupts(channel, kDmaInterrupts);
    tamo_hal_gpdma_set_isr(channel, dma_isr, nullptr);

    tamo_hal_sai1a_set_dma_requests(true);
    TAMO_LOG_I(TAG, "tamo_hal_sai_init done");
    return true;
}

void tamo_hal_sai_set_buffer(int16_t* buffer, size_t depth) {
    tamo_check(buffer && depth);
    tamo_hal_sai.dma_data_ptr = buffer;
    // The DMA counts bytes: 1024 samples become 2048 bytes, and the half-transfer event comes
    // after the first 1024 bytes.
    tamo_hal_sai.dma_data_size = static_cast<uint32_t>(depth * sizeof(int16_t));
}

void tamo_hal_sai_set_callback(TamoHalSaiCallback callback, void* context) {
    tamo_hal_sai.callback = callback;
    tamo_hal_sai.callback_context = context;
}

void tamo_hal_sai_start() {
    // The amplifier's ~10 ms power-up sleeps before the critical section begins; the DMA is
    // enabled before the block, so the block's first requests find the channel running.
    ns4168_power_on(tamo_hal_sai.ns4168, Ns4168Hpf_65Hz);
    tamo::CriticalSection critical;
    dma_start();
    tamo_check(block_enable());
}

void tamo_hal_sai_stop() {
    {
        tamo::CriticalSection critical;
        // The block is stopped before the DMA, both inside one critical section; the amplifier
        // goes down only after, outside it.
        tamo_check(block_disable());
        tamo_check(dma_stop());
    }
    ns4168_power_off(tamo_hal_sai.ns4168);
}
