// Board interface of the sound path: serial audio interface SAI1 (block A), the general-purpose
// DMA channels that feed it, and the amplifier's control pin. Each target implements it: the board
// with the chip's registers, the host build with models of the same parts (targets/host/audio/).
// The SAI driver (lib/drivers/sai) and the NS4168 driver are its only callers.
//
// Thread context: configuration calls run on one thread at a time (board start-up, then the audio
// service); calls marked ISR may also run in the DMA channel's interrupt. Misuse (a channel out of
// range or not allocated, configuring a running block or channel) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- SAI1 -------------------------------------------------------------------------------------

// Selects PLL1 P as SAI1's kernel clock, switches SAI1's bus clock on and configures the block A
// pins (data PA10, bit clock PA8, frame sync PA9: alternate function 13, push-pull, no pull, low
// speed). Returns the kernel clock in Hz.
uint32_t tamo_hal_sai1_clock_and_pins_init();
// Clears the global configuration register (no synchronisation with another SAI).
void tamo_hal_sai1_clear_global_config();

typedef enum : uint8_t {
    TamoHalSaiModeMasterTransmitter = 0,
    TamoHalSaiModeMasterReceiver = 1,
    TamoHalSaiModeSlaveTransmitter = 2,
    TamoHalSaiModeSlaveReceiver = 3,
} TamoHalSaiMode;

typedef enum : uint8_t {
    TamoHalSaiProtocolFree = 0,
    TamoHalSaiProtocolSpdif = 1,
    TamoHalSaiProtocolAc97 = 2,
} TamoHalSaiProtocol;

// One block's configuration, field by field as its registers hold it.
typedef struct {
    // Configuration 1.
    TamoHalSaiMode mode;
    TamoHalSaiProtocol protocol;
    uint8_t data_size_bits;      // 8, 10, 16, 20, 24 or 32
    bool lsb_first;              // false: MSB first
    bool strobe_falling_edge;    // outputs change on the falling edge of the bit clock
    bool mono;                   // the slot-0 sample is sent again in slot 1
    bool master_divider_bypass;  // true: no master-clock divider at all
    uint8_t master_divider;      // MCKDIV, 0..63 (0 divides by 1)
    bool oversampling;           // master clock 512 x frame rate instead of 256 x
    // Configuration 2.
    uint8_t fifo_threshold;  // 0: FIFO empty
    uint8_t companding;      // 0: none
    // Frame.
    uint16_t frame_length;             // bit clocks per frame, 8..256
    uint8_t frame_sync_active_length;  // bit clocks
    bool frame_sync_channel_side;      // the frame sync also marks the channel side
    bool frame_sync_active_high;       // false: active low
    bool frame_sync_before_first_bit;  // asserted one bit before the first bit of slot 0
    // Slots.
    uint8_t first_bit_offset;
    uint8_t slot_size_bits;  // 0: the data size; otherwise 16 or 32
    uint8_t slot_count;      // 1..16
    uint16_t slots_enabled;  // one bit per slot
    bool pdm;
} TamoHalSaiBlockConfig;

// Block A must be disabled.
void tamo_hal_sai1a_configure(const TamoHalSaiBlockConfig* config);
// Sets or clears block A's enable bit. The block reports the change through
// tamo_hal_sai1a_is_enabled; drivers poll it with a bound.
void tamo_hal_sai1a_set_enable(bool enable);
bool tamo_hal_sai1a_is_enabled();
// Lets block A request its samples from the DMA.
void tamo_hal_sai1a_set_dma_requests(bool enable);

// ---- general-purpose DMA --------------------------------------------------------------------

// Status flags of a channel; the interrupt enables use the same bits.
typedef enum : uint32_t {
    TamoHalGpdmaFlagIdle = 1u << 0,
    TamoHalGpdmaFlagTransferComplete = 1u << 8,
    TamoHalGpdmaFlagHalfTransfer = 1u << 9,
    TamoHalGpdmaFlagDataTransferError = 1u << 10,
    TamoHalGpdmaFlagUpdateLinkError = 1u << 11,
    TamoHalGpdmaFlagUserSettingError = 1u << 12,
    TamoHalGpdmaFlagSuspended = 1u << 13,
    TamoHalGpdmaFlagTriggerOverrun = 1u << 14,
} TamoHalGpdmaFlag;

// The peripheral request that paces a channel; its data register is the destination.
typedef enum : uint8_t {
    TamoHalGpdmaRequestSai1A = 0,
} TamoHalGpdmaRequest;

typedef enum : uint8_t {
    TamoHalGpdmaPriorityLowWeightLow = 0,
    TamoHalGpdmaPriorityLowWeightMid = 1,
    TamoHalGpdmaPriorityLowWeightHigh = 2,
    TamoHalGpdmaPriorityHigh = 3,
} TamoHalGpdmaPriority;

// A memory-to-peripheral transfer.
typedef struct {
    const void* source;
    bool source_increment;
    uint8_t source_width_bytes;  // 1, 2 or 4
    uint8_t source_burst;        // beats
    TamoHalGpdmaRequest request;
    uint8_t destination_width_bytes;
    uint8_t destination_burst;
    TamoHalGpdmaPriority priority;
    uint32_t block_bytes;  // 1..65535
    // The channel's one-entry linked list: at the end of every block the source address is
    // reloaded from this word and the next block starts, forever. Null: one block only.
    const void* const* reload_source;
} TamoHalGpdmaTransfer;

typedef void (*TamoHalGpdmaIsr)(void* context);

// Inside a critical section, takes the highest free channel from 11 down to 0, resets it and
// returns true; false when all twelve are taken. Any thread.
bool tamo_hal_dma_allocate_gpdma_channel(uint8_t* channel);
// Resets the channel, removes its handler and frees it.
void tamo_hal_dma_free_gpdma_channel(uint8_t channel);
// Installs (null: removes) the handler of the channel's interrupt.
void tamo_hal_gpdma_set_isr(uint8_t channel, TamoHalGpdmaIsr isr, void* context);
// Which flags raise the channel's interrupt.
void tamo_hal_gpdma_enable_interrupts(uint8_t channel, uint32_t flags);
// Programs a transfer; the channel must not be enabled.
void tamo_hal_gpdma_configure(uint8_t channel, const TamoHalGpdmaTransfer* transfer);
void tamo_hal_gpdma_enable(uint8_t channel);
bool tamo_hal_gpdma_is_enabled(uint8_t channel);  // ISR
// Asks the channel to suspend; it sets TamoHalGpdmaFlagSuspended once it has.
void tamo_hal_gpdma_request_suspend(uint8_t channel);
// Disables the channel and clears its state (a suspended channel only).
void tamo_hal_gpdma_reset(uint8_t channel);
uint32_t tamo_hal_gpdma_get_flags(uint8_t channel);                // ISR
void tamo_hal_gpdma_clear_flags(uint8_t channel, uint32_t flags);  // ISR

// ---- the amplifier's control pin (PC7) ------------------------------------------------------

// Configures the pin as a push-pull output driving low.
void tamo_hal_audio_amplifier_pin_init();
void tamo_hal_audio_amplifier_pin_write(bool high);
