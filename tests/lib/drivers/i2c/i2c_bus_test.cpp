// The I2C bus code against the simulated I2C1: chunking, ends, starts, NACKs, clock stretching
// and the bus's ownership, in virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "hal/tamo_hal_i2c.h"
#include "host_i2c.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

constexpr uint8_t kDevice7 = 0x50;
constexpr uint8_t kDevice = kDevice7 << 1;

// A memory device: the first written byte sets the pointer, further bytes store; reads return
// from the pointer on. It can refuse a byte by its position in the write.
struct MemoryDevice final : hosti2c::Device {
    std::vector<uint8_t> memory = std::vector<uint8_t>(512, 0);
    std::vector<uint8_t> written;  // every data byte of every write, in order
    size_t pointer = 0;
    bool first = true;
    int nack_at = -1;  // written.size() at which to refuse
    int starts = 0;

    void on_start(bool read) override {
        ++starts;
        if (!read) first = true;
    }
    bool on_write(uint8_t byte) override {
        if (static_cast<int>(written.size()) == nack_at) return false;
        written.push_back(byte);
        if (first) {
            pointer = byte;
            first = false;
        } else {
            memory[pointer++ % memory.size()] = byte;
        }
        return true;
    }
    uint8_t on_read() override { return memory[pointer++ % memory.size()]; }
    void on_stop() override {}
};

class I2cBus : public ::testing::Test {
  protected:
    void SetUp() override {
        hosti2c::reset_board();
        hosti2c::attach(kDevice7, &device);
    }
    void TearDown() override { hosti2c::reset_board(); }

    // Runs `body` on the simulated CPU with bus 1 initialised and acquired.
    void on_bus(const std::function<void()>& body) {
        sim::run([&] {
            tamo_hal_i2c_init_early();
            tamo_hal_i2c_acquire(&tamo_hal_i2c_handle_1);
            body();
            tamo_hal_i2c_release(&tamo_hal_i2c_handle_1);
            tamo_hal_i2c_deinit_early();
            return 0;
        });
    }

    MemoryDevice device;
};

TEST_F(I2cBus, LongWriteGoesOutAsChunksWithReloadWithinOneDeadline) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    bool ok = false;
    uint32_t elapsed_ms = 0;
    on_bus([&] {
        const uint32_t start = tamo_get_tick();
        ok = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, data.data(), data.size(), 100);
        elapsed_ms = tamo_get_tick() - start;
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(device.written, data);
    EXPECT_EQ(device.starts, 1);
    const auto& log = hosti2c::chunk_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].start, TamoHalI2cStartWrite);
    EXPECT_EQ(log[0].length, 255);
    EXPECT_EQ(log[0].end, TamoHalI2cChunkEndReload);
    EXPECT_EQ(log[1].start, TamoHalI2cStartNone);
    EXPECT_EQ(log[1].length, 45);
    EXPECT_EQ(log[1].end, TamoHalI2cChunkEndAutoStop);
    // 301 bytes of 9 bits at 400 kHz: about 7 ms on the wire.
    EXPECT_GE(elapsed_ms, 6u);
    EXPECT_LE(elapsed_ms, 9u);
    // The bus is handed back as it was taken.
    EXPECT_FALSE(hosti2c::peripheral_enabled());
    EXPECT_FALSE(hosti2c::clock_enabled());
    EXPECT_EQ(hosti2c::timing(), 0x10F02A89u);
}

TEST_F(I2cBus, RegisterHelpersWriteAndReadBack) {
    uint8_t byte = 0;
    uint8_t block[3] = {};
    bool ok = true;
    on_bus([&] {
        ok &= tamo_hal_i2c_write_reg_8(&tamo_hal_i2c_handle_1, kDevice, 0x10, 0xA5, 10);
        ok &= tamo_hal_i2c_write_reg_16(&tamo_hal_i2c_handle_1, kDevice, 0x11, 0x1234, 10);
        ok &= tamo_hal_i2c_read_reg_8(&tamo_hal_i2c_handle_1, kDevice, 0x11, &byte, 10);
        ok &= tamo_hal_i2c_read_mem(&tamo_hal_i2c_handle_1, kDevice, 0x10, block, 3, 10);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(byte, 0x12);  // high byte first
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[1], 0x12);
    EXPECT_EQ(block[2], 0x34);
    // trx: a complete write and a complete read, no repeated START.
    const auto& log = hosti2c::chunk_log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4].start, TamoHalI2cStartWrite);
    EXPECT_EQ(log[4].end, TamoHalI2cChunkEndAutoStop);
    EXPECT_EQ(log[5].start, TamoHalI2cStartRead);
    EXPECT_EQ(log[5].end, TamoHalI2cChunkEndAutoStop);
}

TEST_F(I2cBus, ChunkLogKeepsTheRecentChunksOffTheDeviceHeap) {
    // The simulator polls its sensors for as long as it runs: the model's log must not grow the
    // heap the firmware is measured by, nor grow without end.
    hosti2c::clear_chunk_log();
    device.written.reserve(4096);  // the test's own record of the bytes stays out of the count
    size_t heap_before = 0, heap_after = 0;
    on_bus([&] {
        tamo_hal_i2c_write_reg_8(&tamo_hal_i2c_handle_1, kDevice, 0x10, 0, 10);
        heap_before = memmgr_get_free_heap();
        for (int i = 1; i < 1000; ++i)
            tamo_hal_i2c_write_reg_8(&tamo_hal_i2c_handle_1, kDevice, 0x10, uint8_t(i), 10);
        heap_after = memmgr_get_free_heap();
    });
    EXPECT_EQ(heap_after, heap_before);
    const auto& log = hosti2c::chunk_log();
    ASSERT_EQ(log.size(), 256u);
    EXPECT_EQ(log.back().start, TamoHalI2cStartWrite);
    EXPECT_EQ(device.memory[0x10], uint8_t(999));
}

TEST_F(I2cBus, RestartAndResumeProgramTheirStartAndEnd) {
    struct Case {
        TamoHalI2cBegin begin;
        TamoHalI2cEnd end;
        bool read;
        bool ten_bit;
        TamoHalI2cStart start;
        TamoHalI2cChunkEnd chunk_end;
    };
    const Case cases[] = {
        {TamoHalI2cBeginRestart, TamoHalI2cEndStop, false, false, TamoHalI2cStartWrite,
         TamoHalI2cChunkEndAutoStop},
        {TamoHalI2cBeginRestart, TamoHalI2cEndStop, true, false, TamoHalI2cStartRead,
         TamoHalI2cChunkEndAutoStop},
        {TamoHalI2cBeginRestart, TamoHalI2cEndAwaitRestart, true, true,
         TamoHalI2cStartTenBitReadHeader, TamoHalI2cChunkEndSoftware},
        {TamoHalI2cBeginStart, TamoHalI2cEndPause, false, true, TamoHalI2cStartWrite,
         TamoHalI2cChunkEndReload},
    };
    for (const Case& c : cases) {
        hosti2c::clear_chunk_log();
        uint8_t data[2] = {1, 2};
        on_bus([&] {
            if (c.read) {
                tamo_hal_i2c_rx_ext(&tamo_hal_i2c_handle_1, 0x123, c.ten_bit, data, 2, c.begin,
                                    c.end, 5);
            } else {
                tamo_hal_i2c_tx_ext(&tamo_hal_i2c_handle_1, 0x123, c.ten_bit, data, 2, c.begin,
                                    c.end, 5);
            }
        });
        const auto& log = hosti2c::chunk_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].start, c.start);
        EXPECT_EQ(log[0].end, c.chunk_end);
        EXPECT_EQ(log[0].ten_bit, c.ten_bit);
        EXPECT_EQ(log[0].read, c.read);
    }
}

TEST_F(I2cBus, WriteThenReadAcrossAnAwaitedRestart) {
    uint8_t value[2] = {};
    bool ok = false;
    on_bus([&] {
        const uint8_t reg = 0x20;
        const uint8_t init[] = {0x20, 0xBE, 0xEF};
        ok = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, init, 3, 10) &&
             tamo_hal_i2c_tx_ext(&tamo_hal_i2c_handle_1, kDevice, false, &reg, 1,
                                 TamoHalI2cBeginStart, TamoHalI2cEndAwaitRestart, 10) &&
             tamo_hal_i2c_rx_ext(&tamo_hal_i2c_handle_1, kDevice, false, value, 2,
                                 TamoHalI2cBeginRestart, TamoHalI2cEndStop, 10);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(value[0], 0xBE);
    EXPECT_EQ(value[1], 0xEF);
}

TEST_F(I2cBus, NackEndsTheTransferAndTheBusStaysUsable) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
    bool refused = true, empty = true, silent = true, after = false;
    on_bus([&] {
        device.nack_at = 2;
        refused = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, data, 4, 10);
        device.nack_at = -1;
        empty = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, 0x42 << 1, data, 4, 10);
        after = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, data, 4, 10);
    });
    EXPECT_FALSE(refused);
    EXPECT_FALSE(empty);
    EXPECT_TRUE(after);
    EXPECT_EQ(device.written, (std::vector<uint8_t>{1, 2, 1, 2, 3, 4}));

    // A device that stops answering: trx gives up after the write, without reading.
    hosti2c::clear_chunk_log();
    hosti2c::set_answering(kDevice7, false);
    uint8_t byte = 0;
    on_bus(
        [&] { silent = tamo_hal_i2c_read_reg_8(&tamo_hal_i2c_handle_1, kDevice, 0, &byte, 10); });
    EXPECT_FALSE(silent);
    ASSERT_EQ(hosti2c::chunk_log().size(), 1u);
    EXPECT_FALSE(hosti2c::chunk_log()[0].read);
}

TEST_F(I2cBus, StretchPastTheTimeOutFailsAtTheDeadline) {
    hosti2c::set_stretch_us(kDevice7, 30000);
    const uint8_t data[] = {0x10, 0x11};
    bool stretched = true, recovered = false;
    uint32_t elapsed_ms = 0;
    on_bus([&] {
        const uint32_t start = tamo_get_tick();
        stretched = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, data, 2, 50);
        elapsed_ms = tamo_get_tick() - start;
        hosti2c::set_stretch_us(kDevice7, 0);
        // The next owner finds the peripheral reset by the release in between.
        tamo_hal_i2c_release(&tamo_hal_i2c_handle_1);
        tamo_hal_i2c_acquire(&tamo_hal_i2c_handle_1);
        recovered = tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, data, 2, 50);
    });
    EXPECT_FALSE(stretched);
    EXPECT_GE(elapsed_ms, 50u);
    EXPECT_LE(elapsed_ms, 52u);
    EXPECT_TRUE(recovered);
}

TEST_F(I2cBus, MisuseCrashes) {
    const uint8_t byte = 0;
    EXPECT_DEATH(sim::run([&] {
                     tamo_hal_i2c_init_early();
                     tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, &byte, 1, 10);
                     return 0;
                 }),
                 "");
    EXPECT_DEATH(on_bus([&] { tamo_hal_i2c_tx(&tamo_hal_i2c_handle_1, kDevice, &byte, 1, 0); }),
                 "");
}

}  // namespace
