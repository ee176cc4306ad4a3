// The real-time clock of the simulated board: the host's clock plus an offset. What the device
// keeps in its backup domain (backup register 0 with the initialised marker, and the calendar, here
// the offset) lives in the file "rtc.bin" of the state folder, so the clock runs on across reboots;
// a state folder without it is a board whose backup domain was never powered.
//
// The host clock is the wall clock; on virtual time it is the wall clock at the start of the run
// plus the virtual tick, so the calendar advances with the firmware's time and, once set, reads the
// same in every run.
#include <time.h>

#include <array>

#include "hal/tamo_hal_rtc.h"
#include "host_board.h"
#include "host_kernel.h"
#include "tamo.h"
#include "toolbox/datetime.h"

namespace {

constexpr uint32_t kInitialisedMarker = 0x10F1;
constexpr DateTime kDefaultTime = {0, 0, 0, 1, 1, 2025, 3};
constexpr const char* kRtcFile = "rtc.bin";

struct BackupDomain {
    uint32_t register0 = 0;
    int64_t offset_ms = 0;  // the calendar minus the host clock
};

BackupDomain domain;

int64_t wall_clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int64_t host_clock_ms() {
    if (hostkernel::clock() != hostkernel::Clock::Virtual) return wall_clock_ms();
    // A new run starts its tick at 0 again: it starts from the wall clock of that moment.
    static int64_t run_start_ms = 0;
    static uint32_t last_tick = UINT32_MAX;
    const uint32_t tick = tamo_get_tick();
    if (last_tick == UINT32_MAX || tick < last_tick) run_start_ms = wall_clock_ms() - tick;
    last_tick = tick;
    return run_start_ms + tick;
}

// Register 0 and the offset, little-endian.
bool load_domain() {
    std::array<uint8_t, 12> bytes{};
    if (!hostboard::read_state_file(kRtcFile, bytes)) return false;
    uint64_t offset = 0;
    for (size_t i = 0; i < 8; ++i)
        offset |= uint64_t{bytes[4 + i]} << (8 * i);
    domain.register0 = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24;
    domain.offset_ms = static_cast<int64_t>(offset);
    return true;
}

void store_domain() {
    std::array<uint8_t, 12> bytes{};
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(domain.register0 >> (8 * i));
    for (size_t i = 0; i < 8; ++i)
        bytes[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(domain.offset_ms) >> (8 * i));
    hostboard::write_state_file(kRtcFile, bytes);
}

bool holds(const DateTime& datetime) {
    return datetime.hour <= 23 && datetime.minute <= 59 && datetime.second <= 59 &&
           datetime.year >= 2000 && datetime.year <= 2099 && datetime.month >= 1 &&
           datetime.month <= 12 && datetime.day >= 1 &&
           datetime.day <=
               datetime_get_days_per_month(datetime_is_leap_year(datetime.year), datetime.month);
}

void set_calendar(const DateTime& datetime) {
    domain.offset_ms = int64_t{datetime_datetime_to_timestamp(&datetime)} * 1000 - host_clock_ms();
    store_domain();
}

uint32_t calendar_seconds() {
    const int64_t ms = host_clock_ms() + domain.offset_ms;
    return static_cast<uint32_t>(ms / 1000);
}

}  // namespace

void tamo_hal_rtc_init_early() {
    // A clock that never ran starts with its backup domain reset.
    if (!load_domain()) domain = BackupDomain{};
}

void tamo_hal_rtc_init() {
    if (domain.register0 != kInitialisedMarker) {
        domain.register0 = kInitialisedMarker;
        set_calendar(kDefaultTime);
    }
    TAMO_LOG_I("TamoHalRtc", "Init OK");
}

void tamo_hal_rtc_get_datetime(DateTime* datetime) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(datetime);
    datetime_timestamp_to_datetime(calendar_seconds(), datetime);
}

void tamo_hal_rtc_set_datetime(const DateTime* datetime) {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(datetime && holds(*datetime) && datetime->weekday >= 1 && datetime->weekday <= 7);
    set_calendar(*datetime);
}

uint32_t tamo_hal_rtc_get_timestamp() {
    DateTime now;
    tamo_hal_rtc_get_datetime(&now);
    return datetime_datetime_to_timestamp(&now);
}

namespace hostboard {

bool rtc_set(const DateTime& datetime) {
    if (!holds(datetime)) return false;
    if (!load_domain()) domain = BackupDomain{};
    domain.register0 = kInitialisedMarker;
    set_calendar(datetime);
    return true;
}

}  // namespace hostboard
