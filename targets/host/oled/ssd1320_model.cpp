// The SSD1320 controller and the 160 x 80 panel glass on it.
//
// The glass is wired to the controller's common lines 40 to 119 (top to bottom) and to its
// segments 159 down to 0 (left to right): with the firmware's display offset of 120 and the
// column remap on, memory rows 0..79 and columns 0..159 show upright. The brightness of a pixel
// is its level's pulse width (the gray table, full light at 63 clocks) times the segment current
// (contrast + 1 of 256), published as the value a monitor needs to show that light (gamma 2.2).
#include <algorithm>
#include <cmath>
#include <memory>

#include "hal/tamo_hal_spi.h"
#include "host_gpio.h"
#include "host_kernel.h"
#include "host_oled.h"
#include "oled_internal.h"
#include "panel_images.h"

namespace hostoled {
namespace {

constexpr int kMemoryRows = 160;
constexpr int kMemoryColumnBytes = 80;
constexpr int kFirstCom = 40;
constexpr double kFullLightPulse = 63.0;
constexpr double kDisplayGamma = 2.2;
// 8.33 ms (120 Hz) with the divide ratio 3 and 80 lines the firmware sets.
constexpr uint64_t kLinePeriodUsPerDivide = 8334 / 3;
constexpr unsigned kFrameIrqLine = 110;

// Parameter bytes of the commands that take any; every other byte is a command of its own.
int parameter_count(uint8_t command) {
    switch (command) {
        case 0x20:  // addressing mode
        case 0x81:  // contrast
        case 0xA2:  // display start line
        case 0xA8:  // multiplex ratio
        case 0xAD:  // current reference
        case 0xBC:  // pre-charge voltage
        case 0xD3:  // display offset
        case 0xD5:  // clock divide ratio and oscillator frequency
        case 0xD9:  // pre-charge period
        case 0xDA:  // common pins configuration
        case 0xDB:  // common deselect voltage
            return 1;
        case 0x21:  // column window
        case 0x22:  // row window
            return 2;
        case 0xD8:  // the panel module's drive setting
            return 3;
        case 0xBE:  // gray table, levels 1 to 15
            return 15;
        default:
            return 0;
    }
}

std::array<uint8_t, 16> default_gray() {
    std::array<uint8_t, 16> gray{};
    for (size_t level = 0; level < gray.size(); ++level)
        gray[level] = static_cast<uint8_t>(4 * level);
    return gray;
}

struct Model {
    Controller c;
    std::array<uint8_t, kMemoryRows * kMemoryColumnBytes> memory{};
    uint8_t column_start = 0, column_end = kMemoryColumnBytes - 1;
    uint8_t row_start = 0, row_end = kMemoryRows - 1;
    uint8_t column = 0, row = 0;
    uint8_t command = 0;
    std::array<uint8_t, 15> params{};
    int params_needed = 0;
    int params_seen = 0;
    std::vector<uint8_t> command_log;
    uint32_t unreadable = 0;
    // The pins as the controller last saw them.
    bool selected = false;
    bool data_mode = false;
    bool supply = false;
    bool changed = true;  // since the last published image
    uint32_t frames = 0;
    uint64_t next_frame_us = 0;
};

Model g_model;

void reset_controller(Model& m) {
    m = Model{};
    m.c.gray = default_gray();
    // Display memory powers up with whatever the cells hold.
    uint32_t seed = 0x2545F491;
    for (uint8_t& byte : m.memory) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = static_cast<uint8_t>(seed);
    }
    m.selected = !hostgpio::level(gpio_back_display_cs);
    m.data_mode = hostgpio::level(gpio_back_display_dc);
    m.supply = hostgpio::level(gpio_back_display_vcc_en);
}

uint64_t period_us(const Controller& c) {
    return kLinePeriodUsPerDivide * ((c.clock_divide & 0x0F) + 1u) * (c.multiplex + 1u) / 80u;
}

void run_command(Model& m) {
    Controller& c = m.c;
    const auto& p = m.params;
    switch (m.command) {
        case 0x20:
            c.addressing_mode = p[0] & 0x01;
            break;
        case 0x21:
            m.column_start = std::min<uint8_t>(p[0], kMemoryColumnBytes - 1);
            m.column_end = std::min<uint8_t>(p[1], kMemoryColumnBytes - 1);
            m.column = m.column_start;
            break;
        case 0x22:
            m.row_start = std::min<uint8_t>(p[0], kMemoryRows - 1);
            m.row_end = std::min<uint8_t>(p[1], kMemoryRows - 1);
            m.row = m.row_start;
            break;
        case 0x81:
            c.contrast = p[0];
            break;
        case 0xA0:
            c.column_remap = false;
            break;
        case 0xA1:
            c.column_remap = true;
            break;
        case 0xA2:
            c.start_line = p[0] % kMemoryRows;
            break;
        case 0xA4:
            c.entire_on = false;
            break;
        case 0xA5:
            c.entire_on = true;
            break;
        case 0xA6:
            c.inverse = false;
            break;
        case 0xA7:
            c.inverse = true;
            break;
        case 0xA8:
            c.multiplex = std::clamp<uint8_t>(p[0], 15, kMemoryRows - 1);
            break;
        case 0xAE:
            c.display_on = false;
            break;
        case 0xAF:
            c.display_on = true;
            break;
        case 0xBE:
            for (size_t level = 1; level < c.gray.size(); ++level)
                c.gray[level] = p[level - 1] & 0x7F;
            break;
        case 0xBF:
            c.gray = default_gray();
            break;
        case 0xC0:
            c.com_reversed = false;
            break;
        case 0xC8:
            c.com_reversed = true;
            break;
        case 0xD3:
            c.display_offset = p[0] % kMemoryRows;
            break;
        case 0xD5:
            c.clock_divide = p[0];
            break;
        default:
            break;  // analogue settings of the panel drive
    }
    m.changed = true;
}

void write_data(Model& m, uint8_t byte) {
    m.memory[m.row * kMemoryColumnBytes + m.column] = byte;
    m.changed = true;
    const auto step = [](uint8_t& value, uint8_t start, uint8_t end) {
        const bool wrapped = value >= end;
        value = wrapped ? start : static_cast<uint8_t>(value + 1);
        return wrapped;
    };
    if (m.c.addressing_mode == 0) {
        if (step(m.column, m.column_start, m.column_end)) step(m.row, m.row_start, m.row_end);
    } else {
        if (step(m.row, m.row_start, m.row_end)) step(m.column, m.column_start, m.column_end);
    }
}

// Into an all-dark image.
void render(const Model& m, panels::BackImage& image) {
    const Controller& c = m.c;
    if (!c.display_on || !m.supply) return;
    std::array<uint8_t, 16> light{};
    const double current = (c.contrast + 1) / 256.0;
    for (size_t level = 1; level < light.size(); ++level) {
        const double pulse = std::min(c.gray[level] / kFullLightPulse, 1.0);
        light[level] = static_cast<uint8_t>(
            std::lround(255.0 * std::pow(pulse * current, 1.0 / kDisplayGamma)));
    }
    for (int y = 0; y < panels::kBackHeight && y <= c.multiplex; ++y) {
        const int line = c.com_reversed ? c.multiplex - y : y;
        const int row = (line + kFirstCom + c.display_offset + c.start_line) % kMemoryRows;
        for (int x = 0; x < panels::kBackWidth; ++x) {
            const int column = c.column_remap ? x : panels::kBackWidth - 1 - x;
            const uint8_t byte = m.memory[row * kMemoryColumnBytes + column / 2];
            int level = (column & 1) ? byte >> 4 : byte & 0x0F;
            if (c.entire_on) level = 15;
            if (c.inverse) level = 15 - level;
            image.gray[y * panels::kBackWidth + x] = light[level];
        }
    }
}

// Frame start: the frame-sync output rises, and the panel now shows what the memory holds. This
// runs on the stack of whichever task the interrupt came to, so the image lives on the heap.
void frame_isr(void*) {
    hostkernel::HostCodeScope host_code;
    std::unique_ptr<panels::BackImage> image;
    uint64_t next = 0;
    {
        std::lock_guard lock(model_mutex());
        Model& m = g_model;
        spi_advance(hostkernel::now_us());
        ++m.frames;
        if (m.changed) {
            image = std::make_unique<panels::BackImage>();
            render(m, *image);
            m.changed = false;
        }
        m.next_frame_us += period_us(m.c);
        next = m.next_frame_us = std::max(m.next_frame_us, hostkernel::now_us() + 1);
    }
    if (image) panels::publish_back(*image);
    hostgpio::drive_external(gpio_back_display_fr, false);
    hostgpio::drive_external(gpio_back_display_fr, true);
    hostkernel::irq_raise_at(kFrameIrqLine, next);
}

// The controller sees its select and data/command pins change; bytes that left the wire before
// the change were read with the old level.
void pin_changed(bool level, void* context) {
    std::lock_guard lock(model_mutex());
    spi_advance(hostkernel::now_us());
    Model& m = g_model;
    if (context == &m.selected) {
        m.selected = !level;
        if (m.selected) m.params_needed = 0;  // a new selection starts a new command
    } else if (context == &m.data_mode) {
        m.data_mode = level;
    } else {
        m.supply = level;
        m.changed = true;
    }
}

void attach_pins() {
    hostgpio::set_listener(gpio_back_display_cs, pin_changed, &g_model.selected);
    hostgpio::set_listener(gpio_back_display_dc, pin_changed, &g_model.data_mode);
    hostgpio::set_listener(gpio_back_display_vcc_en, pin_changed, &g_model.supply);
}

}  // namespace

std::mutex& model_mutex() {
    static std::mutex mutex;
    return mutex;
}

void controller_receive(uint8_t byte, bool readable) {
    Model& m = g_model;
    if (!m.selected) return;
    if (!readable) {
        ++m.unreadable;
        return;
    }
    if (m.data_mode) {
        m.params_needed = 0;
        write_data(m, byte);
        return;
    }
    m.command_log.push_back(byte);
    if (m.params_needed > 0) {
        m.params[m.params_seen++] = byte;
        if (m.params_seen == m.params_needed) {
            m.params_needed = 0;
            run_command(m);
        }
        return;
    }
    m.command = byte;
    m.params_seen = 0;
    m.params_needed = parameter_count(byte);
    if (m.params_needed == 0) run_command(m);
}

void start_frame_clock() {
    static const bool pins = (attach_pins(), true);
    (void)pins;
    uint64_t first = 0;
    {
        std::lock_guard lock(model_mutex());
        first = g_model.next_frame_us = hostkernel::now_us() + period_us(g_model.c);
    }
    // The output idles low between frame starts.
    hostgpio::drive_external(gpio_back_display_fr, true);
    hostkernel::irq_attach(kFrameIrqLine, "OLED frame sync", frame_isr, nullptr);
    hostkernel::irq_raise_at(kFrameIrqLine, first);
}

Controller controller() {
    std::lock_guard lock(model_mutex());
    return g_model.c;
}

std::vector<uint8_t> memory() {
    std::lock_guard lock(model_mutex());
    return {g_model.memory.begin(), g_model.memory.end()};
}

std::vector<uint8_t> command_log() {
    std::lock_guard lock(model_mutex());
    return g_model.command_log;
}

void clear_command_log() {
    std::lock_guard lock(model_mutex());
    g_model.command_log.clear();
}

uint32_t unreadable_bytes() {
    std::lock_guard lock(model_mutex());
    return g_model.unreadable;
}

uint32_t frames() {
    std::lock_guard lock(model_mutex());
    return g_model.frames;
}

uint64_t frame_period_us() {
    std::lock_guard lock(model_mutex());
    return period_us(g_model.c);
}

bool supply_on() {
    std::lock_guard lock(model_mutex());
    return g_model.supply;
}

void reset_board() {
    // A fresh board has no pin interrupt left over from an earlier run of the firmware.
    tamo_hal_gpio_remove_int_callback(&gpio_back_display_fr);
    {
        std::lock_guard lock(model_mutex());
        spi_reset();
        reset_controller(g_model);
    }
    panels::publish_back(*std::make_unique<panels::BackImage>());
}

}  // namespace hostoled
