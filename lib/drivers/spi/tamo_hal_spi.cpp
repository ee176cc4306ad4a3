/*
 * Sets up SPI bus 1 with one device on it, the back display, and runs the lock, select, transmit
 * and release sequence for that device. The bus and the handle each hold an event callback, and
 * the generic functions below only forward Init, Lock, Activate and the matching undo events to
 * them. tamo_hal_spi_config_init_early must run first, because it assigns the peripheral and
 * initialises the bus before the handle. After that each transfer follows acquire, then one or
 * more tx calls, then release. The shared state is g_bus_1_mutex and bus->current_handle.
 */
#include "hal/tamo_hal_spi.h"

#include "tamo.h"

namespace {

constexpr const char* TAG = "TamoHalSpiConfig";

TamoMutex* g_bus_1_mutex = nullptr;

void bus_1_event(TamoHalSpiBus* bus, TamoHalSpiBusEvent event) {
    switch (event) {
        case TamoHalSpiBusEventInit:
            // Init allocates the mutex only when none exists, so a repeated Init keeps the same
            // one; Deinit frees it and sets it to null, so the next Init allocates a new one.
            if (!g_bus_1_mutex) g_bus_1_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
            bus->current_handle = nullptr;
            break;
        case TamoHalSpiBusEventDeinit:
            tamo_mutex_free(g_bus_1_mutex);
            g_bus_1_mutex = nullptr;
            break;
        case TamoHalSpiBusEventLock:
            // Waits with no time-out; any status other than Ok fails the check.
            tamo_check(tamo_mutex_acquire(g_bus_1_mutex, TamoWaitForever) == TamoStatusOk);
            break;
        case TamoHalSpiBusEventUnlock:
            tamo_check(tamo_mutex_release(g_bus_1_mutex) == TamoStatusOk);
            break;
        case TamoHalSpiBusEventActivate:
            // The peripheral clock runs only between acquire and release, because the Activate and
            // Deactivate events bracket each use of the bus.
            tamo_hal_spi_peripheral_clock(bus->spi, true);
            break;
        case TamoHalSpiBusEventDeactivate:
            tamo_hal_spi_peripheral_clock(bus->spi, false);
            break;
    }
}

void back_display_handle_event(TamoHalSpiBusHandle* handle, TamoHalSpiBusHandleEvent event) {
    TamoHalSpiPeripheral* spi = handle->bus->spi;
    switch (event) {
        case TamoHalSpiBusHandleEventInit:
            // High before it becomes an output, so the controller never sees a false select.
            tamo_hal_gpio_write(&handle->cs, true);
            tamo_hal_gpio_init(&handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
            // Connects only SCK and MOSI; miso stays empty because the display link only
            // transmits.
            tamo_hal_spi_peripheral_connect_pins(spi, &handle->sck, &handle->mosi, true);
            break;
        case TamoHalSpiBusHandleEventDeinit:
            tamo_hal_gpio_write(&handle->cs, true);
            tamo_hal_gpio_init_simple(&handle->cs, GpioModeAnalog);
            tamo_hal_spi_peripheral_connect_pins(spi, &handle->sck, &handle->mosi, false);
            break;
        case TamoHalSpiBusHandleEventActivate:
            // The preset is applied only while the peripheral is disabled, so a configuration that
            // is running is never rewritten.
            if (!tamo_hal_spi_peripheral_is_enabled(spi)) {
                tamo_hal_spi_peripheral_configure(spi, &tamo_hal_spi_preset_back_display);
            }
            tamo_hal_spi_peripheral_enable(spi, true);
            // CS goes low only after the peripheral is enabled, and Deactivate raises it before
            // disabling.
            tamo_hal_gpio_write(&handle->cs, false);
            break;
        case TamoHalSpiBusHandleEventDeactivate:
            tamo_hal_gpio_write(&handle->cs, true);
            tamo_hal_spi_peripheral_enable(spi, false);
            break;
    }
}

// Polls the peripheral until one of `flags` shows; false once `timeout_ms` ticks have passed
// since `start`.
bool wait_for(TamoHalSpiPeripheral* spi, uint32_t flags, uint32_t start, uint32_t timeout_ms) {
    while (!(tamo_hal_spi_peripheral_flags(spi) & flags)) {
        // Unsigned subtraction survives tick wrap-around: with start 0xFFFFFFF0 and tick 0x10 the
        // difference is 32. With a timeout of 0, this returns false as soon as the flag is
        // missing.
        if (tamo_get_tick() - start >= timeout_ms) return false;
    }
    return true;
}

}  // namespace

// spi stays null until tamo_hal_spi_config_init_early fills it in.
TamoHalSpiBus tamo_hal_spi_bus_1 = {
    .spi = nullptr,
    .callback = bus_1_event,
    .current_handle = nullptr,
};

TamoHalSpiBusHandle tamo_hal_spi_bus_handle_back_display = {
    .bus = &tamo_hal_spi_bus_1,
    .callback = back_display_handle_event,
    .miso = {},
    .mosi = gpio_back_display_spi_sdin,
    .sck = gpio_back_display_spi_sclk,
    .cs = gpio_back_display_cs,
};

const TamoHalSpiBusCfg tamo_hal_spi_preset_back_display = {
    .mode = TamoHalSpiModeMaster,
    .transfer_dir = TamoHalSpiDirectionTransmitOnly,
    .data_width = 8,
    .clk_polarity = TamoHalSpiPolarityHigh,
    .clk_phase = TamoHalSpiPhaseSecondEdge,
    .nss_mode = TamoHalSpiNssSoftware,
    .baud_prescaller = 0,
    .bit_order = TamoHalSpiBitOrderMsbFirst,
    .crc_mode = false,
    .crc_poly = 0,
};

void tamo_hal_spi_config_init_early() {
    tamo_hal_spi_bus_1.spi = tamo_hal_spi1_peripheral();
    // The bus is initialised before the handle because the handle's Init reads handle->bus->spi.
    tamo_hal_spi_bus_init(&tamo_hal_spi_bus_1);
    tamo_hal_spi_bus_handle_init(&tamo_hal_spi_bus_handle_back_display);
}

void tamo_hal_spi_config_init() {
    TAMO_LOG_I(TAG, "Init OK");
}

void tamo_hal_spi_bus_init(TamoHalSpiBus* bus) {
    tamo_check(bus);
    bus->callback(bus, TamoHalSpiBusEventInit);
}

void tamo_hal_spi_bus_handle_init(TamoHalSpiBusHandle* handle) {
    tamo_check(handle);
    handle->callback(handle, TamoHalSpiBusHandleEventInit);
}

void tamo_hal_spi_acquire(TamoHalSpiBusHandle* handle) {
    tamo_check(handle && handle->bus);
    TamoHalSpiBus* bus = handle->bus;
    bus->callback(bus, TamoHalSpiBusEventLock);
    bus->callback(bus, TamoHalSpiBusEventActivate);
    // Checked after taking the lock, so the bus cannot be claimed while another handle still holds
    // it.
    tamo_check(!bus->current_handle);
    bus->current_handle = handle;
    handle->callback(handle, TamoHalSpiBusHandleEventActivate);
}

void tamo_hal_spi_release(TamoHalSpiBusHandle* handle) {
    tamo_check(handle && handle->bus && handle->bus->current_handle == handle);
    TamoHalSpiBus* bus = handle->bus;
    // Runs in the reverse order of acquire: CS goes high before the clock stops. Unlock comes
    // last, so the next thread to acquire finds current_handle already null.
    handle->callback(handle, TamoHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, TamoHalSpiBusEventDeactivate);
    bus->callback(bus, TamoHalSpiBusEventUnlock);
}

bool tamo_hal_spi_bus_tx(TamoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout_ms) {
    tamo_check(handle && handle->bus && handle->bus->current_handle == handle);
    tamo_check(buffer && size > 0);
    TamoHalSpiPeripheral* spi = handle->bus->spi;
    // start is read once, so timeout_ms limits the whole transfer rather than each byte. For
    // example, a 6400-byte frame must finish within 100 ms in total.
    const uint32_t start = tamo_get_tick();
    for (size_t i = 0; i < size; ++i) {
        if (!wait_for(spi, TamoHalSpiFlagTxRoom, start, timeout_ms)) return false;
        tamo_hal_spi_peripheral_write(spi, buffer[i]);
    }
    // Waits for the last bits to leave, so release does not raise CS in the middle of a byte. The
    // flags are cleared even after a time-out.
    const bool done = wait_for(spi, TamoHalSpiFlagTxComplete, start, timeout_ms);
    // The link only transmits: what the receiver collected is dropped.
    tamo_hal_spi_peripheral_clear_flags(spi, TamoHalSpiFlagTxComplete | TamoHalSpiFlagOverrun);
    return done;
}
