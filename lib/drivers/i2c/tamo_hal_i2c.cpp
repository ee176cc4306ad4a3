/*
 * Runs I2C bus 1 and its one handle. A bus callback creates, locks and unlocks the bus mutex and
 * switches the peripheral clock, and a handle callback enables the peripheral at fast-mode timing.
 * tamo_hal_i2c_init_early must run before the first acquire, since the mutex is created there.
 * Callers bracket transfers with acquire and release, which record the owner in
 * bus->current_handle; every transfer checks it. A transfer is cut into chunks of at most 255
 * bytes, whose flags are polled against one deadline for the whole call.
 */
#include "hal/tamo_hal_i2c.h"

#include <algorithm>

#include "tamo.h"

namespace {

constexpr const char* TAG = "TamoHalI2c";
// Fast mode (about 400 kHz) from the 160 MHz kernel clock.
constexpr uint32_t kTiming = 0x10F02A89;
// Chunk lengths are cast to uint8_t, so longer transfers are cut into chunks joined by reload
// ends.
constexpr size_t kMaxChunk = 255;

TamoMutex* g_bus_1_mutex = nullptr;

void bus_1_event(TamoHalI2cBus* bus, TamoHalI2cBusEvent event) {
    switch (event) {
        case TamoHalI2cBusEventInit:
            // A repeated Init keeps the existing mutex; the owner is cleared either way.
            if (!g_bus_1_mutex) g_bus_1_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
            bus->current_handle = nullptr;
            break;
        case TamoHalI2cBusEventDeinit:
            // Init must run again before the next acquire, since the mutex pointer is now null.
            tamo_mutex_free(g_bus_1_mutex);
            g_bus_1_mutex = nullptr;
            break;
        case TamoHalI2cBusEventLock:
            // Waits without limit and crashes if the lock reports anything but success.
            tamo_check(tamo_mutex_acquire(g_bus_1_mutex, TamoWaitForever) == TamoStatusOk);
            break;
        case TamoHalI2cBusEventUnlock:
            tamo_check(tamo_mutex_release(g_bus_1_mutex) == TamoStatusOk);
            break;
        case TamoHalI2cBusEventActivate: {
            tamo::CriticalSection critical;
            tamo_hal_i2c_peripheral_clock(bus->i2c, true);
            break;
        }
        case TamoHalI2cBusEventDeactivate:
            tamo_hal_i2c_peripheral_clock(bus->i2c, false);
            break;
    }
}

void handle_1_event(TamoHalI2cBusHandle* handle, TamoHalI2cBusHandleEvent event) {
    // Any event other than activate disables the peripheral.
    tamo_hal_i2c_peripheral_enable(handle->bus->i2c, event == TamoHalI2cBusHandleEventActivate,
                                   kTiming);
}

// The deadline of one call, on the tick (1 ms).
class Deadline {
  public:
    explicit Deadline(uint32_t timeout_ms) : start_(tamo_get_tick()), timeout_(timeout_ms) {}
    // The unsigned difference survives tick wraparound: start 0xFFFFFFF0 and now 0x00000010 give
    // 32 ms.
    bool passed() const { return tamo_get_tick() - start_ >= timeout_; }

  private:
    uint32_t start_;
    uint32_t timeout_;
};

// Waits for any of `flags`; false when the deadline passes or the peripheral stopped the
// transfer on its own (a NACK) first.
bool wait_for(TamoHalI2cPeripheral* i2c, uint32_t flags, const Deadline& deadline) {
    // A wanted flag wins over a NACK in the same read, and the deadline is checked last.
    for (;;) {
        const uint32_t status = tamo_hal_i2c_peripheral_flags(i2c);
        if (status & flags) return true;
        if (status & TamoHalI2cFlagNack) return false;
        if (deadline.passed()) return false;
    }
}

// Sets how the last chunk ends; earlier chunks of a long transfer always use reload.
TamoHalI2cChunkEnd chunk_end_for(TamoHalI2cEnd end) {
    switch (end) {
        case TamoHalI2cEndStop:
            return TamoHalI2cChunkEndAutoStop;
        case TamoHalI2cEndAwaitRestart:
            return TamoHalI2cChunkEndSoftware;
        case TamoHalI2cEndPause:
            return TamoHalI2cChunkEndReload;
    }
    // Reached only by a value outside the enum.
    tamo_crash("Unknown I2C end");
}

// Only a ten-bit read restart uses the read-header start; Resume sends no start at all.
TamoHalI2cStart start_for(TamoHalI2cBegin begin, bool read, bool ten_bit) {
    switch (begin) {
        case TamoHalI2cBeginStart:
            return read ? TamoHalI2cStartRead : TamoHalI2cStartWrite;
        case TamoHalI2cBeginRestart:
            if (!read) return TamoHalI2cStartWrite;
            return ten_bit ? TamoHalI2cStartTenBitReadHeader : TamoHalI2cStartRead;
        case TamoHalI2cBeginResume:
            return TamoHalI2cStartNone;
    }
    tamo_crash("Unknown I2C begin");
}

// One chunk: its bytes, then its end. The Stop flag is cleared in every case, so that a NACK's
// automatic STOP does not linger into the next transaction.
bool move_chunk(TamoHalI2cPeripheral* i2c, const TamoHalI2cChunk& chunk, uint8_t* rx,
                const uint8_t* tx, const Deadline& deadline) {
    tamo_hal_i2c_peripheral_begin_chunk(i2c, &chunk);
    bool moved = true;
    for (size_t i = 0; i < chunk.length && moved; ++i) {
        if (chunk.read) {
            moved = wait_for(i2c, TamoHalI2cFlagRxReady, deadline);
            if (moved) rx[i] = tamo_hal_i2c_peripheral_read(i2c);
        } else {
            moved = wait_for(i2c, TamoHalI2cFlagTxRequest, deadline);
            if (moved) tamo_hal_i2c_peripheral_write(i2c, tx[i]);
        }
    }
    // An auto-stop chunk is done at STOP; software and reload chunks are done at transfer complete
    // or transfer complete reload.
    const uint32_t end_flag = chunk.end == TamoHalI2cChunkEndAutoStop
                                  ? TamoHalI2cFlagStop
                                  : TamoHalI2cFlagTransferComplete | TamoHalI2cFlagTransferReload;
    // A failed byte phase skips the end wait, yet the flags are still cleared.
    const bool ended = moved && wait_for(i2c, end_flag, deadline);
    tamo_hal_i2c_peripheral_clear_flags(i2c, TamoHalI2cFlagStop | TamoHalI2cFlagNack);
    return ended;
}

bool transfer(TamoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read, uint8_t* rx,
              const uint8_t* tx, size_t size, TamoHalI2cBegin begin, TamoHalI2cEnd end,
              uint32_t timeout_ms) {
    tamo_check(handle && handle->bus && handle->bus->current_handle == handle);
    tamo_check(size > 0 && (rx || tx));
    TamoHalI2cPeripheral* i2c = handle->bus->i2c;
    const Deadline deadline(timeout_ms);
    // Only a fresh start waits for an idle bus; restart and resume continue a transaction this
    // handle already keeps busy.
    if (begin == TamoHalI2cBeginStart) {
        while (tamo_hal_i2c_peripheral_flags(i2c) & TamoHalI2cFlagBusy) {
            if (deadline.passed()) return false;
        }
    }
    TamoHalI2cStart start = start_for(begin, read, ten_bit);
    // 600 bytes go as 255 and 255 with reload ends, then 90 with the caller's end; only the first
    // carries the start, and one deadline bounds all three.
    for (size_t offset = 0; offset < size;) {
        const size_t remaining = size - offset;
        const TamoHalI2cChunk chunk{
            .address = address,
            .ten_bit = ten_bit,
            .read = read,
            .length = static_cast<uint8_t>(std::min(remaining, kMaxChunk)),
            .end = remaining > kMaxChunk ? TamoHalI2cChunkEndReload : chunk_end_for(end),
            .start = start,
        };
        // A failed chunk ends the call at once; no later chunk is sent.
        if (!move_chunk(i2c, chunk, read ? rx + offset : nullptr, read ? nullptr : tx + offset,
                        deadline)) {
            return false;
        }
        offset += chunk.length;
        start = TamoHalI2cStartNone;
    }
    return true;
}

}  // namespace

// i2c stays null until tamo_hal_i2c_init_early binds the bus 1 peripheral.
TamoHalI2cBus tamo_hal_i2c_bus_1 = {
    .i2c = nullptr,
    .current_handle = nullptr,
    .callback = bus_1_event,
};

TamoHalI2cBusHandle tamo_hal_i2c_handle_1 = {
    .bus = &tamo_hal_i2c_bus_1,
    .callback = handle_1_event,
};

// Binds the peripheral, then the Init event creates the mutex that acquire locks.
void tamo_hal_i2c_init_early() {
    tamo_hal_i2c_bus_1.i2c = tamo_hal_i2c1_peripheral();
    tamo_hal_i2c_bus_1.callback(&tamo_hal_i2c_bus_1, TamoHalI2cBusEventInit);
}

void tamo_hal_i2c_deinit_early() {
    tamo_hal_i2c_bus_1.callback(&tamo_hal_i2c_bus_1, TamoHalI2cBusEventDeinit);
}

void tamo_hal_i2c_init() {
    TAMO_LOG_I(TAG, "Init OK");
}

// Lock, then claim (crashing if another handle is still recorded), then clock on, then the
// peripheral enabled.
void tamo_hal_i2c_acquire(TamoHalI2cBusHandle* handle) {
    tamo_check(handle && handle->bus);
    TamoHalI2cBus* bus = handle->bus;
    bus->callback(bus, TamoHalI2cBusEventLock);
    tamo_check(!bus->current_handle);
    bus->current_handle = handle;
    bus->callback(bus, TamoHalI2cBusEventActivate);
    handle->callback(handle, TamoHalI2cBusHandleEventActivate);
}

// Reverse of acquire; the owner is cleared before unlocking, so the next locker finds
// current_handle null.
void tamo_hal_i2c_release(TamoHalI2cBusHandle* handle) {
    tamo_check(handle && handle->bus && handle->bus->current_handle == handle);
    TamoHalI2cBus* bus = handle->bus;
    handle->callback(handle, TamoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, TamoHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, TamoHalI2cBusEventUnlock);
}

bool tamo_hal_i2c_tx_ext(TamoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, TamoHalI2cBegin begin, TamoHalI2cEnd end,
                         uint32_t timeout_ms) {
    return transfer(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout_ms);
}

bool tamo_hal_i2c_rx_ext(TamoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, TamoHalI2cBegin begin, TamoHalI2cEnd end,
                         uint32_t timeout_ms) {
    return transfer(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout_ms);
}

bool tamo_hal_i2c_tx(TamoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms) {
    // A zero timeout would pass the deadline at once; the _ext calls do not check this.
    tamo_check(timeout_ms > 0);
    return tamo_hal_i2c_tx_ext(handle, address, false, data, size, TamoHalI2cBeginStart,
                               TamoHalI2cEndStop, timeout_ms);
}

bool tamo_hal_i2c_trx(TamoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms) {
    // Two transactions: the write ends with STOP and the read begins with a new START rather than
    // a restart; a failed write skips the read.
    return tamo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout_ms) &&
           tamo_hal_i2c_rx_ext(handle, address, false, rx_data, rx_size, TamoHalI2cBeginStart,
                               TamoHalI2cEndStop, timeout_ms);
}

bool tamo_hal_i2c_read_reg_8(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms) {
    return tamo_hal_i2c_trx(handle, address, &reg, 1, value, 1, timeout_ms);
}

bool tamo_hal_i2c_read_mem(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address,
                           uint8_t* data, size_t length, uint32_t timeout_ms) {
    return tamo_hal_i2c_trx(handle, address, &mem_address, 1, data, length, timeout_ms);
}

bool tamo_hal_i2c_write_reg_8(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms) {
    const uint8_t frame[] = {reg, value};
    return tamo_hal_i2c_tx(handle, address, frame, sizeof(frame), timeout_ms);
}

bool tamo_hal_i2c_write_reg_16(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms) {
    // Value 0x1234 goes out as reg, 0x12, 0x34.
    const uint8_t frame[] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return tamo_hal_i2c_tx(handle, address, frame, sizeof(frame), timeout_ms);
}
