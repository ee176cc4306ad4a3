/*
 * Connects the simulated charger's power events to the kernel and carries battery and USB power
 * across restarts of the program. An Off event sets g_off and asks the kernel to stop. The main
 * thread then checks powered_off and blocks in wait_for_power until an On event or cancel_wait
 * wakes it through g_changed. hand_over, registered as the board's reset handler, writes a small
 * text file in the state folder, and install reads and deletes it at the next start.
 */
#include "sim_power.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "board_controls.h"
#include "bq25798_model.h"
#include "hal/tamo_hal.h"
#include "host_board.h"
#include "host_i2c.h"
#include "host_kernel.h"

namespace simpower {
namespace {

constexpr const char* kHandOverFile = "power_handover.txt";

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_off = false;
bool g_on_again = false;
bool g_cancelled = false;

void power_event(hosti2c::PowerEvent event, void*) {
    switch (event) {
        case hosti2c::PowerEvent::Off: {
            {
                std::lock_guard lock(g_mutex);
                g_off = true;
                // Forgets an earlier On, so wait_for_power only returns true for an On that
                // follows this Off.
                g_on_again = false;
            }
            hostkernel::request_stop();
            break;
        }
        case hosti2c::PowerEvent::On: {
            std::lock_guard lock(g_mutex);
            g_on_again = true;
            g_changed.notify_all();
            break;
        }
        case hosti2c::PowerEvent::Reset:
            // The rail goes down and up again: the processor starts from reset.
            tamo_hal_power_reset();
    }
}

void take_hand_over() {
    const std::string path = hostboard::state_path(kHandOverFile);
    if (path.empty()) return;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return;
    double percent = -1;
    char charger[32] = {};
    // Expects "battery <percent>" then "usb <name>"; fields counts the matches, so a file with
    // only a readable battery line still restores the charge.
    const int fields = std::fscanf(file, "battery %lf\nusb %31s", &percent, charger);
    std::fclose(file);
    // Deleted once read, so a start that follows no reset does not take the same values again.
    std::remove(path.c_str());
    if (fields >= 1 && percent >= 0) boardcontrols::set_battery_charge(percent);
    // "-" is what hand_over writes when no charger is in the port.
    if (fields == 2 && std::string(charger) != "-") boardcontrols::plug_usb_power(charger);
}

}  // namespace

void install() {
    take_hand_over();
    hosti2c::charger().set_power_handler(power_event, nullptr);
    hostboard::set_reset_handler(hand_over);
}

bool powered_off() {
    std::lock_guard lock(g_mutex);
    return g_off;
}

bool wait_for_power() {
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_on_again || g_cancelled; });
    // A cancel wins even if power came back as well.
    return g_on_again && !g_cancelled;
}

void cancel_wait() {
    std::lock_guard lock(g_mutex);
    g_cancelled = true;
    g_changed.notify_all();
}

void hand_over() {
    const std::string charger = boardcontrols::usb_power();
    char text[96];
    const int length =
        std::snprintf(text, sizeof(text), "battery %.4f\nusb %s\n", boardcontrols::battery_charge(),
                      charger.empty() ? "-" : charger.c_str());
    hostboard::write_state_file(kHandOverFile, std::span(reinterpret_cast<const uint8_t*>(text),
                                                         static_cast<size_t>(length)));
}

}  // namespace simpower
