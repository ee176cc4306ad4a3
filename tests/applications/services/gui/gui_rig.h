// The GUI service as at boot, for the GUI tests and the GUI benchmark: power, both display services
// on their board models and the GUI, with the "input_events" and "light_sensor_events" hubs made
// here. The storage service must already run.
#pragma once

#include <iterator>

#include "back_display/back_display.h"
#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "front_display/front_display.h"
#include "gfx/core.h"
#include "gui/gui.h"
#include "hal/tamo_hal_i2c.h"
#include "hal/tamo_hal_power.h"
#include "hal/tamo_hal_spi.h"
#include "host_front_display.h"
#include "host_gpdma.h"
#include "host_i2c.h"
#include "host_oled.h"
#include "light_sensor/light_sensor.h"
#include "power/power.h"
#include "storage/storage.h"
#include "tamo.h"

namespace guirig {

// Puts the board models the GUI drives back as they come out of the factory. Host code.
inline void reset_board() {
    hostgpdma::reset();
    hostfront::reset_board();
    hosti2c::reset_board();
    hostoled::reset_board();
}

struct Context {
    Gui* gui;
    TamoPubSub* input;
    TamoPubSub* light;
};

// On the simulated CPU: starts the services, runs `body` with the GUI and the hubs, and leaves the
// library and the records clean for the next run (the storage service stays the caller's).
template <class Body>
void run(Body&& body) {
    TamoPubSub* light = tamo_pubsub_alloc();
    TamoPubSub* input = tamo_pubsub_alloc();
    tamo_record_create(RECORD_LIGHT_SENSOR_EVENTS, light);
    tamo_record_create(RECORD_INPUT_EVENTS, input);
    tamo_hal_i2c_init_early();
    tamo_hal_spi_config_init_early();
    const CorvanInternalApplication rows[] = {
        {power_srv_app, "PowerSrv", "power_srv", 2048, 0},
        {back_display_srv, "BackDisplaySrv", "back_display", 4096, 0},
        {front_display_srv, "FrontDisplaySrv", "front_display", 4096, 0},
        {gui_srv, "Gui", "gui", 8192, 0},
    };
    corvan_start_services(rows, std::size(rows));
    auto* gui = static_cast<Gui*>(tamo_record_open(RECORD_GUI));
    body(Context{gui, input, light});
    // The library is left to the next run: the GUI thread is outside it while the lock is held,
    // and the run ends with the lock still taken.
    gui_lock(gui);
    gfx::deinit();
    // The services hold their records for their lifetime, which ends with this run.
    for (const char* name : {RECORD_GUI, RECORD_FRONT_DISPLAY, RECORD_BACK_DISPLAY, RECORD_POWER,
                             RECORD_INPUT_EVENTS, RECORD_LIGHT_SENSOR_EVENTS}) {
        while (!tamo_record_destroy(name))
            tamo_record_close(name);
    }
    tamo_record_close(RECORD_STORAGE);  // the library's file-system driver
    tamo_hal_gpio_remove_int_callback(&gpio_charger_int);
}

}  // namespace guirig
