// Simulated serial ports. USART6 is the program's standard output; the other ports carry bytes to
// and from a peer model at their baud rate in simulated time. The model's own memory is host
// memory (HostCodeScope), so driver calls may come from interrupts. Firmware-side state is touched
// only on the simulated CPU (driver calls and the ports' interrupt handlers); the peer's side of
// each port (its queue of bytes, its ready line) is shared with host threads under the port's
// mutex.
#include "host_serial.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <vector>

#include "host_console.h"
#include "host_kernel.h"
#include "kernel_port.h"
#include "tamo.h"

namespace hostserial {
namespace {

constexpr size_t kFifoSize = 8;  // receive FIFO of the port
constexpr uint32_t kBaudMin = 1200;
constexpr uint32_t kBaudMax = 20000000;  // 160 MHz kernel clock, oversampling by 8
constexpr uint64_t kBitsPerByte = 10;    // start, 8 data, stop

struct Port {
    TamoHalSerialHandle* handle = nullptr;  // set while initialised
    uint32_t baud = 0;
    bool flow_control = false;

    TamoHalSerialDmaCallback tx_callback = nullptr;
    void* tx_context = nullptr;
    TamoHalSerialDmaCallback rx_callback = nullptr;
    void* rx_context = nullptr;

    // Transmit direction (simulated CPU only).
    std::vector<uint8_t> dma_tx;
    bool dma_tx_active = false;
    bool dma_tx_on_wire = false;
    uint64_t tx_line_free_ns = 0;

    // Receive direction (simulated CPU only).
    uint8_t* dma_rx = nullptr;
    size_t dma_rx_size = 0;
    size_t dma_rx_count = 0;
    std::deque<uint8_t> fifo;
    size_t chunk_on_wire = 0;
    uint64_t rx_line_free_ns = 0;

    // The peer's side (under `mutex`).
    std::mutex mutex;
    std::deque<uint8_t> peer_queue;
    bool peer_ready = true;
    PeerReceiver receiver = nullptr;
    void* receiver_context = nullptr;
    Counters counters;
};

std::array<Port, TamoHalSerialIdMax> g_ports;

unsigned tx_line(TamoHalSerialId id) {
    return kFirstIrqLine + 3 * id;
}
unsigned rx_line(TamoHalSerialId id) {
    return kFirstIrqLine + 3 * id + 1;
}
unsigned peer_line(TamoHalSerialId id) {
    return kFirstIrqLine + 3 * id + 2;
}

Port& port_of(TamoHalSerialHandle* handle) {
    tamo_check(handle && handle->id < TamoHalSerialIdMax);
    Port& port = g_ports[handle->id];
    tamo_check(port.handle == handle);
    return port;
}

uint64_t now_ns() {
    return kport::time_us() * 1000u;
}

uint64_t wire_ns(const Port& port, size_t bytes) {
    return bytes * kBitsPerByte * 1000000000u / port.baud;
}

uint64_t ceil_us(uint64_t ns) {
    return (ns + 999u) / 1000u;
}

bool peer_ready(Port& port) {
    std::lock_guard lock(port.mutex);
    return !port.flow_control || port.peer_ready;
}

void deliver_to_peer(Port& port, const uint8_t* data, size_t size) {
    PeerReceiver receiver;
    void* context;
    {
        std::lock_guard lock(port.mutex);
        receiver = port.receiver;
        context = port.receiver_context;
        port.counters.to_peer += size;
    }
    if (receiver) {
        hostkernel::HostCodeScope host_code;
        receiver(data, size, context);
    }
}

// Puts the next stretch of the peer's bytes on the wire when the receiver can take them.
void pump_rx(TamoHalSerialId id) {
    Port& port = g_ports[id];
    if (!port.handle || port.chunk_on_wire) return;
    size_t queued;
    {
        std::lock_guard lock(port.mutex);
        queued = port.peer_queue.size();
    }
    if (queued == 0) return;
    size_t room = port.dma_rx ? port.dma_rx_size - port.dma_rx_count : kFifoSize - port.fifo.size();
    if (room == 0) {
        if (port.flow_control) return;  // RTS is deasserted: the peer waits
        room = queued;                  // the bytes come anyway and overrun the FIFO
    }
    port.chunk_on_wire = std::min(room, queued);
    const uint64_t end =
        std::max(now_ns(), port.rx_line_free_ns) + wire_ns(port, port.chunk_on_wire);
    port.rx_line_free_ns = end;
    hostkernel::irq_raise_at(rx_line(id), ceil_us(end));
}

void pump_tx(TamoHalSerialId id) {
    Port& port = g_ports[id];
    if (!port.handle || !port.dma_tx_active || port.dma_tx_on_wire) return;
    if (id == TamoHalSerialIdUsart6) {
        hostkernel::irq_raise_at(tx_line(id), kport::time_us());
    } else {
        if (!peer_ready(port)) return;  // CTS holds the transfer until the peer is ready
        const uint64_t end =
            std::max(now_ns(), port.tx_line_free_ns) + wire_ns(port, port.dma_tx.size());
        port.tx_line_free_ns = end;
        hostkernel::irq_raise_at(tx_line(id), ceil_us(end));
    }
    port.dma_tx_on_wire = true;
}

void tx_done_isr(void* context) {
    const auto id = static_cast<TamoHalSerialId>(reinterpret_cast<uintptr_t>(context));
    Port& port = g_ports[id];
    if (!port.dma_tx_on_wire) return;
    {
        hostkernel::HostCodeScope host_code;
        std::vector<uint8_t> bytes;
        bytes.swap(port.dma_tx);
        port.dma_tx_on_wire = false;
        port.dma_tx_active = false;
        if (id == TamoHalSerialIdUsart6) {
            hostconsole::write(bytes.data(), bytes.size());
        } else {
            deliver_to_peer(port, bytes.data(), bytes.size());
        }
    }
    if (port.tx_callback) port.tx_callback(port.handle, port.tx_context);
}

// Moves the stretch that has crossed the wire into the DMA buffer or the FIFO; true when that
// completed the DMA reception.
bool take_chunk(TamoHalSerialId id) {
    Port& port = g_ports[id];
    hostkernel::HostCodeScope host_code;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard lock(port.mutex);
        const auto n = static_cast<long>(std::min(port.chunk_on_wire, port.peer_queue.size()));
        bytes.assign(port.peer_queue.begin(), port.peer_queue.begin() + n);
        port.peer_queue.erase(port.peer_queue.begin(), port.peer_queue.begin() + n);
        port.counters.from_peer += static_cast<uint64_t>(n);
    }
    port.chunk_on_wire = 0;
    size_t used = 0;
    if (port.dma_rx) {
        used = std::min(bytes.size(), port.dma_rx_size - port.dma_rx_count);
        std::copy_n(bytes.begin(), used, port.dma_rx + port.dma_rx_count);
        port.dma_rx_count += used;
    }
    for (size_t i = used; i < bytes.size(); ++i) {
        if (port.fifo.size() < kFifoSize) {
            port.fifo.push_back(bytes[i]);
        } else {
            std::lock_guard lock(port.mutex);
            ++port.counters.dropped;
        }
    }
    const bool complete = port.dma_rx && port.dma_rx_count == port.dma_rx_size;
    if (complete) port.dma_rx = nullptr;
    pump_rx(id);
    return complete;
}

void rx_progress_isr(void* context) {
    const auto id = static_cast<TamoHalSerialId>(reinterpret_cast<uintptr_t>(context));
    Port& port = g_ports[id];
    if (take_chunk(id) && port.rx_callback) port.rx_callback(port.handle, port.rx_context);
}

void peer_activity_isr(void* context) {
    const auto id = static_cast<TamoHalSerialId>(reinterpret_cast<uintptr_t>(context));
    pump_rx(id);
    pump_tx(id);
}

// Waits a tick at a time (or spins where waiting is impossible) until `done` or `timeout` ticks.
template <typename Done>
bool wait_until(Done done, uint32_t timeout) {
    const uint32_t start = tamo_get_tick();
    while (!done()) {
        if (timeout != TamoWaitForever && tamo_get_tick() - start >= timeout) return false;
        tamo_delay_ms(1);
    }
    return true;
}

void attach_lines(TamoHalSerialId id) {
    void* context = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    hostkernel::irq_attach(tx_line(id), "USART TX DMA", tx_done_isr, context);
    hostkernel::irq_attach(rx_line(id), "USART RX DMA", rx_progress_isr, context);
    hostkernel::irq_attach(peer_line(id), "USART line", peer_activity_isr, context);
}

}  // namespace

void attach_peer(TamoHalSerialId id, PeerReceiver receiver, void* context) {
    tamo_check(id < TamoHalSerialIdMax);
    Port& port = g_ports[id];
    std::lock_guard lock(port.mutex);
    port.receiver = receiver;
    port.receiver_context = context;
}

void peer_write(TamoHalSerialId id, const uint8_t* data, size_t size) {
    hostkernel::HostCodeScope host_memory;
    tamo_check(id < TamoHalSerialIdMax);
    Port& port = g_ports[id];
    {
        std::lock_guard lock(port.mutex);
        port.peer_queue.insert(port.peer_queue.end(), data, data + size);
    }
    hostkernel::irq_raise(peer_line(id));
}

void peer_discard(TamoHalSerialId id) {
    hostkernel::HostCodeScope host_memory;
    tamo_check(id < TamoHalSerialIdMax);
    Port& port = g_ports[id];
    std::lock_guard lock(port.mutex);
    // The reset cuts a stretch on the wire short too: its end takes what is left (nothing).
    port.peer_queue.clear();
}

void peer_set_ready(TamoHalSerialId id, bool ready) {
    tamo_check(id < TamoHalSerialIdMax);
    Port& port = g_ports[id];
    {
        std::lock_guard lock(port.mutex);
        port.peer_ready = ready;
    }
    hostkernel::irq_raise(peer_line(id));
}

Counters counters(TamoHalSerialId id) {
    tamo_check(id < TamoHalSerialIdMax);
    Port& port = g_ports[id];
    std::lock_guard lock(port.mutex);
    return port.counters;
}

}  // namespace hostserial

using namespace hostserial;

bool tamo_hal_serial_is_baud_rate_supported(TamoHalSerialId id, uint32_t baud_rate) {
    tamo_check(id < TamoHalSerialIdMax);
    return baud_rate >= kBaudMin && baud_rate <= kBaudMax;
}

void tamo_hal_serial_init(TamoHalSerialHandle* handle, uint32_t baud_rate) {
    hostkernel::HostCodeScope model_memory;
    tamo_check(handle && handle->id < TamoHalSerialIdMax);
    tamo_check(tamo_hal_serial_is_baud_rate_supported(handle->id, baud_rate));
    Port& port = g_ports[handle->id];
    tamo_check(!port.handle);
    port.handle = handle;
    port.baud = baud_rate;
    port.flow_control = false;
    port.fifo.clear();
    port.tx_line_free_ns = port.rx_line_free_ns = 0;
    {
        std::lock_guard lock(port.mutex);
        port.counters = {};
    }
    // The console has no peer: its lines are attached when a DMA transfer first needs them, so
    // that an idle log port does not count as a source of interrupts.
    if (handle->id != TamoHalSerialIdUsart6) attach_lines(handle->id);
    pump_rx(handle->id);
}

void tamo_hal_serial_deinit(TamoHalSerialHandle* handle) {
    hostkernel::HostCodeScope model_memory;
    tamo_check(handle && handle->id < TamoHalSerialIdMax);
    Port& port = g_ports[handle->id];
    if (port.handle != handle) return;  // not running: nothing to shut down
    const auto id = handle->id;
    for (unsigned line : {tx_line(id), rx_line(id), peer_line(id)}) {
        hostkernel::irq_cancel_timed(line);
        hostkernel::irq_detach(line);
    }
    port.handle = nullptr;
    port.tx_callback = port.rx_callback = nullptr;
    port.dma_tx.clear();
    port.dma_tx_active = port.dma_tx_on_wire = false;
    port.dma_rx = nullptr;
    port.chunk_on_wire = 0;
    port.fifo.clear();
}

void tamo_hal_serial_set_hw_flow_control(TamoHalSerialHandle* handle,
                                         TamoHalSerialHwFlowControl flow_control) {
    Port& port = port_of(handle);
    tamo_check(flow_control <= TamoHalSerialHwFlowControlRtsCts);
    std::lock_guard lock(port.mutex);
    port.flow_control = flow_control == TamoHalSerialHwFlowControlRtsCts;
}

bool tamo_hal_serial_tx(TamoHalSerialHandle* handle, const uint8_t* data, size_t size,
                        uint32_t timeout) {
    Port& port = port_of(handle);
    tamo_check(data || size == 0);
    if (handle->id == TamoHalSerialIdUsart6) {
        hostconsole::write(data, size);
        return true;
    }
    if (!wait_until([&] { return peer_ready(port); }, timeout)) return false;
    const uint64_t now = now_ns();
    const uint64_t end = std::max(now, port.tx_line_free_ns) + wire_ns(port, size);
    port.tx_line_free_ns = end;
    // The caller polls the transmitter until the last byte is taken.
    tamo_delay_us(static_cast<uint32_t>(ceil_us(end) - now / 1000u));
    deliver_to_peer(port, data, size);
    return true;
}

bool tamo_hal_serial_tx_wait_complete(TamoHalSerialHandle* handle, uint32_t timeout) {
    Port& port = port_of(handle);
    return wait_until([&] { return !port.dma_tx_active; }, timeout);
}

bool tamo_hal_serial_rx_byte(TamoHalSerialHandle* handle, uint8_t* byte) {
    hostkernel::HostCodeScope model_memory;
    Port& port = port_of(handle);
    tamo_check(byte && !port.dma_rx);
    if (port.fifo.empty()) return false;
    *byte = port.fifo.front();
    port.fifo.pop_front();
    pump_rx(handle->id);
    return true;
}

void tamo_hal_serial_flush(TamoHalSerialHandle* handle) {
    hostkernel::HostCodeScope model_memory;
    Port& port = port_of(handle);
    port.fifo.clear();
    pump_rx(handle->id);
}

void tamo_hal_serial_set_dma_tx_callback(TamoHalSerialHandle* handle,
                                         TamoHalSerialDmaCallback callback, void* context) {
    Port& port = port_of(handle);
    tamo_check(!port.dma_tx_active);
    port.tx_callback = callback;
    port.tx_context = context;
}

void tamo_hal_serial_set_dma_rx_callback(TamoHalSerialHandle* handle,
                                         TamoHalSerialDmaCallback callback, void* context) {
    Port& port = port_of(handle);
    tamo_check(!port.dma_rx);
    port.rx_callback = callback;
    port.rx_context = context;
}

void tamo_hal_serial_dma_tx(TamoHalSerialHandle* handle, const uint8_t* data, size_t size) {
    hostkernel::HostCodeScope model_memory;
    Port& port = port_of(handle);
    tamo_check(data && size > 0 && !port.dma_tx_active);
    if (handle->id == TamoHalSerialIdUsart6 && !hostkernel::irq_name(tx_line(handle->id)))
        attach_lines(handle->id);
    port.dma_tx.assign(data, data + size);
    port.dma_tx_active = true;
    pump_tx(handle->id);
}

void tamo_hal_serial_dma_rx_start(TamoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    hostkernel::HostCodeScope model_memory;
    Port& port = port_of(handle);
    tamo_check(buffer && size > 0 && !port.dma_rx);
    port.dma_rx = buffer;
    port.dma_rx_size = size;
    port.dma_rx_count = 0;
    // The DMA empties what the FIFO already holds first.
    while (!port.fifo.empty() && port.dma_rx_count < size) {
        buffer[port.dma_rx_count++] = port.fifo.front();
        port.fifo.pop_front();
    }
    if (port.dma_rx_count == size) {
        if (!port.chunk_on_wire) hostkernel::irq_raise_at(rx_line(handle->id), kport::time_us());
        return;
    }
    pump_rx(handle->id);
}

void tamo_hal_serial_dma_rx_stop(TamoHalSerialHandle* handle) {
    hostkernel::HostCodeScope model_memory;
    Port& port = port_of(handle);
    if (!port.dma_rx) return;
    port.dma_rx = nullptr;
    if (port.chunk_on_wire) {
        // RTS goes up at once: the stretch that was coming stays with the peer.
        hostkernel::irq_cancel_timed(rx_line(handle->id));
        port.chunk_on_wire = 0;
        port.rx_line_free_ns = now_ns();
    }
    pump_rx(handle->id);
}
