// Raw output helpers shared by the log and the crash report (private to the core).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamo::log {

// Lower-case hexadecimal without prefix or leading zeros; register-wide on this target.
void put_hex(uintptr_t value);
// Decimal; size-wide on this target (figures above 32 bits only occur on the host).
void put_decimal(size_t value);

}  // namespace tamo::log
