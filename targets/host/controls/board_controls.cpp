#include "board_controls.h"

#include <algorithm>
#include <atomic>

#include "bh1730_model.h"
#include "coproc_model.h"
#include "tamo.h"

namespace boardcontrols {
namespace {

std::atomic<coproc::Model*> g_coprocessor{nullptr};
std::atomic<double> g_ambient_lux{0.0};
std::atomic<uint8_t> g_switch_position{0};

}  // namespace

void attach_coprocessor(coproc::Model* model) {
    g_coprocessor = model;
}

void press_button(Button button) {
    if (coproc::Model* model = g_coprocessor)
        model->send_button(static_cast<uint8_t>(button), true);
}

void release_button(Button button) {
    if (coproc::Model* model = g_coprocessor) {
        model->send_button(static_cast<uint8_t>(button), false);
    }
}

void turn_encoder(int16_t steps) {
    if (coproc::Model* model = g_coprocessor) model->send_encoder(steps);
}

void move_switch(uint8_t position) {
    tamo_check(position < 5);
    g_switch_position = position;
    if (coproc::Model* model = g_coprocessor) model->send_switch(position);
}

uint8_t switch_position() {
    return g_switch_position;
}

void set_ambient_lux(double lux) {
    lux = std::max(lux, 0.0);
    g_ambient_lux = lux;
    hosti2c::light_sensor().set_lux(lux);
}

double ambient_lux() {
    return g_ambient_lux;
}

}  // namespace boardcontrols
