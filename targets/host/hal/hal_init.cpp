// Board set-up of the simulated board. Only the steps the simulated board has are real here; the
// others (clock trees, pin muxing, bus timings) have nothing to configure on the host.
#include <unistd.h>

#include "hal/tamo_hal.h"
#include "hal/tamo_hal_flash.h"
#include "hal/tamo_hal_rtc.h"
#include "host_board.h"
#include "tamo.h"
#include "tamo_hal_sai.h"

namespace {

// USART6 of the simulated board is the program's standard output.
void serial_log_output(const uint8_t* data, size_t size, void*) {
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written <= 0) return;  // nobody reads the console any more: drop, as a UART would
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

void tamo_hal_init_early() {
    hostboard::load_identity();
    tamo_hal_rtc_init_early();
    tamo_hal_nvm_init_early();
}

void tamo_hal_init() {
    tamo_hal_nvm_init();
    tamo_hal_rtc_init();
    tamo_hal_flash_init();
    tamo_hal_sai_init();
}

void tamo_hal_serial_control_set_logging_config(TamoHalSerialId serial, uint32_t baud_rate) {
    tamo_check(serial == TamoHalSerialIdUsart6);
    (void)baud_rate;  // a host console has no baud rate
    tamo_log_add_handler(TamoLogHandler{serial_log_output, nullptr});
}
