// The GUI service on a booted core as at boot: storage, power, both display services on their board
// models and the GUI, with the "input_events" and "light_sensor_events" hubs provided by the test,
// in virtual time.
#pragma once

#include <functional>

#include "gui_rig.h"
#include "storage_fixture.h"

class GuiFixture : public StorageFixture {
  protected:
    void SetUp() override {
        StorageFixture::SetUp();
        guirig::reset_board();
    }
    void TearDown() override {
        hosti2c::reset_board();
        hostoled::reset_board();
        StorageFixture::TearDown();
    }

    using Context = guirig::Context;

    void run_gui(const std::function<void(const Context&)>& body) {
        run([&](Storage*) { guirig::run(body); });
    }

    static void publish_key(TamoPubSub* input, InputKey key, InputType type) {
        const InputEvent event{key, type, 0, 0};
        tamo_pubsub_publish(input, &event);
    }

    // Long enough for a refresh, the front transfer and the OLED's next frame sync.
    static void settle() { tamo_delay_ms(60); }
};
