/*
 * Passes each hand control to the simulated part that senses it, and keeps copies of the switch
 * position and light level so they can be read back. The co-processor pointer is atomic, so a
 * control from any thread uses whichever model was attached last. Key, encoder and switch calls
 * send nothing while none is attached. The light is floored at zero. The battery is converted
 * between percent and the charger's 0..1 fraction.
 */
#include "board_controls.h"

#include <algorithm>
#include <atomic>

#include "bh1730_model.h"
#include "bq25798_model.h"
#include "coproc_model.h"
#include "host_ip.h"
#include "tamo.h"
#include "ucpd_model.h"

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
    // The pointer is loaded once into `model`, so a detach happening at the same time cannot leave
    // the call holding null.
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
    // The position is stored even with no co-processor attached, so switch_position still reports
    // the last move.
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

bool plug_usb_power(const std::string& charger) {
    hostucpd::SourceProfile profile;
    if (!hostucpd::SourceProfile::by_name(charger, &profile)) return false;
    // An existing charger is unplugged before the new profile is plugged, so replacing one charger
    // goes through a full unplug.
    if (hostucpd::plugged()) hostucpd::unplug();
    hostucpd::plug(profile);
    return true;
}

void unplug_usb_power() {
    hostucpd::unplug();
}

std::string usb_power() {
    return hostucpd::source_name();
}

void set_battery_charge(double percent) {
    // For example, 150 is clamped to 100 and stored as 1.0, and battery_charge then reads back
    // 100.
    hosti2c::charger().set_battery_charge(std::clamp(percent, 0.0, 100.0) / 100.0);
}

double battery_charge() {
    return hosti2c::charger().battery_charge() * 100.0;
}

void press_power_button() {
    hosti2c::charger().press_power_button();
}

void plug_usb_cable(bool plugged) {
    hostip::set_usb_cable(plugged);
}

bool usb_cable_plugged() {
    return hostip::usb_cable_plugged();
}

}  // namespace boardcontrols
