#include "board_controls.h"

#include <algorithm>
#include <atomic>

#include "bh1730_model.h"

namespace boardcontrols {
namespace {

std::atomic<double> g_ambient_lux{0.0};

}  // namespace

void set_ambient_lux(double lux) {
    lux = std::max(lux, 0.0);
    g_ambient_lux = lux;
    hosti2c::light_sensor().set_lux(lux);
}

double ambient_lux() {
    return g_ambient_lux;
}

}  // namespace boardcontrols
