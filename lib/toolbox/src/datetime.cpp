/*
 * Converts between DateTime fields and seconds since 1970-01-01 00:00:00, counting whole years,
 * then months, then days with the Gregorian leap rule; weekdays run from 1 for Monday to 7 for
 * Sunday.
 */
#include "toolbox/datetime.h"

#include "tamo.h"

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint16_t kEpochYear = 1970;
// 1970-01-01 was a Thursday (weekday 4).
constexpr uint32_t kEpochWeekdayShift = 3;

}  // namespace

const uint16_t datetime_days_per_year[2] = {365, 366};

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Checks each field's range alone: a day of 31 passes for any month, February included.
bool datetime_validate_datetime(const DateTime* datetime) {
    tamo_check(datetime);
    return datetime->hour <= 23 && datetime->minute <= 59 && datetime->second <= 59 &&
           datetime->year >= 2000 && datetime->year <= 2099 && datetime->month >= 1 &&
           datetime->month <= 12 && datetime->day >= 1 && datetime->day <= 31 &&
           datetime->weekday >= 1 && datetime->weekday <= 7;
}

bool datetime_is_leap_year(uint16_t year) {
    // Centuries are leap years only when divisible by 400: 2000 is, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_days_per_year[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    tamo_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap_year ? 1 : 0][month - 1];
}

// Example: 2000-03-01 00:00:00 gives 10957 days for 1970 to 1999, plus 31 and 29 days, so 11017
// days, or 951868800 seconds. The weekday field is not read.
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    tamo_check(datetime);
    tamo_check(datetime->month >= 1 && datetime->month <= 12 && datetime->day >= 1);
    uint32_t days = 0;
    for (uint16_t year = kEpochYear; year < datetime->year; year++) {
        days += datetime_get_days_per_year(year);
    }
    const bool leap = datetime_is_leap_year(datetime->year);
    for (uint8_t month = 1; month < datetime->month; month++) {
        days += datetime_get_days_per_month(leap, month);
    }
    days += datetime->day - 1u;
    // Hour, minute and second are not range-checked here.
    return days * kSecondsPerDay + datetime->hour * kSecondsPerHour +
           datetime->minute * kSecondsPerMinute + datetime->second;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    tamo_check(datetime);
    uint32_t days = timestamp / kSecondsPerDay;
    const uint32_t seconds_of_day = timestamp % kSecondsPerDay;
    // Day 0 is Thursday, 4; day 3 (1970-01-04) gives (3 + 3) % 7 + 1 = 7, Sunday.
    datetime->weekday = static_cast<uint8_t>((days + kEpochWeekdayShift) % 7 + 1);

    uint16_t year = kEpochYear;
    // Years, then months, are peeled off while the remaining days cover them whole; what is left
    // is the zero-based day of the month.
    while (days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    const bool leap = datetime_is_leap_year(year);
    uint8_t month = 1;
    while (days >= datetime_get_days_per_month(leap, month)) {
        days -= datetime_get_days_per_month(leap, month);
        month++;
    }
    datetime->year = year;
    datetime->month = month;
    datetime->day = static_cast<uint8_t>(days + 1);
    datetime->hour = static_cast<uint8_t>(seconds_of_day / kSecondsPerHour);
    datetime->minute = static_cast<uint8_t>(seconds_of_day % kSecondsPerHour / kSecondsPerMinute);
    datetime->second = static_cast<uint8_t>(seconds_of_day % kSecondsPerMinute);
}
