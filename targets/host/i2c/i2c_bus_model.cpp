// I2C1 and its bus. The peripheral works out lazily, at each register access of the firmware,
// what has happened on the wire since: a byte takes 9 bit times at 400 kHz plus the device's
// clock stretching, and the next flag shows once its moment has come. Each flag read costs the
// firmware a microsecond of processor time, as the polling loop on the device does, so a polling
// driver sees time pass on the virtual clock too.
#include <array>
#include <mutex>

#include "bh1730_model.h"
#include "bq25798_model.h"
#include "host_i2c.h"
#include "host_kernel.h"
#include "tamo.h"

struct TamoHalI2cPeripheral {
    int unused;
};

namespace hosti2c {
namespace {

constexpr uint64_t kByteUs = 23;  // 9 bits at 400 kHz: 22.5 us
constexpr uint32_t kPollCostUs = 1;
// The chunk log keeps the most recent chunks only: the simulator polls its sensors for as long as
// it runs.
constexpr size_t kChunkLogLimit = 256;

struct Slot {
    Device* device = nullptr;
    bool answering = true;
    uint32_t stretch_us = 0;
};

enum class Phase : uint8_t {
    Idle,     // no transfer; the bus is free unless held by a software end or a reload
    Address,  // the address byte is on the wire
    Byte,     // a data byte is on the wire
    WaitTx,   // TXIS: the firmware owes the next byte
    WaitRx,   // RXNE: a received byte waits in the data register
    Held,     // a chunk ended with TC or TCR: the bus is held
};

struct Peripheral {
    std::mutex mutex;
    std::array<Slot, 128> slots;
    bool clock = false;
    bool enabled = false;
    uint32_t timing = 0;
    uint32_t flags = 0;
    Phase phase = Phase::Idle;
    TamoHalI2cChunk chunk{};
    Slot* target = nullptr;  // the addressed device of the transaction
    bool reading = false;
    unsigned moved = 0;  // bytes of the chunk moved
    uint8_t tx_byte = 0;
    uint8_t rx_byte = 0;
    uint64_t ready_us = 0;  // when the byte on the wire is done
    std::vector<TamoHalI2cChunk> log;
};

Peripheral& i2c1() {
    static Peripheral peripheral;
    return peripheral;
}

TamoHalI2cPeripheral g_handle{};

uint64_t byte_time(const Peripheral& p) {
    return kByteUs + (p.target ? p.target->stretch_us : 0);
}

void stop_bus(Peripheral& p) {
    if (p.target && p.target->device) p.target->device->on_stop();
    p.target = nullptr;
    p.flags |= TamoHalI2cFlagStop;
    p.flags &= ~static_cast<uint32_t>(TamoHalI2cFlagBusy);
    p.phase = Phase::Idle;
}

void nack(Peripheral& p) {
    p.flags |= TamoHalI2cFlagNack;
    stop_bus(p);  // the peripheral sends STOP after a NACK on its own
}

void end_chunk(Peripheral& p) {
    switch (p.chunk.end) {
        case TamoHalI2cChunkEndAutoStop:
            stop_bus(p);
            return;
        case TamoHalI2cChunkEndSoftware:
            p.flags |= TamoHalI2cFlagTransferComplete;
            break;
        case TamoHalI2cChunkEndReload:
            p.flags |= TamoHalI2cFlagTransferReload;
            break;
    }
    p.phase = Phase::Held;
}

void start_read_byte(Peripheral& p, uint64_t from_us) {
    p.phase = Phase::Byte;
    p.ready_us = from_us + byte_time(p);
}

// The next step of the transfer once the byte on the wire is done.
void finish_byte(Peripheral& p) {
    if (p.phase == Phase::Address) {
        const bool acked = p.target && p.target->device && p.target->answering;
        if (!acked) {
            p.target = nullptr;
            nack(p);
            return;
        }
        p.target->device->on_start(p.reading);
        if (p.reading) {
            start_read_byte(p, p.ready_us);
        } else {
            p.flags |= TamoHalI2cFlagTxRequest;
            p.phase = Phase::WaitTx;
        }
        return;
    }
    // A data byte.
    if (!p.target->answering) {
        nack(p);
        return;
    }
    if (p.reading) {
        p.rx_byte = p.target->device->on_read();
        p.flags |= TamoHalI2cFlagRxReady;
        p.phase = Phase::WaitRx;
        return;
    }
    if (!p.target->device->on_write(p.tx_byte)) {
        nack(p);
        return;
    }
    if (++p.moved == p.chunk.length) {
        end_chunk(p);
    } else {
        p.flags |= TamoHalI2cFlagTxRequest;
        p.phase = Phase::WaitTx;
    }
}

void advance(Peripheral& p) {
    const uint64_t now = hostkernel::now_us();
    while ((p.phase == Phase::Address || p.phase == Phase::Byte) && now >= p.ready_us) {
        finish_byte(p);
    }
}

}  // namespace

void attach(uint8_t address_7bit, Device* device) {
    tamo_check(address_7bit < 128 && device);
    std::lock_guard lock(i2c1().mutex);
    i2c1().slots[address_7bit] = Slot{device, true, 0};
}

void detach(uint8_t address_7bit) {
    tamo_check(address_7bit < 128);
    std::lock_guard lock(i2c1().mutex);
    i2c1().slots[address_7bit] = Slot{};
}

void set_answering(uint8_t address_7bit, bool answering) {
    tamo_check(address_7bit < 128);
    std::lock_guard lock(i2c1().mutex);
    i2c1().slots[address_7bit].answering = answering;
}

void set_stretch_us(uint8_t address_7bit, uint32_t us) {
    tamo_check(address_7bit < 128);
    std::lock_guard lock(i2c1().mutex);
    i2c1().slots[address_7bit].stretch_us = us;
}

const std::vector<TamoHalI2cChunk>& chunk_log() {
    return i2c1().log;
}

void clear_chunk_log() {
    std::lock_guard lock(i2c1().mutex);
    i2c1().log.clear();
}

bool clock_enabled() {
    return i2c1().clock;
}

bool peripheral_enabled() {
    return i2c1().enabled;
}

uint32_t timing() {
    return i2c1().timing;
}

Bh1730Model& light_sensor() {
    static Bh1730Model model;
    static const bool attached = (attach(Bh1730Model::kAddress, &model), true);
    (void)attached;
    return model;
}

Bq25798Model& charger() {
    static Bq25798Model model;
    static const bool attached = (attach(Bq25798Model::kAddress, &model), true);
    (void)attached;
    return model;
}

void reset_board() {
    Bh1730Model& sensor = light_sensor();
    Bq25798Model& charger_model = charger();
    Peripheral& p = i2c1();
    {
        std::lock_guard lock(p.mutex);
        p.slots = {};
        p.clock = false;
        p.enabled = false;
        p.timing = 0;
        p.flags = 0;
        p.phase = Phase::Idle;
        p.target = nullptr;
        p.log.clear();
    }
    sensor.reset();
    attach(Bh1730Model::kAddress, &sensor);
    charger_model.reset();
    attach(Bq25798Model::kAddress, &charger_model);
}

}  // namespace hosti2c

using hosti2c::Phase;

TamoHalI2cPeripheral* tamo_hal_i2c1_peripheral() {
    // The board's devices are soldered on.
    hosti2c::light_sensor();
    hosti2c::charger();
    return &hosti2c::g_handle;
}

void tamo_hal_i2c_peripheral_clock(TamoHalI2cPeripheral* i2c, bool on) {
    tamo_check(i2c == &hosti2c::g_handle);
    std::lock_guard lock(hosti2c::i2c1().mutex);
    hosti2c::i2c1().clock = on;
}

void tamo_hal_i2c_peripheral_enable(TamoHalI2cPeripheral* i2c, bool on, uint32_t timing) {
    tamo_check(i2c == &hosti2c::g_handle);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    tamo_check(p.clock);
    // Disabling the peripheral resets its state machine and lets go of the bus; a device left in
    // the middle of a transfer sees the STOP the released lines give.
    if (!on && p.target && p.target->device) p.target->device->on_stop();
    p.enabled = on;
    if (on) p.timing = timing;
    p.flags = 0;
    p.phase = Phase::Idle;
    p.target = nullptr;
}

void tamo_hal_i2c_peripheral_begin_chunk(TamoHalI2cPeripheral* i2c, const TamoHalI2cChunk* chunk) {
    tamo_check(i2c == &hosti2c::g_handle && chunk && chunk->length > 0);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    tamo_check(p.enabled);
    hosti2c::advance(p);
    {
        // Model state: host memory, never the device's heap the firmware is measured by.
        hostkernel::HostCodeScope host_memory;
        if (p.log.size() == hosti2c::kChunkLogLimit) p.log.erase(p.log.begin());
        p.log.push_back(*chunk);
    }
    p.chunk = *chunk;
    p.moved = 0;
    p.flags &=
        ~static_cast<uint32_t>(TamoHalI2cFlagTransferComplete | TamoHalI2cFlagTransferReload);
    const uint64_t now = hostkernel::now_us();
    if (chunk->start == TamoHalI2cStartNone) {
        // A reload continues the transfer the bus is held for.
        tamo_check(p.phase == Phase::Held && p.target);
        if (p.reading) {
            hosti2c::start_read_byte(p, now);
        } else {
            p.flags |= TamoHalI2cFlagTxRequest;
            p.phase = Phase::WaitTx;
        }
        return;
    }
    // A START: only a 7-bit address reaches a device on this board.
    p.reading = chunk->start != TamoHalI2cStartWrite;
    p.target = chunk->ten_bit ? nullptr : &p.slots[(chunk->address >> 1) & 0x7F];
    p.flags |= TamoHalI2cFlagBusy;
    p.phase = Phase::Address;
    p.ready_us = now + hosti2c::kByteUs;
}

uint32_t tamo_hal_i2c_peripheral_flags(TamoHalI2cPeripheral* i2c) {
    tamo_check(i2c == &hosti2c::g_handle);
    tamo_delay_us(hosti2c::kPollCostUs);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    hosti2c::advance(p);
    return p.flags;
}

void tamo_hal_i2c_peripheral_clear_flags(TamoHalI2cPeripheral* i2c, uint32_t flags) {
    tamo_check(i2c == &hosti2c::g_handle);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    // Only the event flags clear; the data flags follow the data registers.
    p.flags &= ~(flags & (TamoHalI2cFlagNack | TamoHalI2cFlagStop));
}

void tamo_hal_i2c_peripheral_write(TamoHalI2cPeripheral* i2c, uint8_t byte) {
    tamo_check(i2c == &hosti2c::g_handle);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    hosti2c::advance(p);
    tamo_check(p.phase == Phase::WaitTx);
    p.flags &= ~static_cast<uint32_t>(TamoHalI2cFlagTxRequest);
    p.tx_byte = byte;
    p.phase = Phase::Byte;
    p.ready_us = hostkernel::now_us() + hosti2c::byte_time(p);
}

uint8_t tamo_hal_i2c_peripheral_read(TamoHalI2cPeripheral* i2c) {
    tamo_check(i2c == &hosti2c::g_handle);
    auto& p = hosti2c::i2c1();
    std::lock_guard lock(p.mutex);
    hosti2c::advance(p);
    tamo_check(p.phase == Phase::WaitRx);
    p.flags &= ~static_cast<uint32_t>(TamoHalI2cFlagRxReady);
    const uint8_t byte = p.rx_byte;
    if (++p.moved == p.chunk.length) {
        hosti2c::end_chunk(p);
    } else {
        hosti2c::start_read_byte(p, hostkernel::now_us());
    }
    return byte;
}
