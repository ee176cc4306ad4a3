// Strict integer parsing: unlike strtol, a missing number, a misplaced sign and an overflow are
// reported instead of giving 0 or a clamped value.
//
// Any thread, interrupts included; no state.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // a second sign, or "-" for the unsigned form
    StrintParseAbsentError = 2,    // no digit
    StrintParseOverflowError = 3,  // outside the range of the result
} StrintParseError;

// Parses leading whitespace, an optional sign, a prefix ("0x"/"0X" 16, "0b"/"0B" 2, "0" 8) and
// digits below the base. `base` 0 takes the base from the prefix, otherwise the prefix is skipped
// and `base` (2..36) is used. On success `*out` is the value and `*end` (when given) points just
// after the last digit; on an error neither is written.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
