// Raw output helpers shared by the log and the crash report (private to the core).
#pragma once

#include <cstdint>

namespace tamo::log {

// Lower-case hexadecimal without prefix or leading zeros; register-wide on this target.
void put_hex(uintptr_t value);

}  // namespace tamo::log
