// The LED panel: the supply's enable pin, and what a person sees. In scan period q the chips
// drive their memory line (q - v - 1) mod lines (v: the period of the last frame-start command),
// and the line decoders light the physical line the byte shifted out two periods earlier selects
// (bits 0, 1 and 6 choose a decoder, bits 2..4 its output with the address lines wired in reverse
// order, bit 5 disables all). Physical line L of chip group g is column 24 g + L; channel k drives
// row 15 - k (k < 8) or k - 8; chip j of a group of three drives red, green, blue. The eye averages
// over the whole scan, so each LED glows with the sum of the periods it is lit in, per pass.
#include <cstring>
#include <vector>

#include "hal/tamo_hal_front_display.h"
#include "host_front_display.h"
#include "host_kernel.h"
#include "led_panel_model.h"
#include "tamo.h"

namespace hostfront {
namespace detail {
namespace {

constexpr unsigned kSupplyPinLine = 81;
constexpr unsigned kPanelLine = 82;
constexpr unsigned kDecoderSelectBits[3] = {0, 1, 6};
constexpr uint8_t kDecodersOff = 0x20;

struct SupplyPin {
    bool initialised = false;
    bool high = false;
    bool interrupt_enabled = false;
    TamoHalDisplayPowerCallback callback = nullptr;
    void* context = nullptr;
};

SupplyPin pin;
panels::FrontImage shown;  // sequence 0: nothing published yet

unsigned reversed_address(uint8_t byte) {
    const unsigned a = (byte >> 2) & 7;
    return ((a & 1) << 2) | (a & 2) | ((a >> 2) & 1);
}

unsigned row_of_channel(unsigned k) {
    return k < 8 ? 15 - k : k - 8;
}

panels::FrontImage compute_image() {
    panels::FrontImage image{};
    if (!pin.high) return image;
    const std::optional<Scan> scan = running_scan();
    if (!scan) return image;
    const std::optional<uint64_t> vsync = vsync_period();
    // On the heap: this runs in interrupts on a firmware thread's stack.
    std::vector<uint64_t> sum(image.rgb.size());
    for (unsigned j = 0; j < kChipCount; ++j) {
        const Chip& chip = chips()[j];
        if (!chip.outputs_on) continue;
        const unsigned lines = chip.lines();
        // Chip lines and decoder bytes repeat together after 24 x lines periods: `lines` passes.
        const uint64_t v_plus_1 = vsync ? (*vsync + 1) % lines : 0;
        for (uint64_t q = 0; q < uint64_t{kScanTableBytes} * lines; ++q) {
            const uint8_t byte =
                scan->table[(q + 2 * kScanTableBytes - 2 - scan->first_trigger % kScanTableBytes) %
                            kScanTableBytes];
            if (byte & kDecodersOff) continue;
            const unsigned memory_line = static_cast<unsigned>((q + lines - v_plus_1) % lines);
            for (unsigned d = 0; d < 3; ++d) {
                if (!(byte & (1u << kDecoderSelectBits[d]))) continue;
                const unsigned column = 24 * (j / 3) + 8 * d + reversed_address(byte);
                for (unsigned k = 0; k < kChannels; ++k) {
                    const size_t at =
                        (row_of_channel(k) * panels::kFrontWidth + column) * 3 + j % 3;
                    sum[at] += chip.memory[memory_line * kChannels + k];
                }
            }
        }
        for (size_t at = 0; at < sum.size(); ++at) {
            if (at % 3 != j % 3 || (at / 3 % panels::kFrontWidth) / 24 != j / 3) continue;
            const uint64_t per_pass = (sum[at] + lines / 2) / lines;
            image.rgb[at] =
                static_cast<uint8_t>(std::min<uint64_t>(255, (per_pass * 255 + 32767) / 65535));
        }
    }
    return image;
}

void look(void*) {
    hostkernel::HostCodeScope host_memory;
    panels::FrontImage image = compute_image();
    if (shown.sequence != 0 && image.rgb == shown.rgb) return;
    panels::publish_front(image);
    shown = image;
    shown.sequence = 1;
}

void supply_pin_interrupt(void*) {
    if (pin.interrupt_enabled && pin.callback) pin.callback(pin.context);
}

void drive(bool high) {
    tamo_check(pin.initialised);
    hostkernel::HostCodeScope host_memory;
    if (pin.high == high) return;
    pin.high = high;
    if (!high) chain_power_loss();
    panel_changed();
    if (pin.interrupt_enabled && pin.callback) hostkernel::irq_trigger(kSupplyPinLine);
}

}  // namespace

bool supply_on() {
    return pin.high;
}

uint64_t now_ns() {
    return hostkernel::now_us() * 1000;
}

void panel_changed() {
    hostkernel::irq_attach(kPanelLine, "LED panel", look, nullptr);
    const std::optional<Scan> scan = running_scan();
    const uint64_t pass_us = scan ? scan->period_ns * kScanTableBytes / 1000 : 0;
    hostkernel::irq_raise_at(kPanelLine, hostkernel::now_us() + pass_us + 1);
}

void panel_reset() {
    hostkernel::irq_cancel_timed(kPanelLine);
    hostkernel::irq_detach(kPanelLine);
    hostkernel::irq_detach(kSupplyPinLine);
    pin = SupplyPin{};
    shown = panels::FrontImage{};
}

}  // namespace detail

panels::FrontImage current_image() {
    hostkernel::HostCodeScope host_memory;
    return detail::compute_image();
}

bool supply_on() {
    return detail::supply_on();
}

void reset_board() {
    detail::panel_reset();
    detail::chain_reset();
    detail::octospi_reset();
    detail::scan_reset();
    panels::publish_front(panels::FrontImage{});
}

}  // namespace hostfront

using namespace hostfront::detail;

void tamo_hal_display_power_pin_init() {
    hostkernel::HostCodeScope host_memory;
    pin.initialised = true;
    pin.interrupt_enabled = false;
    hostkernel::irq_attach(kSupplyPinLine, "EXTI12", supply_pin_interrupt, nullptr);
}

bool tamo_hal_display_power_pin_read() {
    return pin.high;
}

void tamo_hal_display_power_pin_attach_callback(TamoHalDisplayPowerCallback callback,
                                                void* context) {
    tamo_check(pin.initialised && callback);
    pin.callback = callback;
    pin.context = context;
}

void tamo_hal_display_power_pin_interrupt_enable() {
    tamo_check(pin.initialised);
    pin.interrupt_enabled = true;
}

void tamo_hal_display_power_pin_interrupt_disable() {
    tamo_check(pin.initialised);
    pin.interrupt_enabled = false;
}

void tamo_hal_display_power_enable() {
    drive(true);
}

void tamo_hal_display_power_disable() {
    drive(false);
}
