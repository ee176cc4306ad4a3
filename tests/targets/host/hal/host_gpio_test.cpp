// Simulated pins: a shared open-drain line pulled by a model and by the firmware, and the edge
// interrupt the firmware attaches to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hal/tamo_hal_gpio.h"
#include "host_gpio.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

TEST(HostGpio, FallingEdgeFromOutsideRunsTheCallbackInInterruptContextOnce) {
    std::atomic<int> calls{0};
    std::atomic<int> listener_lows{0};
    hostgpio::set_listener(
        gpio_917_irq,
        [](bool level, void* context) {
            if (!level) ++*static_cast<std::atomic<int>*>(context);
        },
        &listener_lows);
    sim::run_booted([&] {
        tamo_hal_gpio_init_simple(&gpio_917_irq, GpioModeInterruptFall);
        tamo_hal_gpio_add_int_callback(
            &gpio_917_irq,
            [](void* context) {
                EXPECT_TRUE(tamo_kernel_is_irq_or_masked());
                ++*static_cast<std::atomic<int>*>(context);
            },
            &calls);
        std::thread model([] {
            hostgpio::drive_external(gpio_917_irq, true);
            hostgpio::drive_external(gpio_917_irq, false);  // the rising edge is not watched
        });
        model.join();
        tamo_delay_ms(1);
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(tamo_hal_gpio_read(&gpio_917_irq));
        tamo_hal_gpio_remove_int_callback(&gpio_917_irq);

        // The firmware's own pulse on the open-drain line is seen outside.
        tamo_hal_gpio_init_simple(&gpio_917_irq, GpioModeOutputOpenDrain);
        tamo_hal_gpio_write(&gpio_917_irq, false);
        EXPECT_FALSE(hostgpio::level(gpio_917_irq));
        tamo_hal_gpio_write(&gpio_917_irq, true);
        tamo_hal_gpio_init_simple(&gpio_917_irq, GpioModeInput);
        return 0;
    });
    hostgpio::set_listener(gpio_917_irq, nullptr, nullptr);
    EXPECT_EQ(listener_lows.load(), 1);
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
