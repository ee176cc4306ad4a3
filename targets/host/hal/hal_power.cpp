// The power part of the simulated board: the wake lock, the heap accounting mode, the power pins
// and the co-processor reset. The co-processor model sees its reset pin through the pin's level
// listener; the system bootloader is not simulated: the board stops there, as a device waiting
// for a firmware download does.
#include <cstdio>
#include <limits>

#include "hal/tamo_hal.h"
#include "hal/tamo_hal_power.h"
#include "host_gpio.h"
#include "host_kernel.h"
#include "tamo.h"

const GpioPin gpio_charger_int = hostgpio::pin('C', 0);
const GpioPin gpio_917_reset = hostgpio::pin('A', 4);
const GpioPin gpio_917_boot = hostgpio::pin('C', 7);

namespace {

uint8_t g_insomnia = 0;
constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootloaderStartMs = 150;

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

void tamo_hal_power_reset_917(bool to_dfu) {
    tamo_hal_gpio_write(&gpio_917_boot, true);
    tamo_hal_gpio_write(&gpio_917_reset, true);
    tamo_hal_gpio_init_simple(&gpio_917_boot, GpioModeOutputPushPull);
    tamo_hal_gpio_init_simple(&gpio_917_reset, GpioModeOutputPushPull);
    if (to_dfu) tamo_hal_gpio_write(&gpio_917_boot, false);
    tamo_hal_gpio_write(&gpio_917_reset, false);
    tamo_delay_ms(kResetPulseMs);
    tamo_hal_gpio_write(&gpio_917_reset, true);
    if (to_dfu) tamo_delay_ms(kBootloaderStartMs);
    tamo_hal_gpio_init_simple(&gpio_917_boot, GpioModeAnalog);
    tamo_hal_gpio_init_simple(&gpio_917_reset, GpioModeAnalog);
}

void tamo_hal_power_jump_to_bootloader() {
    {
        hostkernel::HostCodeScope host;
        std::fprintf(stderr, "\ntuvobox-sim: in the system bootloader (not simulated); stopped\n");
    }
    hostkernel::request_stop();
    for (;;)
        tamo_delay_ms(1000);
}
