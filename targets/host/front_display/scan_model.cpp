// The scan peripherals: the scan timer (TIM5) with its frame-start compare interrupt and latch
// output, the grayscale-clock timer (TIM8) it triggers, SPI2 shifting the decoder byte out, and the
// circular DMA that feeds SPI2 one byte per scan-timer trigger. Time is computed from the timer's
// start, not simulated tick by tick: only the interrupts the firmware enables become events.
#include "hal/tamo_hal_front_display.h"
#include "host_gpdma.h"
#include "host_kernel.h"
#include "led_panel_model.h"
#include "tamo.h"

namespace hostfront::detail {
namespace {

// Interrupt line of the scan timer on the simulated CPU (after the pins' sixteen lines).
constexpr unsigned kScanTimerLine = 80;

struct Timer {
    bool initialised = false;
    bool running = false;
    TamoHalTimerConfig config{};
    uint64_t start_ns = 0;
    uint32_t flags = 0;
    uint32_t interrupts = 0;
    TamoHalTimerIsr isr = nullptr;
    void* isr_context = nullptr;
    bool compare1_wake = false;
    uint64_t compare1_due_ns = 0;
};

struct Spi {
    bool enabled = false;
    TamoHalSpiConfig config{};
    bool written = false;  // the first byte went out by hand
};

struct ScanDma {
    bool running = false;
    unsigned channel = 0;
    const uint8_t* table = nullptr;
    uint64_t enabled_ns = 0;
};

std::array<Timer, TamoHalTimerCount> timers;
Spi spi;
ScanDma dma;

Timer& timer_of(TamoHalTimer id) {
    tamo_check(id < TamoHalTimerCount);
    return timers[id];
}

uint64_t tick_ns(const TamoHalTimerConfig& c) {
    return 1000000000ull * (c.prescaler + 1u) / kSystemClockHz;
}

uint64_t period_ns(const TamoHalTimerConfig& c) {
    return tick_ns(c) * (c.auto_reload + 1u);
}

const Timer& scan_timer() {
    return timers[TamoHalTimerScan];
}

// The scan-latch output rises at its compare and stays high to the end of the period: PWM mode 1
// active low on channel 2, inside the period.
bool latches_decoders(const Timer& t) {
    const TamoHalTimerChannelConfig& ch = t.config.channels[1];
    return ch.mode == TamoHalTimerOutputPwm1 && ch.output && ch.output_active_low &&
           ch.compare > 0 && ch.compare <= t.config.auto_reload;
}

// The grayscale clock: one burst per scan period from the scan timer's update, ending before
// the next period, on channel 4's complementary pin.
bool clocks_grayscale(const Timer& gclk, const Timer& scan) {
    const TamoHalTimerConfig& c = gclk.config;
    const TamoHalTimerChannelConfig& ch = c.channels[3];
    const uint64_t burst_ns = period_ns(c) * (c.repetition + 1u);
    return gclk.running && c.one_pulse && c.slave_mode == TamoHalTimerSlaveTrigger &&
           c.trigger_input == 4 && scan.config.trigger_output == TamoHalTimerTriggerOutputUpdate &&
           ch.mode == TamoHalTimerOutputPwm1 && ch.complementary_output && c.main_output &&
           ch.compare > 0 && ch.compare <= c.auto_reload && burst_ns < period_ns(scan.config);
}

// One decoder byte per period, MSB first, shifted out well before the latch edge.
bool shifts_decoder_bytes() {
    const TamoHalSpiConfig& c = spi.config;
    return spi.enabled && c.master && c.frame_bits == 8 && !c.lsb_first && c.clock_mode == 0 &&
           c.transmit_dma;
}

// The first moment at or after `from_ns` that lies `offset_ns` into a period of `every` periods
// counted from period `first` of the scan timer.
uint64_t next_moment(uint64_t from_ns, uint64_t first, uint64_t every, uint64_t offset_ns) {
    const Timer& t = scan_timer();
    const uint64_t p = period_ns(t.config);
    const uint64_t base = t.start_ns + first * p + offset_ns;
    if (from_ns <= base) return base;
    const uint64_t span = every * p;
    return base + (from_ns - base + span - 1) / span * span;
}

void schedule_compare1(Timer& t) {
    t.compare1_wake = false;
    if (!t.running || !(t.interrupts & TamoHalTimerFlagCompare1)) return;
    const uint64_t compare_ns = tick_ns(t.config) * t.config.channels[0].compare;
    t.compare1_due_ns = next_moment(now_ns(), 0, 1, compare_ns);
    t.compare1_wake = true;
    hostkernel::irq_raise_at(kScanTimerLine, (t.compare1_due_ns + 999) / 1000);
}

void scan_timer_interrupt(void*) {
    Timer& t = timers[TamoHalTimerScan];
    {
        hostkernel::HostCodeScope host_memory;
        if (t.compare1_wake && now_ns() + 999 >= t.compare1_due_ns) {
            t.flags |= TamoHalTimerFlagCompare1;
            t.compare1_wake = false;
        }
    }
    if ((t.flags & t.interrupts) && t.isr) t.isr(t.isr_context);
    hostkernel::HostCodeScope host_memory;
    if (!t.compare1_wake) schedule_compare1(t);
}

// The scan DMA's block ends with the 24th byte: one pass after the trigger it started with.
void schedule_pass_end() {
    if (!dma.running || !scan_timer().running) return;
    if (!(hostgpdma::interrupts(dma.channel) & TamoHalGpdmaFlagTransferComplete)) return;
    const uint64_t first = *scan_period_at(dma.enabled_ns);
    const uint64_t end = next_moment(now_ns() + 1, first + kScanTableBytes, kScanTableBytes, 0);
    hostgpdma::wake_at(dma.channel, (end + 999) / 1000);
}

bool dma_start(unsigned channel, const TamoHalGpdmaTransfer& t) {
    if (t.source_width_bytes != 1 || t.destination_width_bytes != 1 || !t.source_increment ||
        t.block_bytes != kScanTableBytes || !t.reload_source || *t.reload_source != t.source ||
        t.trigger_mode != TamoHalGpdmaTriggerBurstOnRisingEdge ||
        t.trigger_input != kTamoHalGpdmaTriggerScanTimer)
        return false;
    dma = ScanDma{true, channel, static_cast<const uint8_t*>(t.source), now_ns()};
    panel_changed();
    return true;
}

void dma_stop(unsigned) {
    dma = ScanDma{};
    panel_changed();
}

void dma_due(unsigned channel) {
    hostgpdma::set_flags(channel, TamoHalGpdmaFlagTransferComplete);
    schedule_pass_end();
}

void dma_interrupts_changed(unsigned, uint32_t) {
    schedule_pass_end();
}

constexpr hostgpdma::Peripheral kScanDma{dma_start, dma_stop, dma_due, dma_interrupts_changed};

}  // namespace

std::optional<uint64_t> scan_period_at(uint64_t time_ns) {
    const Timer& t = scan_timer();
    if (!t.running) return std::nullopt;
    return time_ns < t.start_ns ? 0 : (time_ns - t.start_ns) / period_ns(t.config);
}

std::optional<Scan> running_scan() {
    const Timer& scan = scan_timer();
    if (!scan.running || !dma.running || !latches_decoders(scan) ||
        !clocks_grayscale(timers[TamoHalTimerGrayscaleClock], scan) || !shifts_decoder_bytes())
        return std::nullopt;
    Scan s{scan.start_ns, period_ns(scan.config), *scan_period_at(dma.enabled_ns), {}};
    std::copy(dma.table, dma.table + kScanTableBytes, s.table.begin());
    return s;
}

void scan_reset() {
    hostkernel::irq_detach(kScanTimerLine);
    timers = {};
    spi = Spi{};
    dma = ScanDma{};
    hostgpdma::attach_peripheral(TamoHalGpdmaRequestSpi2Tx, &kScanDma);
}

}  // namespace hostfront::detail

using namespace hostfront::detail;

void tamo_hal_timer_init(TamoHalTimer id, const TamoHalTimerConfig* config) {
    Timer& t = timer_of(id);
    tamo_check(config && !t.running);
    hostkernel::HostCodeScope host_memory;
    t = Timer{};
    t.initialised = true;
    t.config = *config;
    if (id == TamoHalTimerScan) {
        hostgpdma::attach_peripheral(TamoHalGpdmaRequestSpi2Tx, &kScanDma);
        hostkernel::irq_attach(kScanTimerLine, "TIM5", scan_timer_interrupt, nullptr);
    }
    panel_changed();
}

void tamo_hal_timer_start(TamoHalTimer id) {
    Timer& t = timer_of(id);
    tamo_check(t.initialised);
    hostkernel::HostCodeScope host_memory;
    t.running = true;
    t.start_ns = now_ns();
    if (id == TamoHalTimerScan) {
        schedule_compare1(t);
        schedule_pass_end();
    }
    panel_changed();
}

void tamo_hal_timer_deinit(TamoHalTimer id) {
    Timer& t = timer_of(id);
    hostkernel::HostCodeScope host_memory;
    t = Timer{};
    if (id == TamoHalTimerScan) {
        hostkernel::irq_cancel_timed(kScanTimerLine);
        hostkernel::irq_detach(kScanTimerLine);
    }
    panel_changed();
}

void tamo_hal_timer_set_isr(TamoHalTimer id, TamoHalTimerIsr isr, void* context) {
    tamo_check(id == TamoHalTimerScan);
    Timer& t = timer_of(id);
    tamo_check(t.initialised && (!isr || !t.isr));
    t.isr = isr;
    t.isr_context = context;
}

void tamo_hal_timer_enable_interrupts(TamoHalTimer id, uint32_t flags) {
    Timer& t = timer_of(id);
    tamo_check(t.initialised);
    hostkernel::HostCodeScope host_memory;
    t.interrupts = flags;
    if (id == TamoHalTimerScan) schedule_compare1(t);
}

uint32_t tamo_hal_timer_get_flags(TamoHalTimer id) {
    return timer_of(id).flags;
}

void tamo_hal_timer_clear_flags(TamoHalTimer id, uint32_t flags) {
    timer_of(id).flags &= ~flags;
}

void tamo_hal_spi2_init(const TamoHalSpiConfig* config) {
    tamo_check(config && !spi.enabled);
    hostkernel::HostCodeScope host_memory;
    spi = Spi{true, *config, false};
    panel_changed();
}

void tamo_hal_spi2_write(uint8_t) {
    tamo_check(spi.enabled);
    spi.written = true;
}

void tamo_hal_spi2_deinit() {
    hostkernel::HostCodeScope host_memory;
    spi = Spi{};
    panel_changed();
}
