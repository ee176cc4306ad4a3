/*
 * Parses unsigned and signed 32-bit integers from text. `parse` skips leading whitespace, reads
 * one optional sign, recognises a 0x, 0b or 0 prefix and accumulates digits into a saturating
 * 64-bit magnitude. Each public function then checks the magnitude against its own limits. `out`
 * and `end` are written only on success.
 */
#include "toolbox/strint.h"

#include <algorithm>

#include "tamo.h"

namespace {

struct Parsed {
    uint64_t magnitude;  // saturates just above every limit, so overflow stays visible
    bool negative;
    const char* end;
};

// Saturating at 2^32 keeps `value * base + digit` far below the uint64 limit (at most 2^32 × 36 +
// 35), while any value above `UINT32_MAX` stays visible as overflow.
constexpr uint64_t kSaturated = uint64_t{UINT32_MAX} + 1;

bool is_space(char c) {
    // Accepts a space and the characters tab through carriage return (tab, line feed, vertical
    // tab, form feed, carriage return).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Letters count as digits 10 to 35 in either case; `parse` drops any digit not below the base.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

StrintParseError parse(const char* text, uint8_t base, bool allow_minus, Parsed* parsed) {
    tamo_check(text != nullptr);
    tamo_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = text;
    while (is_space(*p))
        p++;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if (negative && !allow_minus) return StrintParseSignError;
        // A second sign, as in "+-1", is refused, so there is never more than one sign.
        if (*p == '+' || *p == '-') return StrintParseSignError;
    }

    uint8_t inferred = 10;
    bool octal_zero = false;  // a lone "0" is a number, not an empty octal prefix
    // The prefix is consumed even when an explicit base is given; it decides the base only when
    // `base` is 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if (p[0] == '0') {
        inferred = 8;
        octal_zero = true;
        p += 1;
    }
    if (base == 0) base = inferred;

    uint64_t value = 0;
    bool any_digit = false;
    for (int digit; (digit = digit_value(*p)) >= 0 && digit < base; p++) {
        value = std::min(value * base + static_cast<uint64_t>(digit), kSaturated);
        any_digit = true;
    }
    // A lone "0" gives 0 with `end` just after it; "0x" with no digits, an empty string, or only a
    // sign gives `StrintParseAbsentError`.
    if (!any_digit && !octal_zero) return StrintParseAbsentError;
    *parsed = {value, negative, p};
    return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    tamo_check(out != nullptr);
    Parsed parsed{};
    if (const StrintParseError error = parse(str, base, false, &parsed);
        error != StrintParseNoError) {
        return error;
    }
    // For example, "4294967296" saturates to 2^32 and is reported as overflow.
    if (parsed.magnitude > UINT32_MAX) return StrintParseOverflowError;
    *out = static_cast<uint32_t>(parsed.magnitude);
    if (end != nullptr) *end = const_cast<char*>(parsed.end);
    return StrintParseNoError;
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    tamo_check(out != nullptr);
    Parsed parsed{};
    if (const StrintParseError error = parse(str, base, true, &parsed);
        error != StrintParseNoError) {
        return error;
    }
    // The negative limit is 2^31, so "-2147483648" parses. The magnitude is negated as int64 so
    // that this value fits before the cast.
    const uint64_t limit = parsed.negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
    if (parsed.magnitude > limit) return StrintParseOverflowError;
    const auto magnitude = static_cast<int64_t>(parsed.magnitude);
    *out = static_cast<int32_t>(parsed.negative ? -magnitude : magnitude);
    if (end != nullptr) *end = const_cast<char*>(parsed.end);
    return StrintParseNoError;
}
