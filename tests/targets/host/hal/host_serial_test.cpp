// The simulated serial ports: wire time at the baud rate, DMA transfers with their completion
// interrupts, flow control in both directions and single-byte polling, seen from the firmware's
// side through the HAL and from the peer's side through the host interface.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "hal/tamo_hal_serial.h"
#include "host_kernel.h"
#include "host_serial.h"
#include "kernel_port.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

constexpr TamoHalSerialId kPort = TamoHalSerialIdUsart3;
constexpr uint32_t kBaud = 11250000;

// The peer's receive callback can run on a different thread from the test's reads, so both go
// through the mutex.
struct Peer {
    std::mutex mutex;
    std::vector<uint8_t> received;

    static void receive(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Peer*>(context);
        std::lock_guard lock(self->mutex);
        self->received.insert(self->received.end(), data, data + size);
    }
    // Returns a copy so the caller can compare it without holding the lock.
    std::vector<uint8_t> bytes() {
        std::lock_guard lock(mutex);
        return received;
    }
};

// A port owned for one test, with DMA completions counted and timed.
struct OpenPort {
    // Members are initialised in declaration order before the constructor body runs, so the port
    // is owned and the semaphores exist before callbacks are registered.
    TamoHalSerialHandle* handle = tamo_hal_serial_control_acquire(kPort);
    TamoSemaphore* tx_done = tamo_semaphore_alloc(8, 0);
    TamoSemaphore* rx_done = tamo_semaphore_alloc(8, 0);
    // Set inside the completion callback, so the elapsed time counts from the start to the
    // completion interrupt and not to when the test thread wakes.
    uint64_t tx_done_us = 0;

    // The callbacks get this as their context, so the object must stay where it is while the port
    // is open; the tests keep it as a local.
    explicit OpenPort(bool flow_control) {
        tamo_hal_serial_init(handle, kBaud);
        if (flow_control)
            tamo_hal_serial_set_hw_flow_control(handle, TamoHalSerialHwFlowControlRtsCts);
        tamo_hal_serial_set_dma_tx_callback(
            handle,
            [](TamoHalSerialHandle*, void* context) {
                auto* self = static_cast<OpenPort*>(context);
                self->tx_done_us = kport::time_us();
                tamo_semaphore_release(self->tx_done);
            },
            this);
        tamo_hal_serial_set_dma_rx_callback(
            handle,
            [](TamoHalSerialHandle*, void* context) {
                // Receive completion must arrive in interrupt context.
                EXPECT_TRUE(tamo_kernel_is_irq_or_masked());
                tamo_semaphore_release(static_cast<OpenPort*>(context)->rx_done);
            },
            this);
    }
    // Gives the port up so the next test can acquire it.
    ~OpenPort() {
        tamo_hal_serial_control_release(handle);
        tamo_semaphore_free(tx_done);
        tamo_semaphore_free(rx_done);
    }
};

// Byte i is seed + 7i modulo 256, e.g. seed 1 gives 1, 8, 15, ...; because 7 is odd, the pattern
// repeats only every 256 bytes.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class SerialPort : public ::testing::Test {
  protected:
    Peer peer;
    void SetUp() override { hostserial::attach_peer(kPort, Peer::receive, &peer); }
    // Detaches the peer, drops any bytes it still has queued and marks it ready again, so the next
    // test starts with a peer that accepts data.
    void TearDown() override {
        hostserial::attach_peer(kPort, nullptr, nullptr);
        hostserial::peer_discard(kPort);
        hostserial::peer_set_ready(kPort, true);
    }
};

TEST_F(SerialPort, DmaTransmissionTakesItsWireTimeAndReachesThePeer) {
    const auto frame = pattern(1024, 1);
    uint64_t elapsed = 0;
    sim::run_booted([&] {
        OpenPort port(true);
        const uint64_t start = kport::time_us();
        tamo_hal_serial_dma_tx(port.handle, frame.data(), frame.size());
        EXPECT_EQ(tamo_semaphore_acquire(port.tx_done, 100), TamoStatusOk);
        // 1024 bytes take 1024 * 10 / 11250000 s = 910.2 microseconds, which shows up as 911 whole
        // microseconds.
        elapsed = port.tx_done_us - start;
        return 0;
    });
    // 1024 bytes of 10 bits at 11250000 baud: 910.2 microseconds.
    EXPECT_EQ(elapsed, 911u);
    EXPECT_EQ(peer.bytes(), frame);
}

TEST_F(SerialPort, PeerNotReadyHoldsTheTransmitterUntilItIsReady) {
    const auto frame = pattern(64, 3);
    sim::run_booted([&] {
        OpenPort port(true);
        // With RTS/CTS on, a peer that is not ready holds the transmitter: the DMA transfer does
        // not complete, a one-byte polled send times out, and nothing arrives.
        hostserial::peer_set_ready(kPort, false);
        tamo_hal_serial_dma_tx(port.handle, frame.data(), frame.size());
        EXPECT_EQ(tamo_semaphore_acquire(port.tx_done, 50), TamoStatusErrorTimeout);
        EXPECT_FALSE(tamo_hal_serial_tx(port.handle, frame.data(), 1, 10));
        EXPECT_TRUE(peer.bytes().empty());
        hostserial::peer_set_ready(kPort, true);
        EXPECT_EQ(tamo_semaphore_acquire(port.tx_done, 50), TamoStatusOk);
        // A zero timeout succeeds here because the transfer has already finished.
        EXPECT_TRUE(tamo_hal_serial_tx_wait_complete(port.handle, 0));
        return 0;
    });
    EXPECT_EQ(peer.bytes(), frame);
}

TEST_F(SerialPort, PeerBytesWaitForTheReceiverAndFillDmaBuffersInOrder) {
    const auto stream = pattern(2 * 1024, 9);
    sim::run_booted([&] {
        OpenPort port(true);
        hostserial::peer_write(kPort, stream.data(), stream.size());
        tamo_delay_ms(20);  // no reception runs: only the FIFO fills, the rest waits (RTS)
        // Exactly the 8-byte FIFO has crossed the wire; the rest of the 2048 bytes wait at the
        // peer.
        EXPECT_EQ(hostserial::counters(kPort).from_peer, 8u);
        std::vector<uint8_t> got(2048);
        for (size_t frame = 0; frame < 2; ++frame) {
            const uint64_t start = kport::time_us();
            tamo_hal_serial_dma_rx_start(port.handle, got.data() + frame * 1024, 1024);
            EXPECT_EQ(tamo_semaphore_acquire(port.rx_done, 100), TamoStatusOk);
            // The FIFO's 8 bytes are there at once; the others take their wire time.
            const size_t on_wire = frame == 0 ? 1016 : 1024;
            EXPECT_NEAR(static_cast<double>(kport::time_us() - start), on_wire * 10 * 1e6 / kBaud,
                        2.0);
        }
        EXPECT_EQ(got, stream);
        EXPECT_EQ(hostserial::counters(kPort).dropped, 0u);
        return 0;
    });
}

TEST_F(SerialPort, PollingReadsSingleBytesAndFlushDiscardsTheFifo) {
    const auto stream = pattern(20, 0x40);
    sim::run_booted([&] {
        OpenPort port(true);
        uint8_t byte = 0;
        // An empty FIFO makes the polled read return false at once.
        EXPECT_FALSE(tamo_hal_serial_rx_byte(port.handle, &byte));
        hostserial::peer_write(kPort, stream.data(), stream.size());
        tamo_delay_ms(1);
        // After 1 ms only the FIFO's 8 bytes are in; reading byte 0 frees a slot, so byte 8 starts
        // across the wire.
        EXPECT_TRUE(tamo_hal_serial_rx_byte(port.handle, &byte));
        EXPECT_EQ(byte, stream[0]);
        // Byte 8 is already on the wire when the flush drops bytes 1..7 from the FIFO.
        tamo_hal_serial_flush(port.handle);
        tamo_delay_ms(1);
        EXPECT_TRUE(tamo_hal_serial_rx_byte(port.handle, &byte));
        EXPECT_EQ(byte, stream[8]);
        const uint8_t leader = 0x55;
        EXPECT_TRUE(tamo_hal_serial_tx(port.handle, &leader, 1, 10));
        return 0;
    });
    // The peer sees only the one byte sent here, because the firmware sends nothing else.
    EXPECT_EQ(peer.bytes(), std::vector<uint8_t>{0x55});
}

TEST_F(SerialPort, WithoutFlowControlBytesBeyondTheFifoAreLost) {
    const auto stream = pattern(100, 1);
    sim::run_booted([&] {
        OpenPort port(false);
        hostserial::peer_write(kPort, stream.data(), stream.size());
        tamo_delay_ms(1);
        // Without RTS nothing holds the peer back: of the 100 bytes, 8 fit the FIFO and 92 are
        // dropped.
        EXPECT_EQ(hostserial::counters(kPort).dropped, 92u);
        return 0;
    });
}

TEST_F(SerialPort, StoppedReceptionLeavesTheRestWithThePeer) {
    const auto stream = pattern(1024, 5);
    sim::run_booted([&] {
        OpenPort port(true);
        std::vector<uint8_t> buffer(1024);
        tamo_hal_serial_dma_rx_start(port.handle, buffer.data(), buffer.size());
        hostserial::peer_write(kPort, stream.data(), stream.size());
        // Stopped right after the peer starts sending: flow control keeps the unread bytes at the
        // peer, so none are lost and no completion arrives.
        tamo_hal_serial_dma_rx_stop(port.handle);
        EXPECT_EQ(tamo_semaphore_acquire(port.rx_done, 5), TamoStatusErrorTimeout);
        tamo_hal_serial_dma_rx_start(port.handle, buffer.data(), buffer.size());
        // Restarting receives the full 1024 bytes, about 910 microseconds of wire time, well
        // inside the 5 ms wait.
        EXPECT_EQ(tamo_semaphore_acquire(port.rx_done, 5), TamoStatusOk);
        EXPECT_EQ(buffer, stream);
        return 0;
    });
}

TEST(SerialControl, APortHasOneOwnerAtATime) {
    EXPECT_EQ(
        sim::run_booted([] {
            TamoHalSerialHandle* first = tamo_hal_serial_control_acquire(TamoHalSerialIdUart4);
            // Returning 1 makes the outer check fail when the first acquire does not succeed.
            if (!first) return 1;
            EXPECT_EQ(first->id, TamoHalSerialIdUart4);
            // A second acquire of an owned port returns null; after release the same handle comes
            // back.
            EXPECT_EQ(tamo_hal_serial_control_acquire(TamoHalSerialIdUart4), nullptr);
            tamo_hal_serial_control_release(first);
            TamoHalSerialHandle* again = tamo_hal_serial_control_acquire(TamoHalSerialIdUart4);
            EXPECT_EQ(again, first);
            tamo_hal_serial_control_release(again);
            return 0;
        }),
        0);
}

}  // namespace
