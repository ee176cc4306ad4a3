// The serial port control: hands out the six serial ports to one owner at a time and keeps the log
// on its configured port whenever nobody owns that port. Every change of ownership or of the log's
// attachment is made on one thread, "SerialControlDriver", so taking the port away from the log
// never races with a thread that is logging; callers post a message and wait for it to be done.
// Only the serial port HAL and the core are used here, so the control is the same on every board.
#include "hal/tamo_hal_serial.h"
#include "kernel/tamo_api_lock.h"
#include "tamo.h"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kThreadStackSize = 512;
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

typedef enum : uint8_t {
    TamoHalSerialControlMessageTypeStop = 0,
    TamoHalSerialControlMessageTypeAcquire = 1,
    TamoHalSerialControlMessageTypeRelease = 2,
    TamoHalSerialControlMessageTypeIsBusy = 3,
    TamoHalSerialControlMessageTypeLogging = 4,
} TamoHalSerialControlMessageType;

struct TamoHalSerialControlMessage {
    TamoHalSerialControlMessageType type;
    TamoApiLock api_lock;  // released when done; null: nobody waits
    const void* input;
    void* output;
};

struct TamoHalSerialControlMessageInputLogging {
    TamoHalSerialId id;
    uint32_t baud_rate;
};

struct TamoHalSerialControl {
    TamoHalSerialHandle handles[TamoHalSerialIdMax];
    TamoMessageQueue* queue;
    TamoThread* thread;
    TamoHalSerialId log_config_serial_id;  // TamoHalSerialIdMax: the log goes to no port
    uint32_t log_config_serial_baud_rate;
    TamoLogHandler log_handler;
    TamoHalSerialHandle* log_serial;  // the port the log is attached to now, or null
};

TamoHalSerialControl* control = nullptr;

void write_log(const uint8_t* data, size_t size, void* context) {
    tamo_hal_serial_tx(static_cast<TamoHalSerialHandle*>(context), data, size, TamoWaitForever);
}

// Detaches the log from its port, if any, then attaches it to `handle`, if given.
void attach_log(TamoHalSerialControl* serial_control, TamoHalSerialHandle* handle) {
    if (serial_control->log_serial) {
        tamo_log_remove_handler(serial_control->log_handler);
        tamo_hal_serial_deinit(serial_control->log_serial);
        serial_control->log_serial = nullptr;
    }
    if (!handle) return;
    serial_control->log_serial = handle;
    tamo_hal_serial_init(handle, serial_control->log_config_serial_baud_rate);
    serial_control->log_handler = TamoLogHandler{write_log, handle};
    tamo_log_add_handler(serial_control->log_handler);
}

TamoHalSerialHandle* handle_acquire(TamoHalSerialControl* serial_control, TamoHalSerialId id) {
    TamoHalSerialHandle* handle = &serial_control->handles[id];
    if (handle->in_use) return nullptr;
    if (id == serial_control->log_config_serial_id) attach_log(serial_control, nullptr);
    handle->in_use = true;
    return handle;
}

void handle_release(TamoHalSerialControl* serial_control, TamoHalSerialHandle* handle) {
    tamo_check(handle->in_use);
    tamo_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == serial_control->log_config_serial_id) attach_log(serial_control, handle);
}

void handle_logging(TamoHalSerialControl* serial_control,
                    const TamoHalSerialControlMessageInputLogging& config) {
    serial_control->log_config_serial_id = config.id;
    serial_control->log_config_serial_baud_rate = config.baud_rate;
    TamoHalSerialHandle* port = nullptr;
    if (config.id < TamoHalSerialIdMax && !serial_control->handles[config.id].in_use)
        port = &serial_control->handles[config.id];
    attach_log(serial_control, port);
}

int32_t serial_control_thread(void* context) {
    auto* serial_control = static_cast<TamoHalSerialControl*>(context);
    bool stopping = false;
    // After Stop, what is still queued is served before the thread ends.
    while (!stopping || tamo_message_queue_get_count(serial_control->queue) > 0) {
        TamoHalSerialControlMessage message;
        tamo_check(tamo_message_queue_get(serial_control->queue, &message, TamoWaitForever) ==
                   TamoStatusOk);
        switch (message.type) {
            case TamoHalSerialControlMessageTypeStop:
                stopping = true;
                break;
            case TamoHalSerialControlMessageTypeAcquire:
                *static_cast<TamoHalSerialHandle**>(message.output) = handle_acquire(
                    serial_control, *static_cast<const TamoHalSerialId*>(message.input));
                break;
            case TamoHalSerialControlMessageTypeRelease:
                handle_release(serial_control,
                               static_cast<TamoHalSerialHandle*>(const_cast<void*>(message.input)));
                break;
            case TamoHalSerialControlMessageTypeIsBusy:
                *static_cast<bool*>(message.output) =
                    serial_control->handles[*static_cast<const TamoHalSerialId*>(message.input)]
                        .in_use;
                break;
            case TamoHalSerialControlMessageTypeLogging:
                handle_logging(
                    serial_control,
                    *static_cast<const TamoHalSerialControlMessageInputLogging*>(message.input));
                break;
            default:
                tamo_check(false);
        }
        if (message.api_lock) tamo_api_lock_release(message.api_lock);
    }
    return 0;
}

// Posts a request to the control thread and waits until it is done.
void send(TamoHalSerialControlMessageType type, const void* input, void* output) {
    TamoHalSerialControlMessage message{type, tamo_api_lock_alloc(), input, output};
    tamo_check(tamo_message_queue_put(control->queue, &message, TamoWaitForever) == TamoStatusOk);
    tamo_api_lock_wait_and_free(message.api_lock);
}

}  // namespace

void tamo_hal_serial_control_init() {
    tamo_check(control == nullptr);
    control = new TamoHalSerialControl{};
    for (uint8_t id = 0; id < TamoHalSerialIdMax; ++id)
        control->handles[id] = TamoHalSerialHandle{static_cast<TamoHalSerialId>(id), false};
    control->queue = tamo_message_queue_alloc(kQueueLength, sizeof(TamoHalSerialControlMessage));
    control->thread = tamo_thread_alloc_ex("SerialControlDriver", kThreadStackSize,
                                           serial_control_thread, control);
    tamo_thread_set_priority(control->thread, TamoThreadPriorityHighest);
    control->log_config_serial_id = TamoHalSerialIdMax;
    tamo_thread_start(control->thread);
}

void tamo_hal_serial_control_deinit() {
    tamo_check(control != nullptr);
    send(TamoHalSerialControlMessageTypeStop, nullptr, nullptr);
    tamo_thread_join(control->thread);
    tamo_thread_free(control->thread);
    // The log leaves its port with the control; owners must have given theirs back.
    attach_log(control, nullptr);
    tamo_message_queue_free(control->queue);
    delete control;
    control = nullptr;
}

TamoHalSerialHandle* tamo_hal_serial_control_acquire(TamoHalSerialId id) {
    tamo_check(control != nullptr && id < TamoHalSerialIdMax);
    TamoHalSerialHandle* handle = nullptr;
    send(TamoHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void tamo_hal_serial_control_release(TamoHalSerialHandle* handle) {
    tamo_check(control != nullptr && handle != nullptr);
    tamo_check(handle->id < TamoHalSerialIdMax && handle == &control->handles[handle->id]);
    send(TamoHalSerialControlMessageTypeRelease, handle, nullptr);
}

bool tamo_hal_serial_control_is_busy(TamoHalSerialId id) {
    tamo_check(control != nullptr && id < TamoHalSerialIdMax);
    bool busy = false;
    send(TamoHalSerialControlMessageTypeIsBusy, &id, &busy);
    return busy;
}

void tamo_hal_serial_control_set_logging_config(TamoHalSerialId id, uint32_t baud_rate) {
    tamo_check(id <= TamoHalSerialIdMax);
    tamo_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    if (control == nullptr) return;
    if (id < TamoHalSerialIdMax) tamo_check(tamo_hal_serial_is_baud_rate_supported(id, baud_rate));
    const TamoHalSerialControlMessageInputLogging config{id, baud_rate};
    send(TamoHalSerialControlMessageTypeLogging, &config, nullptr);
}
