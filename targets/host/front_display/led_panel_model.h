// Between the models of the front matrix: the driver chips (fed by the octal SPI), the scan
// peripherals (timers, SPI2 and its DMA) and the panel that combines both into what glows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace hostfront::detail {

inline constexpr unsigned kChipCount = 9;
inline constexpr unsigned kChannels = 16;
inline constexpr unsigned kMaxLines = 32;
inline constexpr unsigned kScanTableBytes = 24;
inline constexpr uint64_t kSystemClockHz = 160000000;

// One driver chip as the panel sees it.
struct Chip {
    std::array<uint16_t, 4> config{};  // configuration registers 1..4
    std::array<uint16_t, kMaxLines * kChannels> memory{};
    bool outputs_on = false;
    unsigned lines() const { return ((config[0] >> 8) & 0x1F) + 1u; }
};

// The chips as the chain left them, and the scan period in which the last frame-start command
// arrived (empty: none since power-up).
const std::array<Chip, kChipCount>& chips();
std::optional<uint64_t> vsync_period();
void chain_reset();
// The supply went off: the chips forget their registers, memory and state.
void chain_power_loss();
// OCTOSPI1 back to reset, serving its DMA request again.
void octospi_reset();

// The scan as it runs now; empty while anything it needs is off or set up wrongly.
struct Scan {
    uint64_t start_ns;       // the scan timer's start
    uint64_t period_ns;      // one scan line
    uint64_t first_trigger;  // index of the first scan-timer trigger the scan DMA answered
    std::array<uint8_t, kScanTableBytes> table;  // what the scan DMA reads now
};
std::optional<Scan> running_scan();
// The index of the scan period at `time_ns` (period 0 starts with the scan timer).
std::optional<uint64_t> scan_period_at(uint64_t time_ns);
void scan_reset();

bool supply_on();
// Something that changes what glows happened: the panel looks again one scan pass later (by then
// an output change made in the interrupt that followed has reached the decoders).
void panel_changed();
void panel_reset();

uint64_t now_ns();

}  // namespace hostfront::detail
