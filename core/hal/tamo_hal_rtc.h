// The real-time clock: calendar date and time kept by the board across resets (in the backup
// domain, with its own crystal). The clock carries no time zone: it holds whatever local time was
// last written to it.
#pragma once

#include <cstdint>

struct DateTime {
    uint8_t hour;     // 0..23
    uint8_t minute;   // 0..59
    uint8_t second;   // 0..59
    uint8_t day;      // 1..31
    uint8_t month;    // 1..12
    uint16_t year;    // full year
    uint8_t weekday;  // 1 = Monday .. 7 = Sunday
};

// Early set-up before the scheduler: starts the clock's crystal; when the clock was not running
// yet (a backup-domain reset), its backup registers start cleared.
void tamo_hal_rtc_init_early();
// Set-up on the Init thread: when the clock was not initialised before, marks it initialised and
// sets the default time 2025-01-01 00:00:00 (a Wednesday, weekday 3). Logs "Init OK".
void tamo_hal_rtc_init();

// The current date and time. Thread context only (crashes in an interrupt or for a null target).
void tamo_hal_rtc_get_datetime(DateTime* datetime);
// Sets the clock; it counts on from this value. Thread context only. The date must be one the
// clock holds: years 2000 to 2099, a day that exists in its month (fatal check otherwise); the
// weekday follows from the date.
void tamo_hal_rtc_set_datetime(const DateTime* datetime);
// The clock's date and time as seconds since 1970-01-01 00:00:00 of the same clock. Thread
// context only.
uint32_t tamo_hal_rtc_get_timestamp();
