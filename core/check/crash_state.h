// What the log needs to know about a crash in progress (private to the core).
#pragma once

#include "base/tamo_types.h"

namespace tamo::check {

// True while a crash report is printed on behalf of `holder`'s thread: its own unfinished log
// line must not silence the report, and nothing will ever continue that line.
bool crash_output_allowed(TamoThreadId holder);

}  // namespace tamo::check
