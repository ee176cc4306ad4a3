// Board interface of the sound path: serial audio interface SAI1 (block A), fed by a
// general-purpose DMA channel (hal/tamo_hal_gpdma.h), and the amplifier's control pin. Each target
// implements it: the board with the chip's registers, the host build with models of the same parts
// (targets/host/audio/). The SAI driver (lib/drivers/sai) and the NS4168 driver are its only
// callers.
//
// Thread context: configuration calls run on one thread at a time (board start-up, then the audio
// service); calls marked ISR may also run in the DMA channel's interrupt. Misuse (a channel out of
// range or not allocated, configuring a running block or channel) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_gpdma.h"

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

// ---- the amplifier's control pin (PC7) ------------------------------------------------------

// Configures the pin as a push-pull output driving low.
void tamo_hal_audio_amplifier_pin_init();
void tamo_hal_audio_amplifier_pin_write(bool high);
