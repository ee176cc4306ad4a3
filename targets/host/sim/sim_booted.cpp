// The booted harness: firmware code under test runs with the core runtime set up as at boot.
#include <unistd.h>

#include "boot/tamo_boot.h"
#include "hal/tamo_hal_serial.h"
#include "host_kernel.h"
#include "kernel_port.h"
#include "sim_harness.h"
#include "tamo.h"

namespace sim {
namespace {

// Standard error, where death tests read a crash report.
void console_output(const uint8_t* data, size_t size, void*) {
    if (::write(STDERR_FILENO, data, size) < 0) {
        // The console is gone; nothing else to tell.
    }
}

struct BootedRun {
    const std::function<int()>* body;
    int result;
    TamoEventFlag* done;
};

kport::TaskBlock reaper_block;

void reaper_task(void*) {
    tamo_background();
}

int32_t harness_thread(void* context) {
    auto* run = static_cast<BootedRun*>(context);
    run->result = (*run->body)();
    tamo_event_flag_set(run->done, 1);
    return 0;
}

}  // namespace

int run_booted(const std::function<int()>& body, SimClock clock) {
    static bool initialised = false;
    if (!initialised) {
        hostkernel::FirmwareBootScope firmware;
        tamo_init();
        initialised = true;
    }
    tamo_log_add_handler(TamoLogHandler{console_output, nullptr});
    BootedRun booted{&body, 0, nullptr};
    const int result = run(
        [&] {
            kport::task_create_static(&reaper_block, reaper_task, "Init", 1024, nullptr,
                                      TamoThreadPriorityInit, nullptr);
            tamo_hal_serial_control_init();
            TamoThread* harness = tamo_thread_alloc_ex("Test", 16384, harness_thread, &booted);
            tamo_thread_set_appid(harness, "harness");
            booted.done = tamo_event_flag_alloc();
            tamo_thread_start(harness);
            // Joining at once would poll every 2 ticks for the whole body and make long stretches
            // of virtual time cost wall time; the join only waits for the reaper at the end.
            tamo_event_flag_wait(booted.done, 1, TamoFlagWaitAny, TamoWaitForever);
            tamo_thread_join(harness);
            tamo_event_flag_free(booted.done);
            tamo_thread_free(harness);
            tamo_hal_serial_control_deinit();
            return booted.result;
        },
        clock);
    tamo_log_remove_handler(TamoLogHandler{console_output, nullptr});
    return result;
}

}  // namespace sim
