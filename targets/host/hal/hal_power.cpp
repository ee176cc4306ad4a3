// The wake lock and the heap accounting mode of the simulated board.
#include <limits>

#include "hal/tamo_hal.h"
#include "tamo.h"

namespace {

uint8_t g_insomnia = 0;

}  // namespace

void tamo_hal_power_insomnia_enter() {
    tamo::CriticalSection section;
    tamo_check(g_insomnia < std::numeric_limits<uint8_t>::max());
    ++g_insomnia;
}

void tamo_hal_power_insomnia_exit() {
    tamo::CriticalSection section;
    tamo_check(g_insomnia > 0);
    --g_insomnia;
}

bool tamo_hal_power_sleep_available() {
    tamo::CriticalSection section;
    return g_insomnia == 0;
}

TamoHalMemoryHeapTrackMode tamo_hal_memory_get_heap_track_mode() {
    return TamoHalMemoryHeapTrackModeNone;
}
