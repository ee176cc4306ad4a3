// SPI1 as the bus code programs it. The peripheral works out lazily, at each register access (and
// when the controller's select or data/command pin changes), which bytes have left the wire since:
// the shift register sends one byte after the other, 8 clocks each, and the FIFO holds 16 bytes
// waiting behind it. Each flag read costs the firmware a microsecond of processor time, as the
// polling loop on the device does, so a polling driver sees time pass on the virtual clock too.
#include <deque>

#include "hal/tamo_hal_spi.h"
#include "host_kernel.h"
#include "host_oled.h"
#include "oled_internal.h"
#include "tamo.h"

struct TamoHalSpiPeripheral {
    int unused;
};

namespace hostoled {
namespace {

constexpr uint32_t kKernelClockHz = 16'000'000;
constexpr size_t kFifoBytes = 16;
constexpr uint32_t kPollCostUs = 1;

struct Peripheral {
    bool clock = false;
    bool pins_connected = false;
    bool enabled = false;
    TamoHalSpiBusCfg cfg{};
    uint32_t flags = 0;
    // Bytes written and not yet off the wire, with the moment each one will be.
    struct Pending {
        uint8_t byte;
        uint64_t done_us;
    };
    std::deque<Pending> pending;
};

Peripheral g_spi1;
TamoHalSpiPeripheral g_handle{};

// A byte of 8 clocks at the kernel clock divided by 2 << field.
uint64_t byte_time_us(const Peripheral& p) {
    const uint64_t divider = 2ull << p.cfg.baud_prescaller;
    const uint64_t clocks = 8 * divider;
    return (clocks * 1'000'000 + kKernelClockHz - 1) / kKernelClockHz;
}

// What the controller reads: 8-bit frames, most significant bit first, clock idling high and data
// taken at the rising (second) edge.
bool readable_format(const TamoHalSpiBusCfg& cfg) {
    return cfg.mode == TamoHalSpiModeMaster && cfg.data_width == 8 &&
           cfg.clk_polarity == TamoHalSpiPolarityHigh &&
           cfg.clk_phase == TamoHalSpiPhaseSecondEdge &&
           cfg.bit_order == TamoHalSpiBitOrderMsbFirst;
}

Peripheral& checked(TamoHalSpiPeripheral* spi) {
    tamo_check(spi == &g_handle);
    return g_spi1;
}

}  // namespace

void spi_advance(uint64_t now_us) {
    Peripheral& p = g_spi1;
    const bool readable = readable_format(p.cfg) && p.pins_connected;
    while (!p.pending.empty() && p.pending.front().done_us <= now_us) {
        controller_receive(p.pending.front().byte, readable);
        p.pending.pop_front();
    }
    if (p.pending.empty() && p.enabled) p.flags |= TamoHalSpiFlagTxComplete;
}

void spi_reset() {
    g_spi1 = Peripheral{};
}

bool spi_clock_enabled() {
    std::lock_guard lock(model_mutex());
    return g_spi1.clock;
}

bool spi_enabled() {
    std::lock_guard lock(model_mutex());
    return g_spi1.enabled;
}

}  // namespace hostoled

using hostoled::g_spi1;

TamoHalSpiPeripheral* tamo_hal_spi1_peripheral() {
    hostoled::start_frame_clock();  // the controller runs from power-on
    return &hostoled::g_handle;
}

void tamo_hal_spi_peripheral_clock(TamoHalSpiPeripheral* spi, bool on) {
    std::lock_guard lock(hostoled::model_mutex());
    hostoled::checked(spi).clock = on;
}

void tamo_hal_spi_peripheral_connect_pins(TamoHalSpiPeripheral* spi, const GpioPin* sck,
                                          const GpioPin* mosi, bool connect) {
    tamo_check(sck && mosi);
    tamo_check(sck->port == gpio_back_display_spi_sclk.port &&
               sck->pin == gpio_back_display_spi_sclk.pin &&
               mosi->port == gpio_back_display_spi_sdin.port &&
               mosi->pin == gpio_back_display_spi_sdin.pin);
    std::lock_guard lock(hostoled::model_mutex());
    hostoled::checked(spi).pins_connected = connect;
}

bool tamo_hal_spi_peripheral_is_enabled(TamoHalSpiPeripheral* spi) {
    std::lock_guard lock(hostoled::model_mutex());
    return hostoled::checked(spi).enabled;
}

void tamo_hal_spi_peripheral_configure(TamoHalSpiPeripheral* spi, const TamoHalSpiBusCfg* cfg) {
    tamo_check(cfg);
    std::lock_guard lock(hostoled::model_mutex());
    auto& p = hostoled::checked(spi);
    // The configuration registers are written only while the peripheral is off and clocked.
    tamo_check(p.clock && !p.enabled);
    tamo_check(cfg->data_width >= 4 && cfg->data_width <= 32 && cfg->baud_prescaller <= 7);
    p.cfg = *cfg;
}

void tamo_hal_spi_peripheral_enable(TamoHalSpiPeripheral* spi, bool on) {
    std::lock_guard lock(hostoled::model_mutex());
    auto& p = hostoled::checked(spi);
    tamo_check(p.clock);
    hostoled::spi_advance(hostkernel::now_us());
    if (!on) p.pending.clear();  // disabling flushes the FIFO; a byte on the wire is cut off
    p.enabled = on;
    p.flags = on ? TamoHalSpiFlagTxRoom | TamoHalSpiFlagTxComplete : 0;
}

uint32_t tamo_hal_spi_peripheral_flags(TamoHalSpiPeripheral* spi) {
    tamo_delay_us(hostoled::kPollCostUs);
    std::lock_guard lock(hostoled::model_mutex());
    auto& p = hostoled::checked(spi);
    hostoled::spi_advance(hostkernel::now_us());
    if (p.enabled && p.pending.size() <= hostoled::kFifoBytes) {
        p.flags |= TamoHalSpiFlagTxRoom;  // the shift register holds one byte beyond the FIFO
    }
    return p.flags;
}

void tamo_hal_spi_peripheral_clear_flags(TamoHalSpiPeripheral* spi, uint32_t flags) {
    std::lock_guard lock(hostoled::model_mutex());
    auto& p = hostoled::checked(spi);
    p.flags &= ~(flags & (TamoHalSpiFlagTxComplete | TamoHalSpiFlagOverrun));
}

void tamo_hal_spi_peripheral_write(TamoHalSpiPeripheral* spi, uint8_t byte) {
    std::lock_guard lock(hostoled::model_mutex());
    auto& p = hostoled::checked(spi);
    const uint64_t now = hostkernel::now_us();
    hostoled::spi_advance(now);
    tamo_check(p.enabled && p.pending.size() <= hostoled::kFifoBytes);
    const uint64_t start = p.pending.empty() ? now : p.pending.back().done_us;
    p.pending.push_back({byte, start + hostoled::byte_time_us(p)});
    p.flags &= ~static_cast<uint32_t>(TamoHalSpiFlagTxComplete);
    if (p.pending.size() > hostoled::kFifoBytes)
        p.flags &= ~static_cast<uint32_t>(TamoHalSpiFlagTxRoom);
}
