// Ownership of the serial ports and the log's port: one handle per port, handed to one owner at
// a time. The log is attached to its configured port whenever no owner holds that port.
#include <array>

#include "hal/tamo_hal_serial.h"
#include "tamo.h"

namespace {

constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

std::array<TamoHalSerialHandle, TamoHalSerialIdMax> g_handles{{
    {TamoHalSerialIdUsart1, false},
    {TamoHalSerialIdUsart2, false},
    {TamoHalSerialIdUsart3, false},
    {TamoHalSerialIdUart4, false},
    {TamoHalSerialIdUart5, false},
    {TamoHalSerialIdUsart6, false},
}};

TamoHalSerialId g_log_id = TamoHalSerialIdMax;
uint32_t g_log_baud = 0;
TamoHalSerialHandle* g_log_serial = nullptr;

void log_output(const uint8_t* data, size_t size, void* context) {
    tamo_hal_serial_tx(static_cast<TamoHalSerialHandle*>(context), data, size, TamoWaitForever);
}

// Detaches the log from its port (if any), then attaches it to `handle` (if given).
void attach_log(TamoHalSerialHandle* handle) {
    if (g_log_serial) {
        tamo_log_remove_handler(TamoLogHandler{log_output, g_log_serial});
        tamo_hal_serial_deinit(g_log_serial);
        g_log_serial = nullptr;
    }
    if (!handle) return;
    g_log_serial = handle;
    tamo_hal_serial_init(handle, g_log_baud);
    tamo_log_add_handler(TamoLogHandler{log_output, handle});
}

}  // namespace

TamoHalSerialHandle* tamo_hal_serial_control_acquire(TamoHalSerialId id) {
    tamo_check(id < TamoHalSerialIdMax);
    TamoHalSerialHandle& handle = g_handles[id];
    if (handle.in_use) return nullptr;
    if (id == g_log_id) attach_log(nullptr);
    handle.in_use = true;
    return &handle;
}

void tamo_hal_serial_control_release(TamoHalSerialHandle* handle) {
    tamo_check(handle && handle->id < TamoHalSerialIdMax && handle == &g_handles[handle->id]);
    tamo_check(handle->in_use);
    tamo_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == g_log_id) attach_log(handle);
}

void tamo_hal_serial_control_set_logging_config(TamoHalSerialId id, uint32_t baud_rate) {
    tamo_check(id <= TamoHalSerialIdMax);
    tamo_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    if (id < TamoHalSerialIdMax) tamo_check(tamo_hal_serial_is_baud_rate_supported(id, baud_rate));
    g_log_id = id;
    g_log_baud = baud_rate;
    attach_log(id < TamoHalSerialIdMax && !g_handles[id].in_use ? &g_handles[id] : nullptr);
}
