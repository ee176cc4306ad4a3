// Board set-up of the simulated board. Only the steps the simulated board has are real here; the
// others (clock trees, pin muxing, bus timings) have nothing to configure on the host.
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_flash.h"
#include "hal/tamo_hal_i2c.h"
#include "hal/tamo_hal_rtc.h"
#include "hal/tamo_hal_spi.h"
#include "host_board.h"
#include "tamo_hal_sai.h"

void tamo_hal_init_early() {
    hostboard::load_identity();
    tamo_hal_rtc_init_early();
    tamo_hal_spi_config_init_early();
    tamo_hal_i2c_init_early();
    tamo_hal_nvm_init_early();
}

void tamo_hal_init() {
    tamo_hal_nvm_init();
    tamo_hal_serial_control_init();
    tamo_hal_rtc_init();
    tamo_hal_flash_init();
    tamo_hal_spi_config_init();
    tamo_hal_i2c_init();
    tamo_hal_sai_init();
}
