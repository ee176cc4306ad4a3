// Board interface of the general-purpose DMA controller (GPDMA1): twelve allocatable channels that
// move memory to a peripheral's data register, paced by the peripheral's request. Users: the SAI
// driver (sound), the LED driver (octal SPI) and the LED scan engine (SPI2, triggered by the scan
// timer). Each target implements it: the board with the controller's registers, the host build
// with a model that hands each transfer to the model of the peripheral it feeds.
//
// Thread context: configuration calls run on the channel owner's thread; calls marked ISR may also
// run in the channel's interrupt. Misuse (a channel out of range or not allocated, configuring an
// enabled channel, a request no peripheral serves) crashes.
#pragma once

#include <cstdint>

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
    TamoHalGpdmaRequestOctospi1 = 1,
    TamoHalGpdmaRequestSpi2Tx = 2,
} TamoHalGpdmaRequest;

typedef enum : uint8_t {
    TamoHalGpdmaPriorityLowWeightLow = 0,
    TamoHalGpdmaPriorityLowWeightMid = 1,
    TamoHalGpdmaPriorityLowWeightHigh = 2,
    TamoHalGpdmaPriorityHigh = 3,
} TamoHalGpdmaPriority;

// What a trigger input starts, when the channel uses one.
typedef enum : uint8_t {
    TamoHalGpdmaTriggerNone = 0,
    // Each rising edge of the trigger input lets one burst go (once the peripheral requests it).
    TamoHalGpdmaTriggerBurstOnRisingEdge = 1,
} TamoHalGpdmaTriggerMode;

// Trigger inputs used on this board.
inline constexpr uint8_t kTamoHalGpdmaTriggerScanTimer = 46;  // the scan timer's (TIM5) update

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
    // The request asks for the whole block at once rather than one burst at a time.
    bool block_request;
    TamoHalGpdmaTriggerMode trigger_mode;
    uint8_t trigger_input;  // with a trigger mode: one of the kTamoHalGpdmaTrigger inputs
} TamoHalGpdmaTransfer;

typedef void (*TamoHalGpdmaIsr)(void* context);

// Inside a critical section, takes the highest free channel from 11 down to 0, resets it and
// returns true; false when all twelve are taken. Any thread.
bool tamo_hal_dma_allocate_gpdma_channel(uint8_t* channel);
// Resets the channel, removes its handler and frees it.
void tamo_hal_dma_free_gpdma_channel(uint8_t channel);
// Installs (null: removes) the handler of the channel's interrupt.
void tamo_hal_gpdma_set_isr(uint8_t channel, TamoHalGpdmaIsr isr, void* context);
// Which flags raise the channel's interrupt. ISR.
void tamo_hal_gpdma_enable_interrupts(uint8_t channel, uint32_t flags);
// Programs a transfer; the channel must not be enabled.
void tamo_hal_gpdma_configure(uint8_t channel, const TamoHalGpdmaTransfer* transfer);
void tamo_hal_gpdma_enable(uint8_t channel);      // ISR
bool tamo_hal_gpdma_is_enabled(uint8_t channel);  // ISR
// Asks the channel to suspend; it sets TamoHalGpdmaFlagSuspended once it has.
void tamo_hal_gpdma_request_suspend(uint8_t channel);
// Disables the channel and clears its state (a suspended or idle channel only).
void tamo_hal_gpdma_reset(uint8_t channel);
uint32_t tamo_hal_gpdma_get_flags(uint8_t channel);                // ISR
void tamo_hal_gpdma_clear_flags(uint8_t channel, uint32_t flags);  // ISR
