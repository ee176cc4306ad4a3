// The board's SPI bus (SPI1, transmit only: the back display's OLED controller). A driver takes the
// bus through its handle for one transaction, sends, and gives the bus back; the bus and the
// handle switch the peripheral's clock, configuration and chip select through their event
// callbacks.
//
// Thread context: threads only (transfers poll the peripheral on the calling thread; acquire
// waits on the bus mutex). Between acquire and release the owner of the bus is the only caller of
// tamo_hal_spi_bus_tx. Misuse (null objects, a transfer or release by a handle that is not current,
// acquiring a bus that has a current handle, an empty or null transfer) crashes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_gpio.h"

typedef enum : uint8_t {
    TamoHalSpiBusEventInit = 0,
    TamoHalSpiBusEventDeinit = 1,
    TamoHalSpiBusEventLock = 2,
    TamoHalSpiBusEventUnlock = 3,
    TamoHalSpiBusEventActivate = 4,
    TamoHalSpiBusEventDeactivate = 5,
} TamoHalSpiBusEvent;

typedef enum : uint8_t {
    TamoHalSpiBusHandleEventInit = 0,
    TamoHalSpiBusHandleEventDeinit = 1,
    TamoHalSpiBusHandleEventActivate = 2,
    TamoHalSpiBusHandleEventDeactivate = 3,
} TamoHalSpiBusHandleEvent;

typedef struct TamoHalSpiPeripheral TamoHalSpiPeripheral;
typedef struct TamoHalSpiBus TamoHalSpiBus;
typedef struct TamoHalSpiBusHandle TamoHalSpiBusHandle;

typedef void (*TamoHalSpiBusEventCallback)(TamoHalSpiBus* bus, TamoHalSpiBusEvent event);
typedef void (*TamoHalSpiBusHandleEventCallback)(TamoHalSpiBusHandle* handle,
                                                 TamoHalSpiBusHandleEvent event);

struct TamoHalSpiBus {
    TamoHalSpiPeripheral* spi;
    TamoHalSpiBusEventCallback callback;
    TamoHalSpiBusHandle* current_handle;
};

struct TamoHalSpiBusHandle {
    TamoHalSpiBus* bus;
    TamoHalSpiBusHandleEventCallback callback;
    GpioPin miso;  // unused on a transmit-only link
    GpioPin mosi;
    GpioPin sck;
    GpioPin cs;
};

// ---- the peripheral's settings (a handle's preset) ----------------------------------------------

typedef enum : uint8_t { TamoHalSpiModeSlave = 0, TamoHalSpiModeMaster = 1 } TamoHalSpiMode;
typedef enum : uint8_t {
    TamoHalSpiDirectionFullDuplex = 0,
    TamoHalSpiDirectionTransmitOnly = 1,
    TamoHalSpiDirectionReceiveOnly = 2,
} TamoHalSpiDirection;
typedef enum : uint8_t {
    TamoHalSpiPolarityLow = 0,  // the clock idles low
    TamoHalSpiPolarityHigh = 1,
} TamoHalSpiPolarity;
typedef enum : uint8_t {
    TamoHalSpiPhaseFirstEdge = 0,  // data sampled at the first clock edge
    TamoHalSpiPhaseSecondEdge = 1,
} TamoHalSpiPhase;
typedef enum : uint8_t {
    TamoHalSpiNssSoftware = 0,  // chip select is a plain pin driven by the handle
    TamoHalSpiNssHardwareOutput = 1,
} TamoHalSpiNss;
typedef enum : uint8_t {
    TamoHalSpiBitOrderMsbFirst = 0,
    TamoHalSpiBitOrderLsbFirst = 1,
} TamoHalSpiBitOrder;

typedef struct {
    TamoHalSpiMode mode;
    TamoHalSpiDirection transfer_dir;
    uint8_t data_width;  // bits per frame, 4..32
    TamoHalSpiPolarity clk_polarity;
    TamoHalSpiPhase clk_phase;
    TamoHalSpiNss nss_mode;
    uint8_t baud_prescaller;  // the baud-rate field: the kernel clock divided by 2 << field
    TamoHalSpiBitOrder bit_order;
    bool crc_mode;
    uint32_t crc_poly;
} TamoHalSpiBusCfg;

// ---- the board's instances -------------------------------------------------------------------

// SPI1, guarded by one normal mutex, and the back display's handle on it.
extern TamoHalSpiBus tamo_hal_spi_bus_1;
extern TamoHalSpiBusHandle tamo_hal_spi_bus_handle_back_display;
// The preset the back display's handle writes into the peripheral.
extern const TamoHalSpiBusCfg tamo_hal_spi_preset_back_display;

// The back display's pins.
extern const GpioPin gpio_back_display_spi_sclk;  // PA5, SPI1 clock
extern const GpioPin gpio_back_display_spi_sdin;  // PA7, SPI1 data out
extern const GpioPin gpio_back_display_cs;        // PA6, chip select (low: selected)
extern const GpioPin gpio_back_display_dc;        // PC4, low: command, high: data
extern const GpioPin gpio_back_display_vcc_en;    // PA0, panel supply enable
extern const GpioPin gpio_back_display_fr;        // PC5, frame-sync output of the controller

// Board start-up (early, before the services): Init of bus 1 and of the back display's handle.
void tamo_hal_spi_config_init_early();
// On the Init thread: logs that the bus is ready.
void tamo_hal_spi_config_init();

// Send the Init event; null is misuse.
void tamo_hal_spi_bus_init(TamoHalSpiBus* bus);
void tamo_hal_spi_bus_handle_init(TamoHalSpiBusHandle* handle);

// Takes the bus (waits without limit), switches its clock on and activates the handle (preset,
// peripheral on, chip select low).
void tamo_hal_spi_acquire(TamoHalSpiBusHandle* handle);
// Deactivates the handle (chip select high, peripheral off), switches the clock off and gives the
// bus back.
void tamo_hal_spi_release(TamoHalSpiBusHandle* handle);

// Sends `size` bytes and waits until the last one has left the wire. False when the peripheral
// did not take a byte or did not finish within `timeout_ms` (nothing more is sent then; the bus
// stays usable after release). `buffer` is only used during the call.
bool tamo_hal_spi_bus_tx(TamoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout_ms);

// ---- the SPI peripheral, as the bus code above programs it -----------------------------------
// Each target implements these with the chip's registers (the host build with a model of SPI1 and
// the device on its wire). Callers: the bus code only.

// The peripheral of SPI1.
TamoHalSpiPeripheral* tamo_hal_spi1_peripheral();
// Switches the peripheral's bus clock on or off.
void tamo_hal_spi_peripheral_clock(TamoHalSpiPeripheral* spi, bool on);
// Connects the clock and data-out pins to the peripheral (alternate function 5, push-pull, no
// pull, medium speed) or, with `connect` false, leaves them analog.
void tamo_hal_spi_peripheral_connect_pins(TamoHalSpiPeripheral* spi, const GpioPin* sck,
                                          const GpioPin* mosi, bool connect);
bool tamo_hal_spi_peripheral_is_enabled(TamoHalSpiPeripheral* spi);
// Writes a preset into the disabled peripheral.
void tamo_hal_spi_peripheral_configure(TamoHalSpiPeripheral* spi, const TamoHalSpiBusCfg* cfg);
// On: enables the peripheral and, in master mode, starts its transfer engine. Off: disables it;
// bytes still in its FIFO are dropped.
void tamo_hal_spi_peripheral_enable(TamoHalSpiPeripheral* spi, bool on);

// Status flags of the peripheral.
typedef enum : uint32_t {
    TamoHalSpiFlagTxRoom = 1u << 1,       // the transmit FIFO takes another byte
    TamoHalSpiFlagTxComplete = 1u << 12,  // the FIFO is empty and the last byte left the wire
    TamoHalSpiFlagOverrun = 1u << 6,      // a received byte was lost (the link ignores input)
} TamoHalSpiFlag;

uint32_t tamo_hal_spi_peripheral_flags(TamoHalSpiPeripheral* spi);
void tamo_hal_spi_peripheral_clear_flags(TamoHalSpiPeripheral* spi, uint32_t flags);
// Puts a byte into the transmit FIFO (only while TxRoom is set).
void tamo_hal_spi_peripheral_write(TamoHalSpiPeripheral* spi, uint8_t byte);
