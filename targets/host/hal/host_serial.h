// The far end of the simulated board's serial ports, for peer models (the co-processor on USART1,
// its boot loader on USART2) and tests. Host code only.
//
// Each simulated port except USART6 (the program's standard output) moves bytes at its baud rate
// in simulated time: 10 bits per byte, one byte after the other in each direction. With RTS/CTS
// flow control the firmware's transmitter waits while the peer is not ready, and the peer's bytes
// wait while the firmware has no reception running and its receive FIFO is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_serial.h"

namespace hostserial {

// Receives the bytes the firmware sent, once they have crossed the wire. Called on the simulated
// CPU in interrupt context (host code): copy the bytes and hand them to the model's own thread. A
// model that answers from its thread calls hostkernel::host_work_begin() here and
// hostkernel::host_work_end() after its answer is written, so virtual time waits for it.
using PeerReceiver = void (*)(const uint8_t* data, size_t size, void* context);

// Connects (or with null disconnects) the peer of a port. Any thread, while the scheduler does not
// run or the port is idle.
void attach_peer(TamoHalSerialId id, PeerReceiver receiver, void* context);
// Queues bytes for the firmware; they go on the wire in order as the receiver takes them. Any
// thread.
void peer_write(TamoHalSerialId id, const uint8_t* data, size_t size);
// Drops every byte the peer queued, also those of a stretch still on the wire (a peer reset).
// Any thread.
void peer_discard(TamoHalSerialId id);
// The peer's RTS line: false holds the firmware's transmitter (with flow control). Any thread.
void peer_set_ready(TamoHalSerialId id, bool ready);

// Bytes moved so far in each direction since the port was last initialised. Any thread.
struct Counters {
    uint64_t to_peer = 0;
    uint64_t from_peer = 0;
    uint64_t dropped = 0;  // overrun without flow control
};
Counters counters(TamoHalSerialId id);

// Interrupt lines of the simulated ports (three per port: transmit done, receive progress, peer
// activity) start here.
inline constexpr unsigned kFirstIrqLine = 32;

}  // namespace hostserial
