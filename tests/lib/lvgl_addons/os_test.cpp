// The graphics library's operating-system layer on the simulated CPU, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_addons/lv_os.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// The priority of the live thread `name`, from the thread list.
uint8_t priority_of(const char* name) {
    // The snapshot list is allocated and freed here. If no live thread has the name, 0 is
    // returned.
    TamoThreadList* list = tamo_thread_list_alloc();
    EXPECT_TRUE(tamo_thread_enumerate(list));
    uint8_t priority = 0;
    for (size_t i = 0; i < tamo_thread_list_size(list); ++i) {
        const TamoThreadListItem* item = tamo_thread_list_get_at(list, i);
        if (std::string(item->name) == name) priority = item->priority;
    }
    tamo_thread_list_free(list);
    return priority;
}

// The waiter thread appends to woken_at while the test reads it between delays.
struct Waiter {
    lv_thread_sync_t* sync;
    std::vector<uint32_t> woken_at;  // ticks
    int waits;
};

// This is the thread body: it waits `waits` times and records the tick after each wake.
void wait_repeatedly(void* context) {
    auto* waiter = static_cast<Waiter*>(context);
    for (int i = 0; i < waiter->waits; ++i) {
        EXPECT_EQ(lv_thread_sync_wait(waiter->sync), LV_RESULT_OK);
        waiter->woken_at.push_back(tamo_get_tick());
    }
}

TEST(LvOs, ASignalBeforeTheWaitIsKeptAndSignalsCollapse) {
    sim::run_booted([] {
        lv_thread_sync_t sync;
        lv_thread_sync_init(&sync);
        // Two signals before anyone waits: the first wait returns at once, the second waits for
        // the next signal.
        lv_thread_sync_signal(&sync);
        lv_thread_sync_signal(&sync);
        Waiter waiter{&sync, {}, 2};
        lv_thread_t thread;
        const uint32_t start = tamo_get_tick();
        // The high-priority waiter runs at once and uses up the kept signal at tick `start`.
        lv_thread_init(&thread, "Waiter", LV_THREAD_PRIO_HIGH, wait_repeatedly, 4096, &waiter);
        EXPECT_EQ(priority_of("Waiter"), TamoThreadPriorityHigh);
        tamo_delay_ms(50);
        // The second wait is still blocked after 50 ms, so the two early signals counted as one.
        EXPECT_EQ(waiter.woken_at, (std::vector<uint32_t>{start}));
        lv_thread_sync_signal(&sync);  // now there is a waiter: it wakes
        // The 1 ms delay lets the woken waiter run and record its tick.
        tamo_delay_ms(1);
        EXPECT_EQ(waiter.woken_at.size(), 2u);
        EXPECT_GE(waiter.woken_at[1], start + 50);
        // After its two waits the thread body returns, so the join completes before the handle is
        // freed.
        tamo_thread_join(thread.tamo_thread);
        tamo_thread_free(thread.tamo_thread);
        lv_thread_sync_delete(&sync);
        return 0;
    });
}

TEST(LvOs, PrioritiesMapOntoTheCoreRange) {
    sim::run_booted([] {
        const std::pair<lv_thread_prio_t, TamoThreadPriority> cases[] = {
            {LV_THREAD_PRIO_LOWEST, TamoThreadPriorityLowest},
            {LV_THREAD_PRIO_LOW, TamoThreadPriorityLow},
            {LV_THREAD_PRIO_MID, TamoThreadPriorityNormal},
            {LV_THREAD_PRIO_HIGH, TamoThreadPriorityHigh},
            {LV_THREAD_PRIO_HIGHEST, TamoThreadPriorityHighest},
        };
        // The lambda captures nothing, so it is static to be reachable from inside it.
        static lv_thread_sync_t release;
        for (const auto& [prio, expected] : cases) {
            lv_thread_sync_init(&release);
            lv_thread_t thread;
            lv_thread_init(
                &thread, "Prio", prio, [](void*) { lv_thread_sync_wait(&release); }, 2048, nullptr);
            // The delay lets the thread start and block before its priority is read.
            tamo_delay_ms(1);
            EXPECT_EQ(priority_of("Prio"), expected);
            // The release lets the thread finish. After the join and free, the next case's "Prio"
            // is the only thread with that name.
            lv_thread_sync_signal(&release);
            tamo_thread_join(thread.tamo_thread);
            tamo_thread_free(thread.tamo_thread);
        }
        return 0;
    });
}

TEST(LvOs, MutexIsPlainAndReportsFailures) {
    sim::run_booted([] {
        lv_mutex_t mutex;
        EXPECT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        // Giving back a mutex nobody holds fails.
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID);
        lv_mutex_delete(&mutex);
        return 0;
    });
}

TEST(LvOsDeathTest, DeletingALibraryThreadStopsTheSystem) {
    // The threadsafe style re-runs the test binary for the death check. That suits the threads the
    // simulator starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sim::run_booted([] {
                     lv_thread_t thread{};
                     // Deleting a library thread must stop the process with a message containing
                     // "threads never end".
                     lv_thread_delete(&thread);
                     return 0;
                 }),
                 "threads never end");
}

}  // namespace
