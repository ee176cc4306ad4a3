// The board's I2C bus (I2C1: battery charger and light sensor). A driver takes the bus through a
// handle, issues transfers with a time-out and gives the bus back; the bus and the handle
// configure the peripheral and its pins through their event callbacks.
//
// Thread context: threads only (transfers poll the peripheral on the calling thread; acquire
// waits on the bus mutex). The owner of the bus (from acquire to release) is the only caller of
// the transfer functions. Misuse (a null handle, a transfer or release by a handle that is not
// current, acquiring a bus that has a current handle, a Start...Stop write with a zero time-out)
// crashes. Transfers report failure (time-out, NACK, bus not idle) by returning false; nothing is
// logged and the bus stays usable.
//
// Addresses are in the 8-bit form (the 7-bit address shifted left by one, 0xD6 for the charger),
// or 10-bit addresses with `ten_bit` set.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    TamoHalI2cBusEventInit = 0,
    TamoHalI2cBusEventDeinit = 1,
    TamoHalI2cBusEventLock = 2,
    TamoHalI2cBusEventUnlock = 3,
    TamoHalI2cBusEventActivate = 4,
    TamoHalI2cBusEventDeactivate = 5,
} TamoHalI2cBusEvent;

typedef enum : uint8_t {
    TamoHalI2cBusHandleEventActivate = 0,
    TamoHalI2cBusHandleEventDeactivate = 1,
} TamoHalI2cBusHandleEvent;

// How a transfer begins.
typedef enum : uint8_t {
    TamoHalI2cBeginStart = 0,    // START once the bus is idle
    TamoHalI2cBeginRestart = 1,  // repeated START after a transfer that ended with AwaitRestart
    TamoHalI2cBeginResume = 2,   // continue a paused transfer without any START
} TamoHalI2cBegin;

// How a transfer ends.
typedef enum : uint8_t {
    TamoHalI2cEndStop = 0,          // STOP after the last byte
    TamoHalI2cEndAwaitRestart = 1,  // hold the bus for a following Restart
    TamoHalI2cEndPause = 2,         // hold the bus for a following Resume
} TamoHalI2cEnd;

typedef struct TamoHalI2cBus TamoHalI2cBus;
typedef struct TamoHalI2cBusHandle TamoHalI2cBusHandle;

typedef void (*TamoHalI2cBusEventCallback)(TamoHalI2cBus* bus, TamoHalI2cBusEvent event);
typedef void (*TamoHalI2cBusHandleEventCallback)(TamoHalI2cBusHandle* handle,
                                                 TamoHalI2cBusHandleEvent event);

typedef struct TamoHalI2cPeripheral TamoHalI2cPeripheral;

struct TamoHalI2cBus {
    TamoHalI2cPeripheral* i2c;
    TamoHalI2cBusHandle* current_handle;
    TamoHalI2cBusEventCallback callback;
};

struct TamoHalI2cBusHandle {
    TamoHalI2cBus* bus;
    TamoHalI2cBusHandleEventCallback callback;
};

// I2C1, guarded by one mutex, and the one handle all its devices share.
extern TamoHalI2cBus tamo_hal_i2c_bus_1;
extern TamoHalI2cBusHandle tamo_hal_i2c_handle_1;

// Board start-up: Init (creates the bus mutex) and Deinit of bus 1, before the scheduler runs.
void tamo_hal_i2c_init_early();
void tamo_hal_i2c_deinit_early();
// On the Init thread: logs that the bus is ready.
void tamo_hal_i2c_init();

// Takes the bus (waits without limit) and activates it and the handle.
void tamo_hal_i2c_acquire(TamoHalI2cBusHandle* handle);
// Deactivates the handle and the bus and gives the bus back.
void tamo_hal_i2c_release(TamoHalI2cBusHandle* handle);

// One transfer: `begin` and `end` as above; the whole call, every 255-byte chunk included, must
// finish within `timeout_ms`. `data` is only used during the call.
bool tamo_hal_i2c_tx_ext(TamoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, TamoHalI2cBegin begin, TamoHalI2cEnd end,
                         uint32_t timeout_ms);
bool tamo_hal_i2c_rx_ext(TamoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, TamoHalI2cBegin begin, TamoHalI2cEnd end,
                         uint32_t timeout_ms);

// A Start...Stop write.
bool tamo_hal_i2c_tx(TamoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout_ms);
// A complete write, then (only when it succeeded) a complete read, each with its own time-out;
// no repeated START between them.
bool tamo_hal_i2c_trx(TamoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms);
// Register helpers over trx and tx: the register (memory address) byte, then the value(s).
bool tamo_hal_i2c_read_reg_8(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                             uint8_t* value, uint32_t timeout_ms);
bool tamo_hal_i2c_read_mem(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address,
                           uint8_t* data, size_t length, uint32_t timeout_ms);
bool tamo_hal_i2c_write_reg_8(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                              uint8_t value, uint32_t timeout_ms);
// Writes the high byte first.
bool tamo_hal_i2c_write_reg_16(TamoHalI2cBusHandle* handle, uint8_t address, uint8_t reg,
                               uint16_t value, uint32_t timeout_ms);

// ---- the I2C peripheral, as the bus code above programs it -----------------------------------
// Each target implements these with the chip's registers (the host build with a bus model that
// answers from the device models at their addresses). Callers: the bus code only, on the thread
// that owns the bus.

// The peripheral of I2C1.
TamoHalI2cPeripheral* tamo_hal_i2c1_peripheral();

// Switches the peripheral's bus clock on (APB kernel clock selected) or off.
void tamo_hal_i2c_peripheral_clock(TamoHalI2cPeripheral* i2c, bool on);
// On: SDA and SCL as open-drain alternate function, then the peripheral enabled in master mode
// with `timing` (the timing register word), analog filter on, clock stretching on. Off: the
// peripheral disabled, the pins driven high and left analog.
void tamo_hal_i2c_peripheral_enable(TamoHalI2cPeripheral* i2c, bool on, uint32_t timing);

// The START a chunk begins with.
typedef enum : uint8_t {
    TamoHalI2cStartNone = 0,              // continue after a reload (Resume)
    TamoHalI2cStartWrite = 1,             // START, address, write direction
    TamoHalI2cStartRead = 2,              // START, address, read direction
    TamoHalI2cStartTenBitReadHeader = 3,  // repeated START with only the 10-bit read header
} TamoHalI2cStart;

// How a chunk ends once its bytes moved.
typedef enum : uint8_t {
    TamoHalI2cChunkEndAutoStop = 0,  // STOP is sent (flag Stop)
    TamoHalI2cChunkEndSoftware = 1,  // the bus is held (flag TransferComplete)
    TamoHalI2cChunkEndReload = 2,    // the bus is held for more bytes (flag TransferReload)
} TamoHalI2cChunkEnd;

typedef struct {
    uint16_t address;  // 8-bit form, or the 10-bit address
    bool ten_bit;
    bool read;
    uint8_t length;  // bytes in this chunk, 1..255
    TamoHalI2cChunkEnd end;
    TamoHalI2cStart start;
} TamoHalI2cChunk;

// Status flags of the peripheral.
typedef enum : uint32_t {
    TamoHalI2cFlagTxRequest = 1u << 1,         // give the next byte
    TamoHalI2cFlagRxReady = 1u << 2,           // a received byte waits
    TamoHalI2cFlagNack = 1u << 4,              // the device did not acknowledge
    TamoHalI2cFlagStop = 1u << 5,              // a STOP was sent
    TamoHalI2cFlagTransferComplete = 1u << 6,  // chunk done, bus held
    TamoHalI2cFlagTransferReload = 1u << 7,    // chunk done, more to come
    TamoHalI2cFlagBusy = 1u << 15,             // a transfer holds the bus
} TamoHalI2cFlag;

// Programs a chunk (and sends its START when it has one).
void tamo_hal_i2c_peripheral_begin_chunk(TamoHalI2cPeripheral* i2c, const TamoHalI2cChunk* chunk);
uint32_t tamo_hal_i2c_peripheral_flags(TamoHalI2cPeripheral* i2c);
void tamo_hal_i2c_peripheral_clear_flags(TamoHalI2cPeripheral* i2c, uint32_t flags);
// The transmit and receive data registers.
void tamo_hal_i2c_peripheral_write(TamoHalI2cPeripheral* i2c, uint8_t byte);
uint8_t tamo_hal_i2c_peripheral_read(TamoHalI2cPeripheral* i2c);
