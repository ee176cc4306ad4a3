// Pins of the board: configuration, levels and per-pin edge callbacks.
//
// Edge callbacks are kept per pin number (0..15), not per port: two pins with the same number on
// different ports cannot both have one. Callbacks run in interrupt context. Configuration and
// callback changes are allowed from any thread or interrupt. Misuse (an unknown port, a pin mask
// that is not a single bit, an occupied callback entry, null callbacks) crashes.
#pragma once

#include <cstdint>

typedef struct GpioPort GpioPort;  // a port's register block

typedef struct {
    GpioPort* port;
    uint16_t pin;  // mask with exactly one bit set
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

typedef void (*GpioExtiCallback)(void* context);

// Pins of the board used by more than one module.
extern const GpioPin
    gpio_917_irq;  // PC6: the co-processor's sync-request line (shared, open drain)

void tamo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
// No pull, low speed.
void tamo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

// Output level of a pin in an output mode (false: low). Any context.
void tamo_hal_gpio_write(const GpioPin* pin, bool state);
// Input level of a pin. Any context.
bool tamo_hal_gpio_read(const GpioPin* pin);

// Stores the callback of the pin's number (the entry must be free) and unmasks its line; the pin
// must be configured in an interrupt mode for edges to be seen.
void tamo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
// Masks the line, drops pending edges and clears the entry. Allowed inside the callback itself.
void tamo_hal_gpio_remove_int_callback(const GpioPin* pin);
