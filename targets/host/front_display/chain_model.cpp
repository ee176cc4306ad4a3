// OCTOSPI1 and the chain of nine driver chips behind it. Every byte carries four clock cycles,
// most significant pair first, latch enable on the pair's high bit and data on its low bit. Each
// clock shifts the data bit into chip 0 and every chip's top bit into the next chip; a run of N
// cycles with latch enable high is one command, executed when latch enable falls or the transfer
// ends (the idle lines are low).
#include <cstring>
#include <vector>

#include "hal/tamo_hal_front_display.h"
#include "host_front_display.h"
#include "host_gpdma.h"
#include "host_kernel.h"
#include "led_panel_model.h"
#include "tamo.h"

namespace hostfront {
namespace detail {
namespace {

enum Command : unsigned {
    CommandDataLatch = 1,
    CommandWriteCfg5Dbg = 2,
    CommandVsync = 3,
    CommandWriteCfg1 = 4,
    CommandWriteCfg2 = 6,
    CommandWriteCfg3 = 8,
    CommandWriteCfg4 = 10,
    CommandEnableOutputs = 12,
    CommandDisableOutputs = 13,
    CommandPreactive = 14,
};

struct Chain {
    std::array<Chip, kChipCount> chips{};
    std::array<uint16_t, kChipCount> shift{};
    std::array<unsigned, kChipCount> write_position{};
    unsigned latch_run = 0;
    bool preactive = false;
    std::optional<uint64_t> vsync_period;
    uint64_t bytes = 0;
    uint64_t vsyncs = 0;
};

struct Octospi {
    bool clocked = false;
    bool configured = false;
    TamoHalOctospiConfig config{};
    uint64_t cycle_ns = 0;
    // The DMA transfer on its way: its bytes as fetched and the channel.
    bool transferring = false;
    unsigned channel = 0;
    std::vector<uint8_t> pending;
};

Chain chain;
Octospi ospi;

void execute(unsigned clocks) {
    const bool was_preactive = chain.preactive;
    chain.preactive = false;
    switch (clocks) {
        case CommandDataLatch:
            for (unsigned j = 0; j < kChipCount; ++j) {
                Chip& chip = chain.chips[j];
                unsigned& position = chain.write_position[j];
                if (position >= chip.lines() * kChannels) position = 0;
                chip.memory[position++] = chain.shift[j];
            }
            break;
        case CommandVsync:
            chain.write_position.fill(0);
            chain.vsync_period = scan_period_at(now_ns());
            ++chain.vsyncs;
            break;
        case CommandWriteCfg1:
        case CommandWriteCfg2:
        case CommandWriteCfg3:
        case CommandWriteCfg4:
            // Configuration writes take effect only straight after the pre-activation command.
            if (!was_preactive) break;
            for (unsigned j = 0; j < kChipCount; ++j)
                chain.chips[j].config[(clocks - CommandWriteCfg1) / 2] = chain.shift[j];
            break;
        case CommandEnableOutputs:
        case CommandDisableOutputs:
            for (Chip& chip : chain.chips)
                chip.outputs_on = clocks == CommandEnableOutputs;
            break;
        case CommandPreactive:
            chain.preactive = true;
            break;
        default:  // reads (no read-back line), debug and self-test commands change nothing seen
            break;
    }
}

void clock_in(bool latch_enable, bool data) {
    // Latch enable falling ends the command before this cycle's bit shifts in.
    if (!latch_enable && chain.latch_run) {
        execute(chain.latch_run);
        chain.latch_run = 0;
    }
    for (unsigned j = kChipCount - 1; j > 0; --j)
        chain.shift[j] = static_cast<uint16_t>((chain.shift[j] << 1) | (chain.shift[j - 1] >> 15));
    chain.shift[0] = static_cast<uint16_t>((chain.shift[0] << 1) | (data ? 1 : 0));
    if (latch_enable) ++chain.latch_run;
}

// The bytes of one transfer reach the chain; the lines fall idle after it.
void clock_bytes(const uint8_t* bytes, size_t count) {
    if (!supply_on()) return;  // unpowered chips hear nothing
    for (size_t i = 0; i < count; ++i) {
        for (int pair = 3; pair >= 0; --pair)
            clock_in((bytes[i] >> (2 * pair + 1)) & 1, (bytes[i] >> (2 * pair)) & 1);
    }
    if (chain.latch_run) execute(chain.latch_run);
    chain.latch_run = 0;
    chain.bytes += count;
    panel_changed();
}

// The chain is clocked the way the chips expect: two data lines, data phase only, the length
// left to the DMA.
bool drives_chain(const TamoHalOctospiConfig& c) {
    return c.memory_type == TamoHalOctospiMemoryTypeStandard && c.data_lines == 2 &&
           c.instruction_lines == 0 && c.address_lines == 0 && c.alternate_lines == 0 &&
           c.dummy_cycles == 0;
}

bool dma_start(unsigned channel, const TamoHalGpdmaTransfer& t) {
    if (!ospi.configured || !ospi.config.dma_requests || ospi.transferring) return false;
    if (!t.source_increment || t.source_width_bytes != 1 || t.destination_width_bytes != 1 ||
        !t.block_request || t.reload_source || t.trigger_mode != TamoHalGpdmaTriggerNone)
        return false;
    ospi.transferring = true;
    ospi.channel = channel;
    ospi.pending.assign(static_cast<const uint8_t*>(t.source),
                        static_cast<const uint8_t*>(t.source) + t.block_bytes);
    const uint64_t end_ns = now_ns() + t.block_bytes * 4 * ospi.cycle_ns;
    hostgpdma::wake_at(channel, (end_ns + 999) / 1000);
    return true;
}

void dma_stop(unsigned) {
    // A cut transfer: the bytes sent so far are not tracked; none of it counts.
    ospi.transferring = false;
    ospi.pending.clear();
}

void dma_due(unsigned channel) {
    if (!ospi.transferring) return;
    ospi.transferring = false;
    if (drives_chain(ospi.config)) clock_bytes(ospi.pending.data(), ospi.pending.size());
    ospi.pending.clear();
    hostgpdma::finish_block(channel);
}

constexpr hostgpdma::Peripheral kOctospiDma{dma_start, dma_stop, dma_due, nullptr};

}  // namespace

const std::array<Chip, kChipCount>& chips() {
    return chain.chips;
}

std::optional<uint64_t> vsync_period() {
    return chain.vsync_period;
}

void chain_reset() {
    chain = Chain{};
}

void chain_power_loss() {
    const uint64_t bytes = chain.bytes;
    const uint64_t vsyncs = chain.vsyncs;
    chain = Chain{};
    chain.bytes = bytes;
    chain.vsyncs = vsyncs;
}

void octospi_reset() {
    ospi = Octospi{};
    hostgpdma::attach_peripheral(TamoHalGpdmaRequestOctospi1, &kOctospiDma);
}

}  // namespace detail

uint16_t chip_register(unsigned chip, unsigned reg) {
    tamo_check(chip < detail::kChipCount && reg >= 1 && reg <= 4);
    return detail::chain.chips[chip].config[reg - 1];
}

uint64_t chain_bytes() {
    return detail::chain.bytes;
}

uint64_t frame_start_commands() {
    return detail::chain.vsyncs;
}

}  // namespace hostfront

using namespace hostfront::detail;

uint32_t tamo_hal_octospi1_clock_and_pins_init() {
    hostkernel::HostCodeScope host_memory;
    octospi_reset();
    ospi.clocked = true;
    return kSystemClockHz;
}

void tamo_hal_octospi1_configure(const TamoHalOctospiConfig* config) {
    tamo_check(config && ospi.clocked && !ospi.transferring);
    ospi.config = *config;
    ospi.configured = true;
    ospi.cycle_ns = 1000000000ull * (config->clock_prescaler + 1u) / kSystemClockHz;
}

void tamo_hal_octospi1_write_byte(uint8_t byte) {
    tamo_check(ospi.configured && !ospi.transferring);
    hostkernel::HostCodeScope host_memory;
    if (drives_chain(ospi.config)) clock_bytes(&byte, 1);
}

void tamo_hal_octospi1_deinit() {
    tamo_check(!ospi.transferring);
    ospi = Octospi{};
}
