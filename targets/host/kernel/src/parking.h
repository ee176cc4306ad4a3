// Where a task's host thread waits for the simulated CPU: a one-token wake-up on a futex.
//
// std::binary_semaphore spins and then yields the host processor before it sleeps; on a busy
// machine a yield hands the processor to another program, so every task switch waited for a time
// slice. Only one thread ever waits on a Parking (its own), and it has nothing to do until it is
// woken, so it sleeps at once.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace hostkernel::detail {

class Parking {
  public:
    // Wakes the thread parked here, or lets its next acquire() return at once. Any thread.
    void release() {
        if (state_.exchange(kReleased, std::memory_order_release) == kWaiting) {
            futex(FUTEX_WAKE_PRIVATE, 1);
        }
    }

    // Sleeps until release() was called, and takes that wake-up. The owning thread only.
    void acquire() {
        int state = state_.load(std::memory_order_relaxed);
        for (;;) {
            if (state == kReleased) {
                if (state_.compare_exchange_weak(state, kEmpty, std::memory_order_acquire)) return;
            } else if (state == kEmpty) {
                if (state_.compare_exchange_weak(state, kWaiting, std::memory_order_relaxed)) {
                    state = kWaiting;
                }
            } else {
                futex(FUTEX_WAIT_PRIVATE, kWaiting);
                state = state_.load(std::memory_order_relaxed);
            }
        }
    }

  private:
    static constexpr int kEmpty = 0;
    static constexpr int kReleased = 1;
    static constexpr int kWaiting = 2;

    void futex(int operation, int value) {
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), operation, value, nullptr, nullptr, 0);
    }

    std::atomic<int> state_{kEmpty};
};

}  // namespace hostkernel::detail
