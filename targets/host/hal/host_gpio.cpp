// Simulated pins: levels from the firmware's configuration and the models' pulls, edge detection
// and the sixteen pin-number interrupt lines.
#include "host_gpio.h"

#include <array>
#include <mutex>

#include "hal/tamo_hal_spi.h"
#include "host_kernel.h"
#include "tamo.h"

// Pins identify their port by the address of one of these blocks; the letter is the only content.
struct GpioPort {
    char name;
};

namespace {

constexpr size_t kPortCount = 10;  // A..J
constexpr size_t kPinCount = 16;

std::array<GpioPort, kPortCount> g_port_blocks{
    {{'A'}, {'B'}, {'C'}, {'D'}, {'E'}, {'F'}, {'G'}, {'H'}, {'I'}, {'J'}}};

// `output` starts true, so a pin switched to an output mode before any write drives high;
// `external_low` is set only by models.
struct PinState {
    GpioMode mode = GpioModeInput;
    bool output = true;
    bool external_low = false;
    hostgpio::LevelListener listener = nullptr;
    void* listener_context = nullptr;
};

// One line per pin number, shared by all ports; `source` makes sure only edges of the pin that
// registered the callback are reported, not those of the same number on another port.
struct Line {
    const PinState* source = nullptr;  // the pin whose callback owns the line
    GpioExtiCallback callback = nullptr;
    void* context = nullptr;
    bool rise_pending = false;
    bool fall_pending = false;
};

std::mutex g_mutex;
PinState g_pins[kPortCount][kPinCount];
Line g_lines[kPinCount];

unsigned pin_number(const GpioPin& pin) {
    // The mask must have exactly one bit set; 0x0040 gives pin number 6.
    tamo_check(pin.pin != 0 && (pin.pin & (pin.pin - 1)) == 0);
    return static_cast<unsigned>(__builtin_ctz(pin.pin));
}

PinState& state_of(const GpioPin& pin) {
    const GpioPort* first = g_port_blocks.data();
    tamo_check(pin.port >= first && pin.port < first + kPortCount);
    return g_pins[pin.port - first][pin_number(pin)];
}

// Push-pull outputs ignore the outside; open-drain is low when either side pulls low. Every other
// mode reads high unless a model pulls low: an input held low by a model reads false.
bool level_of(const PinState& s) {
    switch (s.mode) {
        case GpioModeOutputPushPull:
        case GpioModeAltFunctionPushPull:
            return s.output;
        case GpioModeOutputOpenDrain:
        case GpioModeAltFunctionOpenDrain:
            return s.output && !s.external_low;
        default:
            return !s.external_low;
    }
}

// Only the three interrupt modes see edges; the event modes and all others return false.
bool sees(GpioMode mode, bool rising) {
    switch (mode) {
        case GpioModeInterruptRise:
            return rising;
        case GpioModeInterruptFall:
            return !rising;
        case GpioModeInterruptRiseFall:
            return true;
        default:
            return false;
    }
}

// Applies `change` to the pin and reports a level change to the line and to the listener.
template <typename Change>
void update(const GpioPin& pin, bool by_firmware, Change change) {
    // The edge and the listener are captured under the mutex and acted on after it is released, so
    // a listener may call `level` without deadlocking.
    hostgpio::LevelListener listener = nullptr;
    void* listener_context = nullptr;
    bool edge = false;
    bool now = false;
    const unsigned n = pin_number(pin);
    {
        std::lock_guard lock(g_mutex);
        PinState& s = state_of(pin);
        const bool before = level_of(s);
        change(s);
        now = level_of(s);
        // No level change, nothing to report: writing an output value while the pin is still an
        // input changes nothing visible.
        if (before == now) return;
        Line& line = g_lines[n];
        if (line.source == &s && line.callback && sees(s.mode, now)) {
            (now ? line.rise_pending : line.fall_pending) = true;
            edge = true;
        }
        // Only the firmware's changes reach the listener; a model's own `drive_external` is not
        // echoed back to it.
        if (by_firmware) {
            listener = s.listener;
            listener_context = s.listener_context;
        }
    }
    if (edge) hostkernel::irq_trigger(hostgpio::kFirstIrqLine + n);
    if (listener) {
        hostkernel::HostCodeScope host_code;
        listener(now, listener_context);
    }
}

// The context is the pin number. Each flag is cleared under the mutex before its callback runs, so
// an edge during the callback is flagged again.
void line_isr(void* context) {
    Line& line = g_lines[reinterpret_cast<uintptr_t>(context)];
    for (bool* pending : {&line.rise_pending, &line.fall_pending}) {
        GpioExtiCallback callback;
        void* callback_context;
        {
            std::lock_guard lock(g_mutex);
            if (!*pending) continue;
            *pending = false;
            callback = line.callback;
            callback_context = line.context;
        }
        if (callback) callback(callback_context);
    }
}

}  // namespace

// Port block 0 is 'A' and 2 is 'C'; `gpio_917_irq` is pin C6.
const GpioPin gpio_917_irq{&g_port_blocks[2], 1u << 6};
const GpioPin gpio_back_display_spi_sclk{&g_port_blocks[0], 1u << 5};
const GpioPin gpio_back_display_spi_sdin{&g_port_blocks[0], 1u << 7};
const GpioPin gpio_back_display_cs{&g_port_blocks[0], 1u << 6};
const GpioPin gpio_back_display_dc{&g_port_blocks[2], 1u << 4};
const GpioPin gpio_back_display_vcc_en{&g_port_blocks[0], 1u << 0};
const GpioPin gpio_back_display_fr{&g_port_blocks[2], 1u << 5};

void tamo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    tamo_check(pin && mode <= GpioModeEventRiseFall && pull <= GpioPullDown &&
               speed <= GpioSpeedVeryHigh);
    // Alternate-function modes are refused here, though `level_of` handles them.
    tamo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    // Only the mode changes; the output value remains from an earlier write, so writing first sets
    // the level the pin takes when it becomes an output.
    update(*pin, true, [&](PinState& s) { s.mode = mode; });
}

void tamo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    tamo_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void tamo_hal_gpio_write(const GpioPin* pin, bool state) {
    tamo_check(pin);
    update(*pin, true, [&](PinState& s) { s.output = state; });
}

bool tamo_hal_gpio_read(const GpioPin* pin) {
    tamo_check(pin);
    return hostgpio::level(*pin);
}

void tamo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    tamo_check(pin && callback);
    const unsigned n = pin_number(*pin);
    {
        std::lock_guard lock(g_mutex);
        Line& line = g_lines[n];
        // A pin number holds one callback at a time; it must be removed before another pin of that
        // number can take it.
        tamo_check(!line.callback);
        line = Line{&state_of(*pin), callback, context, false, false};
    }
    hostkernel::irq_attach(hostgpio::kFirstIrqLine + n, "EXTI", line_isr,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
}

void tamo_hal_gpio_remove_int_callback(const GpioPin* pin) {
    tamo_check(pin);
    const unsigned n = pin_number(*pin);
    {
        std::lock_guard lock(g_mutex);
        // Clears the line of this pin number, whichever port's pin registered it.
        g_lines[n] = Line{};
    }
    hostkernel::irq_detach(hostgpio::kFirstIrqLine + n);
}

namespace hostgpio {

void drive_external(const GpioPin& pin, bool low) {
    update(pin, false, [&](PinState& s) { s.external_low = low; });
}

GpioPin pin(char port, unsigned number) {
    tamo_check(port >= 'A' && port < 'A' + static_cast<char>(kPortCount) && number < kPinCount);
    return GpioPin{&g_port_blocks[static_cast<size_t>(port - 'A')],
                   static_cast<uint16_t>(1u << number)};
}

bool level(const GpioPin& pin) {
    std::lock_guard lock(g_mutex);
    return level_of(state_of(pin));
}

void set_listener(const GpioPin& pin, LevelListener listener, void* context) {
    std::lock_guard lock(g_mutex);
    PinState& s = state_of(pin);
    s.listener = listener;
    s.listener_context = context;
}

}  // namespace hostgpio
