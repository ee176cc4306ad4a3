// Serial ports of the board: six USART/UART ports, each used by one owner at a time.
//
// A port handle comes from the serial port control (one handle per port, handed to one owner); the
// owner initialises the port at a baud rate (8 data bits, no parity, 1 stop bit, FIFOs on), then
// moves bytes either by blocking transmission and single-byte polling, or by DMA transfers of
// whole buffers whose completion callbacks run in interrupt context.
//
// Thread context: every call is for the port's owner on a thread, except where noted. Misuse (a
// null handle, an unknown port, a call on a port that is not initialised, a second DMA transfer in
// the same direction while one runs, an unsupported baud rate) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    TamoHalSerialIdUsart1 = 0,
    TamoHalSerialIdUsart2 = 1,
    TamoHalSerialIdUsart3 = 2,
    TamoHalSerialIdUart4 = 3,
    TamoHalSerialIdUart5 = 4,
    TamoHalSerialIdUsart6 = 5,
    TamoHalSerialIdMax = 6,  // no port
} TamoHalSerialId;

typedef struct {
    TamoHalSerialId id;
    bool in_use;
} TamoHalSerialHandle;

typedef enum : uint8_t {
    TamoHalSerialHwFlowControlNone = 0,
    TamoHalSerialHwFlowControlRtsCts = 1,
} TamoHalSerialHwFlowControl;

// Completion of a DMA transfer; interrupt context.
typedef void (*TamoHalSerialDmaCallback)(TamoHalSerialHandle* handle, void* context);

// ---- configuration ----------------------------------------------------------------------------

// True when the port can run at `baud_rate` (from the port's clock; any context).
bool tamo_hal_serial_is_baud_rate_supported(TamoHalSerialId id, uint32_t baud_rate);
// Initialises the port at `baud_rate`, without flow control; crashes for an unsupported rate.
void tamo_hal_serial_init(TamoHalSerialHandle* handle, uint32_t baud_rate);
// Stops every transfer, forgets the callbacks and shuts the port down.
void tamo_hal_serial_deinit(TamoHalSerialHandle* handle);
void tamo_hal_serial_set_hw_flow_control(TamoHalSerialHandle* handle,
                                         TamoHalSerialHwFlowControl flow_control);

// ---- blocking transfers and polling -----------------------------------------------------------

// Puts `size` bytes into the transmitter, blocking until the last one is taken or `timeout`
// ticks pass (TamoWaitForever: no limit; with flow control a peer that holds CTS keeps the caller
// waiting). Returns false on timeout; the bytes not taken are dropped. Any thread, also before
// the scheduler runs.
bool tamo_hal_serial_tx(TamoHalSerialHandle* handle, const uint8_t* data, size_t size,
                        uint32_t timeout);
// Waits until the last byte has left the transmit shift register; false after `timeout` ticks.
bool tamo_hal_serial_tx_wait_complete(TamoHalSerialHandle* handle, uint32_t timeout);
// Takes one received byte from the receive FIFO without waiting; false when none is there.
// Only while no DMA reception runs.
bool tamo_hal_serial_rx_byte(TamoHalSerialHandle* handle, uint8_t* byte);
// Discards what the transmit and receive FIFOs hold and returns once both are empty.
void tamo_hal_serial_flush(TamoHalSerialHandle* handle);

// ---- DMA transfers ----------------------------------------------------------------------------

// Callbacks run in interrupt context when a transfer has moved all its bytes. Set them while no
// transfer runs; null removes.
void tamo_hal_serial_set_dma_tx_callback(TamoHalSerialHandle* handle,
                                         TamoHalSerialDmaCallback callback, void* context);
void tamo_hal_serial_set_dma_rx_callback(TamoHalSerialHandle* handle,
                                         TamoHalSerialDmaCallback callback, void* context);
// Sends `size` bytes from `data`, which must stay untouched until the transmit callback. Returns
// at once. Any thread or interrupt.
void tamo_hal_serial_dma_tx(TamoHalSerialHandle* handle, const uint8_t* data, size_t size);
// Receives exactly `size` bytes into `buffer`; the receive callback follows the last one. With
// flow control the peer is held back while no reception runs and the receive FIFO is full.
// Any thread or interrupt.
void tamo_hal_serial_dma_rx_start(TamoHalSerialHandle* handle, uint8_t* buffer, size_t size);
// Stops a running reception (no callback follows; bytes it already moved stay in the buffer).
// Nothing happens when none runs. Any thread or interrupt.
void tamo_hal_serial_dma_rx_stop(TamoHalSerialHandle* handle);

// ---- serial port control ----------------------------------------------------------------------
//
// One service thread, "SerialControlDriver" (highest thread priority), makes every change of port
// ownership and of the log's attachment, so a port never leaves the log while a thread is writing
// a log line to it. Every call but init posts its request to that thread and blocks until it is
// done; threads only.

// Creates the control at board start-up: every port free, the log on no port. Once only (fatal
// check).
void tamo_hal_serial_control_init();
// Stops the control thread after the requests already queued and removes the control (the log
// leaves its port). For a board that shuts down; ports handed out must have been released.
void tamo_hal_serial_control_deinit();
// Hands out the port's handle, or null when it already has an owner. When the port carries the
// log, the log leaves it first.
TamoHalSerialHandle* tamo_hal_serial_control_acquire(TamoHalSerialId id);
// Gives the port back, shut down; the handle must be given and owned (fatal checks). When it is the
// log's configured port, the log returns to it at the configured rate.
void tamo_hal_serial_control_release(TamoHalSerialHandle* handle);
// True while the port has an owner.
bool tamo_hal_serial_control_is_busy(TamoHalSerialId id);
// Routes the log to port `id` at `baud_rate` whenever nobody owns that port; TamoHalSerialIdMax
// turns the serial log off. The rate must be 9600..4000000 and one the port supports (fatal
// checks). Before the control exists the call does nothing.
void tamo_hal_serial_control_set_logging_config(TamoHalSerialId id, uint32_t baud_rate);
