// The GUI service on a booted core as at boot: storage, power, both display services on their board
// models and the GUI, with the "input_events" and "light_sensor_events" hubs provided by the test,
// in virtual time.
#pragma once

#include <functional>

#include "back_display/back_display.h"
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
#include "storage_fixture.h"

class GuiFixture : public StorageFixture {
  protected:
    void SetUp() override {
        StorageFixture::SetUp();
        hostgpdma::reset();
        hostfront::reset_board();
        hosti2c::reset_board();
        hostoled::reset_board();
    }
    void TearDown() override {
        hosti2c::reset_board();
        hostoled::reset_board();
        StorageFixture::TearDown();
    }

    struct Context {
        Gui* gui;
        TamoPubSub* input;
        TamoPubSub* light;
    };

    void run_gui(const std::function<void(const Context&)>& body) {
        run([&](Storage*) {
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
            body({gui, input, light});
            // The library is left to the next run: the GUI thread is outside it while the lock is
            // held, and the run ends with the lock still taken.
            gui_lock(gui);
            gfx::deinit();
            // The services hold their records for their lifetime, which ends with this run.
            for (const char* name :
                 {RECORD_GUI, RECORD_FRONT_DISPLAY, RECORD_BACK_DISPLAY, RECORD_POWER,
                  RECORD_INPUT_EVENTS, RECORD_LIGHT_SENSOR_EVENTS}) {
                while (!tamo_record_destroy(name))
                    tamo_record_close(name);
            }
            tamo_record_close(RECORD_STORAGE);  // the library's file-system driver
            tamo_hal_gpio_remove_int_callback(&gpio_charger_int);
        });
    }

    static void publish_key(TamoPubSub* input, InputKey key, InputType type) {
        const InputEvent event{key, type, 0, 0};
        tamo_pubsub_publish(input, &event);
    }

    // Long enough for a refresh, the front transfer and the OLED's next frame sync.
    static void settle() { tamo_delay_ms(60); }
};
