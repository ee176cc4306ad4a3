// Calendar conversions between a broken-down date and seconds since 1970-01-01 00:00:00 of the same
// clock (no time zone is applied). Any thread; no state.
#pragma once

#include <cstdint>

#include "hal/tamo_hal_rtc.h"  // DateTime, the real-time clock's value

// Days of a common (index 0) and a leap (index 1) year.
extern const uint16_t datetime_days_per_year[2];
// Days of each month, January first, of a common (row 0) and a leap (row 1) year.
extern const uint8_t datetime_days_per_month[2][12];

// True when every field is in its range and the year is 2000..2099. The day is not compared with
// the length of its month.
bool datetime_validate_datetime(const DateTime* datetime);

// Gregorian rule.
bool datetime_is_leap_year(uint16_t year);

// 365 or 366.
uint16_t datetime_get_days_per_year(uint16_t year);

// Days of `month` (1..12, a fatal check) in a common or a leap year.
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

// Seconds since 1970-01-01 00:00:00; `weekday` is ignored. The month must be 1..12 (fatal check).
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

// The date and time of `timestamp`, with its weekday.
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);
