// UCPD1: the USB Type-C port's CC lines and its USB Power Delivery physical layer, with the two
// GPDMA transfers that move message bytes in and out. The sink in the power service drives it.
//
// Thread context: configuration calls from the owner thread; the status, clear, receive-DMA and
// transmit calls also from the UCPD interrupt (the handler installed here). Misuse (a null
// pointer, a transfer longer than the buffer) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_gpio.h"

// CC1 and CC2 (analog).
extern const GpioPin gpio_usb_cc1;  // PA15
extern const GpioPin gpio_usb_cc2;  // PB15

// The voltage state of a CC line as a sink sees it (the source's current advertisement).
typedef enum : uint8_t {
    TamoHalUcpdCcOpen = 0,
    TamoHalUcpdCcDefault = 1,  // default USB current
    TamoHalUcpdCc1A5 = 2,
    TamoHalUcpdCc3A0 = 3,
} TamoHalUcpdCcState;

typedef enum : uint8_t {
    TamoHalUcpdOrderedSetSop = 0,
    TamoHalUcpdOrderedSetSopPrime = 1,
    TamoHalUcpdOrderedSetSopDoublePrime = 2,
    TamoHalUcpdOrderedSetHardReset = 3,
    TamoHalUcpdOrderedSetCableReset = 4,
} TamoHalUcpdOrderedSet;

// Status and interrupt flags (the peripheral's status register bits).
typedef enum : uint32_t {
    TamoHalUcpdFlagTxMessageDiscarded = 1u << 1,
    TamoHalUcpdFlagTxMessageSent = 1u << 2,
    TamoHalUcpdFlagHardResetSent = 1u << 5,
    TamoHalUcpdFlagRxOrderedSet = 1u << 9,
    TamoHalUcpdFlagRxHardReset = 1u << 10,
    TamoHalUcpdFlagRxOverrun = 1u << 11,
    TamoHalUcpdFlagRxMessageEnd = 1u << 12,
    TamoHalUcpdFlagRxError = 1u << 13,  // status only: the message that ended had an error
    TamoHalUcpdFlagTypeCEventCc1 = 1u << 14,
    TamoHalUcpdFlagTypeCEventCc2 = 1u << 15,
} TamoHalUcpdFlag;

// Kernel clock divider, transition window, inter-frame gap and half-bit clock divider.
typedef struct {
    uint8_t psc_div;
    uint8_t transwin;
    uint8_t ifrgap;
    uint8_t hbitclkdiv;
} TamoHalUcpdTiming;

// UCPD1 and CRC bus clocks, and the timing (only while disabled); fast-role-swap reception off.
void tamo_hal_ucpd_init(const TamoHalUcpdTiming* timing);
// Turns off the dead-battery pull-downs of the power controller.
void tamo_hal_ucpd_disable_dead_battery();
void tamo_hal_ucpd_enable(bool enable);
// Which CC lines are monitored; the port presents the sink's pull-downs on them.
void tamo_hal_ucpd_set_cc_enable(bool cc1, bool cc2);
void tamo_hal_ucpd_set_sink_mode();
// The line the PHY talks on (1 or 2).
void tamo_hal_ucpd_select_phy_line(uint8_t line);
// Ordered sets the receiver accepts: a mask of 1u << TamoHalUcpdOrderedSet.
void tamo_hal_ucpd_set_rx_ordered_sets(uint32_t mask);
void tamo_hal_ucpd_rx_enable(bool enable);
// DMA requests of the transmit and receive data registers.
void tamo_hal_ucpd_dma_requests(bool tx, bool rx);

// Interrupt sources (flags as above) and the interrupt handler, installed at the highest priority.
void tamo_hal_ucpd_set_interrupt_mask(uint32_t mask);
uint32_t tamo_hal_ucpd_get_interrupt_mask();
typedef void (*TamoHalUcpdIrqHandler)(void* context);
void tamo_hal_ucpd_set_irq_handler(TamoHalUcpdIrqHandler handler, void* context);

uint32_t tamo_hal_ucpd_status();
void tamo_hal_ucpd_clear(uint32_t flags);
void tamo_hal_ucpd_cc_states(TamoHalUcpdCcState* cc1, TamoHalUcpdCcState* cc2);
// The ordered set of the message being received.
TamoHalUcpdOrderedSet tamo_hal_ucpd_rx_ordered_set();

// Receive DMA: the next message's bytes land in `buffer` (at most `size`); stop returns how many
// bytes arrived.
void tamo_hal_ucpd_rx_dma_start(uint8_t* buffer, size_t size);
size_t tamo_hal_ucpd_rx_dma_stop();
// Transmit DMA pointed at `data`, ordered set and payload size set, and the message started; the
// bytes are read while it goes out (until Message sent or Message discarded).
void tamo_hal_ucpd_transmit(TamoHalUcpdOrderedSet ordered_set, const uint8_t* data, size_t size);
void tamo_hal_ucpd_transmit_hard_reset();
