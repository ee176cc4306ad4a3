// Helpers of the network library's tests: polling a manager until something happened, within a
// bound of (virtual or real) time.
#pragma once

#include <functional>

#include "net/net.h"

// Polls `mgr` in steps of `step_ms` until `done` is true or `limit_ms` of manager time passed.
// Returns `done()`.
inline bool poll_until(NetMgr* mgr, const std::function<bool()>& done, uint64_t limit_ms = 10000,
                       uint32_t step_ms = 50) {
    uint64_t end = net_millis() + limit_ms;
    while (!done()) {
        if (net_millis() >= end) return false;
        net_mgr_poll(mgr, step_ms);
    }
    return true;
}
