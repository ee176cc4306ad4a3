// Helpers shared by the kernel primitives (private to the core).
#pragma once

#include <cstdint>

#include "base/tamo_types.h"
#include "check/tamo_check.h"
#include "port/kernel_port.h"
#include "tamo_event_loop_link.h"

namespace tamo::kernel {

// Kernel result of a take/give/put/get in a thread: success, or why not.
inline TamoStatus blocking_result(bool done, uint32_t timeout) {
    if (done) return TamoStatusOk;
    return timeout == 0 ? TamoStatusErrorResource : TamoStatusErrorTimeout;
}

// Requests the task switch an interrupt-safe call asked for, once the interrupt ends (or, in
// masked thread code, once the mask is lifted).
inline void yield_if_woken(bool woken) {
    kport::yield_from_isr(woken);
}

// Allocation and freeing of primitives happen in threads only; freeing needs the event loops
// unlinked first.
inline void check_thread_context() {
    tamo_check(!kport::in_isr());
}

inline void check_unlinked(const TamoEventLoopLink& link) {
    tamo_check(link.item_in == nullptr && link.item_out == nullptr);
}

// Direction of a level question; anything but In or Out is a crash.
inline bool is_in(TamoEventLoopEvent event) {
    tamo_check(event == TamoEventLoopEventIn || event == TamoEventLoopEventOut);
    return event == TamoEventLoopEventIn;
}

}  // namespace tamo::kernel
