/*
 * Takes the firmware from reset to a running system. tamo_firmware_main initialises the core,
 * creates the Init thread, and then either starts the scheduler or, in update boot mode, clears
 * that mode, hands over to the updater and resets. The Init thread runs init_task: board set-up,
 * serial logging, corvan_init (the version banner and every service of CORVAN_SERVICES), then the
 * endless reaping of ended threads. tamo_init and tamo_run may only run on the reset path before
 * the scheduler starts; check_boot_context enforces this by crashing otherwise.
 */
#include "boot/tamo_boot.h"

#include "hal/tamo_hal.h"
#include "kernel_port.h"
#include "record/tamo_record.h"
#include "tamo.h"
#include "toolbox/update_boot.h"

#define TAG_CORVAN "Corvan"
#define TAG_STARTUP "SvcStartup"

namespace {

constexpr uint32_t kInitStackSize = 4096;
constexpr uint32_t kUpdateSettleMs = 200;
constexpr uint32_t kSerialLogBaudRate = 230400;
constexpr uint32_t kIdleStackBytes = 512;
constexpr uint32_t kTimerStackBytes = 1024;

// The kernel's own tasks get their memory once, from the never-freed pool.
void pool_task_memory(kport::TaskBlock** block, void** stack, uint32_t* stack_words,
                      uint32_t stack_bytes) {
    *block = static_cast<kport::TaskBlock*>(memmgr_alloc_from_pool(sizeof(kport::TaskBlock)));
    *stack = memmgr_alloc_from_pool(stack_bytes);
    *stack_words = stack_bytes / 4;
}

// The kernel takes stack sizes in 32-bit words: the 512 bytes for the idle task become 128 words.
void idle_task_memory(kport::TaskBlock** block, void** stack, uint32_t* stack_words) {
    pool_task_memory(block, stack, stack_words, kIdleStackBytes);
}

void timer_task_memory(kport::TaskBlock** block, void** stack, uint32_t* stack_words) {
    pool_task_memory(block, stack, stack_words, kTimerStackBytes);
}

// Kernel misuse and failed kernel assertions end in the crash report like any other check.
void kernel_fatal(const char* message) {
    tamo_crash(message);
}

// Core initialisation and the scheduler start are only for the reset path.
void check_boot_context() {
    tamo_check(!tamo_kernel_is_irq_or_masked());
    tamo_check(kport::scheduler_state() == kport::SchedulerState::NotStarted);
}

}  // namespace

void tamo_init() {
    check_boot_context();
    // The hooks go in before the thread, log and record set-up, so a kernel failure during those
    // steps already ends in tamo_crash.
    kport::Hooks hooks;
    hooks.fatal = kernel_fatal;
    hooks.get_idle_task_memory = idle_task_memory;
    hooks.get_timer_task_memory = timer_task_memory;
    kport::set_hooks(hooks);
    tamo_thread_init();
    tamo_log_init();
    tamo_record_init();
}

bool tamo_run() {
    check_boot_context();
    return kport::start_scheduler();
}

void tamo_background() {
    tamo_thread_scrub();
}

int32_t init_task(void*) {
    tamo_hal_init();
    // Logging is configured before corvan_init, so the version banner and the service start
    // messages already reach USART6 at 230400 baud.
    tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart6, kSerialLogBaudRate);
    corvan_init();
    tamo_background();
}

void corvan_print_version(const char* target, const Version* version) {
    if (!version) {
        TAMO_LOG_I(TAG_CORVAN, "No build info for %s", target);
        return;
    }
    TAMO_LOG_I(
        TAG_CORVAN,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        target, version->version, version->build_date, version->git_hash,
        version_get_gitbranchnum(version), version->build_is_dirty ? " (dirty)" : "",
        version->git_branch);
}

void corvan_start_services(const CorvanInternalApplication* services, size_t count) {
    TAMO_LOG_I(TAG_STARTUP, "Starting %d services", static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        const CorvanInternalApplication& row = services[i];
        TAMO_LOG_D(TAG_STARTUP, "Starting service %s", row.name);
        // Each thread is started right after it is allocated and before the next row is read, so
        // start order equals row order.
        TamoThread* thread = tamo_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        tamo_thread_set_appid(thread, row.appid);
        tamo_thread_start(thread);
    }
}

void corvan_init_services() {
    corvan_start_services(CORVAN_SERVICES, CORVAN_SERVICES_COUNT);
}

void corvan_init() {
    corvan_print_version("Firmware", tamo_hal_version_get_firmware_version());
    TAMO_LOG_I(TAG_CORVAN, "Boot mode %d", static_cast<int>(tamo_hal_nvm_get_boot_mode()));
    corvan_init_services();
    TAMO_LOG_I(TAG_CORVAN, "Startup complete");
}

int tamo_firmware_main() {
    tamo_init();
    tamo_hal_init_early();

    TamoThread* init = tamo_thread_alloc_ex("Init", kInitStackSize, init_task, nullptr);
    tamo_thread_set_priority(init, TamoThreadPriorityInit);

    // Normal boot: Init only runs once the scheduler starts; tamo_run returning true means the
    // host asked the simulated device to stop.
    if (tamo_hal_nvm_get_boot_mode() != TamoHalNvmBootModeUpdate) {
        tamo_thread_start(init);
        if (!tamo_run()) tamo_crash("Kernel is Dead");
        return 0;
    }

    // Update mode: the scheduler is not running, so this is a spin wait.
    tamo_delay_ms(kUpdateSettleMs);
    // The boot mode goes back to Normal before the hand-over, so the reset that follows boots
    // normally and not into update mode again.
    tamo_hal_nvm_set_boot_mode(TamoHalNvmBootModeNormal);
    platform_boot_to_update();
    tamo_hal_power_reset();
}
