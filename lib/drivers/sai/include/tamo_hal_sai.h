// The SAI driver: plays a circular buffer of 16-bit mono samples through SAI1 block A at about
// 44.1 kHz, fed by a GPDMA channel whose linked list restarts the buffer at every end, and
// switches the NS4168 amplifier on before playing and off after. The driver reports each half
// of the buffer as it has been sent, so that its owner refills that half while the other plays.
//
// Thread context: init on the Init thread at board start-up; the other calls on one thread at a
// time (the audio service). The callback runs in the DMA interrupt. Misuse (a zero buffer or
// depth, start without a buffer, starting a running DMA) and hardware faults (DMA errors, block
// enable or disable not confirmed in time) crash.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    TamoHalSaiEventHalfTransfer = 0,      // the first half of the buffer has just been sent
    TamoHalSaiEventTransferComplete = 1,  // the second half has just been sent
} TamoHalSaiEvent;

// Runs in the DMA interrupt.
typedef void (*TamoHalSaiCallback)(TamoHalSaiEvent event, void* context);

// Clock, pins, amplifier, block and DMA channel set-up. Logs the master-clock divider and the frame
// rate it gives. False when the block cannot be disabled first (logged).
bool tamo_hal_sai_init();
// The samples to play, `depth` of them; the buffer must stay valid while playing.
void tamo_hal_sai_set_buffer(int16_t* buffer, size_t depth);
void tamo_hal_sai_set_callback(TamoHalSaiCallback callback, void* context);
// Powers the amplifier up (blocks ~10 ms), then starts the DMA and the block together.
void tamo_hal_sai_start();
// Stops the block and the DMA together, then powers the amplifier down. Harmless when stopped.
void tamo_hal_sai_stop();

// The master-clock divider for a 44.1 kHz frame rate from a kernel clock of `kernel_clock_hz`.
uint32_t tamo_hal_sai_master_divider(uint32_t kernel_clock_hz);
