// The path from reset to a running system: core initialisation, the Init thread, the start of
// every service from the services table, and the version banner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boot/corvan_tables.h"
#include "boot/corvan_version.h"

// The firmware's entry after the reset hook (the target's `main` calls it). Boots as the boot mode
// says. On the device it never returns; on the host it returns once the simulated device was
// stopped on request.
int tamo_firmware_main();

// Initialises the core before the scheduler runs: thread reaper, log, record registry. Crashes
// in an interrupt, with interrupts masked, or once the scheduler was started.
void tamo_init();
// Starts the scheduler. Returns true when a running scheduler was stopped on request (host), false
// when it could not start. Crashes in an interrupt, with interrupts masked, or when already
// started.
bool tamo_run();
// The Init thread's endless work after start-up: it reaps ended threads.
[[noreturn]] void tamo_background();

// Entry of the Init thread: board set-up, log to the serial port, corvan_init, then the reaper.
int32_t init_task(void* context);

// Prints the version, starts the services, prints "Startup complete".
void corvan_init();
// Prints one version block for `target`; "No build info for %s" without a record.
void corvan_print_version(const char* target, const Version* version);
// Starts every row of CORVAN_SERVICES in order.
void corvan_init_services();
// Starts `count` rows of `services` in order, each as a service thread of priority Normal whose
// appid is the row's. The caller runs below Normal, so each service runs until it first blocks
// before the next one starts.
void corvan_start_services(const CorvanInternalApplication* services, size_t count);
