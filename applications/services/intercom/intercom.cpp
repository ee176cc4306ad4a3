// The intercom service: start-up, the sync procedure, transmission, reception and link errors.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "intercom_i.h"

namespace {

// The two handshake steps, run in order by intercom_sync_serial: 0x55 is resent every 5 ms until
// echoed, then 0xAA is sent once and polled every 1 ms.
constexpr IntercomSyncSequence kSyncSequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

// In sync: publish. Lost while previously in sync: publish once. Lost while already out of sync:
// stay silent. The stored flag is updated last, so the test sees the previous state.
void publish_sync_state(Intercom* intercom, bool in_sync) {
    // A lost link is announced once; every successful sync is announced.
    if (in_sync || intercom->is_in_sync.load()) {
        IntercomEvent event{};
        event.type = IntercomEventTypeSyncStateChanged;
        event.is_in_sync = in_sync;
        tamo_pubsub_publish(intercom->pubsub, &event);
    }
    intercom->is_in_sync.store(in_sync);
}

// The received frame as raw text on the log, for the post-mortem of a framing error.
void dump_frame(const IntercomFrame& frame) {
    char text[64];
    std::snprintf(text, sizeof(text), "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame.channel,
                  static_cast<unsigned short>(frame.data_size));
    tamo_log_puts(text);
    for (size_t i = 0; i < kIntercomFrameDataSize; ++i) {
        if (i != 0 && i % 32 == 0) tamo_log_puts("\r\n");
        std::snprintf(text, sizeof(text), "%02X ", frame.data[i]);
        tamo_log_puts(text);
    }
    std::snprintf(text, sizeof(text), "\r\ncheck: 0x%04X", static_cast<unsigned>(frame.check));
    tamo_log_puts(text);
}

// sync_semaphore starts at 0, so each acquire here waits for the one release the receive thread
// gives after stopping or re-arming DMA reception.
void tell_rx_thread(Intercom* intercom, IntercomThreadFlag flag) {
    tamo_thread_flags_set(tamo_thread_get_id(intercom->rx_thread), flag);
    tamo_check(tamo_semaphore_acquire(intercom->sync_semaphore, TamoWaitForever) == TamoStatusOk);
}

// Interrupt context: it only posts a custom event, and the sync itself runs on the event loop
// thread.
void request_line_isr(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // One edge, one request: the next successful sync listens again.
    tamo_hal_gpio_remove_int_callback(&gpio_917_irq);
    tamo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

void listen_to_request_line(Intercom* intercom) {
    tamo_hal_gpio_init_simple(&gpio_917_irq, GpioModeInterruptFall);
    tamo_hal_gpio_add_int_callback(&gpio_917_irq, request_line_isr, intercom);
}

// Runs the handshake with reception stopped. The caller holds the transmit permit
// (sync_holds_permit); it is given back on success.
bool intercom_try_sync(Intercom* intercom) {
    // On failure the permit stays held and sync_holds_permit stays true, so senders stay blocked
    // until a later sync succeeds.
    tamo_assert(intercom->sync_holds_permit);
    // Nobody else may have given the permit back meanwhile.
    tamo_check(tamo_semaphore_acquire(intercom->tx_semaphore, 0) != TamoStatusOk);
    // DMA reception is stopped first, so the handshake's own byte reads see the co-processor's
    // answers.
    tell_rx_thread(intercom, IntercomThreadFlagSyncStarted);
    const bool synced = intercom_sync_serial(intercom->serial);
    if (synced) {
        // Senders blocked in intercom_tx resume only after the settle delay, when the permit is
        // released at the end of this branch.
        listen_to_request_line(intercom);
        tamo_hal_serial_flush(intercom->serial);
        publish_sync_state(intercom, true);
        intercom->is_initial_sync_done = true;
        tamo_delay_ms(kIntercomSyncSettleMs);
        intercom->sync_holds_permit = false;
        tamo_check(tamo_semaphore_release(intercom->tx_semaphore) == TamoStatusOk);
    } else if (intercom->is_initial_sync_done) {
        intercom_error_handler(intercom, IntercomErrorSync);
        // Error handling is disabled: the link stays down until the co-processor asks again.
        listen_to_request_line(intercom);
    }
    // Reception is re-armed whether or not the sync succeeded.
    tell_rx_thread(intercom, IntercomThreadFlagSyncFinished);
    return synced;
}

// A sync request takes the permit at once when no frame is in flight; otherwise the end of that
// frame hands the permit to the sync instead of to the next sender.
void on_sync_requested(Intercom* intercom) {
    // Already holding the permit (before the first sync or after a failed one) means the sync can
    // be retried directly.
    if (!intercom->sync_holds_permit) {
        if (tamo_semaphore_acquire(intercom->tx_semaphore, 0) != TamoStatusOk) {
            intercom->sync_pending = true;
            return;
        }
        intercom->sync_holds_permit = true;
    }
    intercom_try_sync(intercom);
}

// One wake can carry several events; they are handled in this order: sync request, frame sent,
// data available.
void on_custom_events(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventSyncRequested) on_sync_requested(intercom);
    if (events & IntercomCustomEventFrameSent) {
        tamo_event_loop_timer_stop(intercom->tx_timer);
        // A pending sync takes over the permit in place of the next sender.
        if (intercom->sync_pending) {
            intercom->sync_pending = false;
            intercom->sync_holds_permit = true;
            intercom_try_sync(intercom);
        } else {
            tamo_check(tamo_semaphore_release(intercom->tx_semaphore) == TamoStatusOk);
        }
    }
    // Set by intercom_tx after it filled tx_frame while holding the permit. The permit comes back
    // only with FrameSent, so tx_frame is not overwritten during the DMA. If the timer expires
    // first, a Transmit error is raised.
    if (events & IntercomCustomEventDataAvailable) {
        tamo_event_loop_timer_start(intercom->tx_timer, kIntercomTxTimeoutMs);
        tamo_hal_serial_dma_tx(intercom->serial,
                               reinterpret_cast<const uint8_t*>(&intercom->tx_frame),
                               kIntercomFrameSize);
    }
}

void on_tx_timeout(void* context) {
    intercom_error_handler(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

// Both DMA callbacks run in interrupt context and only signal a thread.
void on_frame_sent_isr(TamoHalSerialHandle*, void* context) {
    tamo_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop,
                                     IntercomCustomEventFrameSent);
}

void on_frame_received_isr(TamoHalSerialHandle*, void* context) {
    tamo_thread_flags_set(tamo_thread_get_id(static_cast<Intercom*>(context)->rx_thread),
                          IntercomThreadFlagFrameReceived);
}

void arm_reception(Intercom* intercom) {
    tamo_hal_serial_dma_rx_start(intercom->serial, reinterpret_cast<uint8_t*>(&intercom->rx_frame),
                                 kIntercomFrameSize);
}

// Routes are copied under a critical section, so a concurrent intercom_set_rx_callback cannot
// change one half-way; the callbacks then run outside it.
void receive_frame(Intercom* intercom) {
    IntercomFrameRoute routes[IntercomChannelMax];
    {
        tamo::CriticalSection section;
        std::memcpy(routes, intercom->channels, sizeof(routes));
    }
    if (intercom_frame_dispatch(&intercom->rx_frame, routes) == IntercomFrameInvalid)
        intercom_error_handler(intercom, IntercomErrorFraming);
    // Re-armed only after dispatch, so rx_frame is not overwritten while a callback reads its
    // payload.
    arm_reception(intercom);
}

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    constexpr uint32_t kAll = IntercomThreadFlagFrameReceived | IntercomThreadFlagSyncStarted |
                              IntercomThreadFlagSyncFinished;
    while (true) {
        // Flags that arrive together are handled in this order: frame received, sync started, sync
        // finished.
        const uint32_t flags = tamo_thread_flags_wait(kAll, TamoFlagWaitAny, TamoWaitForever);
        tamo_check(!(flags & TamoFlagError));
        if (flags & IntercomThreadFlagFrameReceived) receive_frame(intercom);
        if (flags & IntercomThreadFlagSyncStarted) {
            tamo_hal_serial_dma_rx_stop(intercom->serial);
            tamo_check(tamo_semaphore_release(intercom->sync_semaphore) == TamoStatusOk);
        }
        if (flags & IntercomThreadFlagSyncFinished) {
            arm_reception(intercom);
            tamo_check(tamo_semaphore_release(intercom->sync_semaphore) == TamoStatusOk);
        }
    }
}

// The permit starts taken (semaphore count 0, sync_holds_permit true), so intercom_tx blocks until
// the first sync. The record is created before that sync, so other services can open it and wait.
// The loop pulses the request line and retries without limit.
Intercom* intercom_alloc() {
    auto* intercom = new Intercom{};
    intercom->rx_thread =
        tamo_thread_alloc_service("IntercomRxSrv", 2048, intercom_rx_thread, intercom);
    intercom->sync_semaphore = tamo_semaphore_alloc(1, 0);
    intercom->event_loop = tamo_event_loop_alloc();
    intercom->tx_semaphore = tamo_semaphore_alloc(1, 0);
    intercom->tx_timer = tamo_event_loop_timer_alloc(intercom->event_loop, on_tx_timeout,
                                                     TamoEventLoopTimerTypeOnce, intercom);
    intercom->serial = tamo_hal_serial_control_acquire(TamoHalSerialIdUsart1);
    tamo_check(intercom->serial);
    intercom->pubsub = tamo_pubsub_alloc();
    intercom->error_handling_disabled = false;
    intercom->sync_holds_permit = true;  // no transmission before the first sync
    tamo_event_loop_set_custom_event_callback(intercom->event_loop, on_custom_events, intercom);

    tamo_hal_serial_init(intercom->serial, kIntercomBaudRate);
    tamo_hal_serial_set_hw_flow_control(intercom->serial, TamoHalSerialHwFlowControlRtsCts);
    tamo_hal_serial_set_dma_tx_callback(intercom->serial, on_frame_sent_isr, intercom);
    tamo_hal_serial_set_dma_rx_callback(intercom->serial, on_frame_received_isr, intercom);

    tamo_thread_start(intercom->rx_thread);
    tamo_record_create(RECORD_INTERCOM, intercom);

    while (true) {
        intercom_sync_request(&gpio_917_irq);
        if (intercom_try_sync(intercom)) break;
        TAMO_LOG_E(INTERCOM_TAG, "Initial sync failed, retrying in %ld ms",
                   static_cast<long>(kIntercomInitialSyncRetryMs));
        tamo_delay_ms(kIntercomInitialSyncRetryMs);
    }
    return intercom;
}

}  // namespace

// When handling is enabled it never returns: the calling thread (the event loop thread for sync
// and transmit errors, the receive thread for framing errors) publishes the error every
// kIntercomErrorRepeatMs forever.
void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if (intercom->error_handling_disabled) {
        TAMO_LOG_E(INTERCOM_TAG, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    const char* message = "Unknown error";
    switch (error) {
        case IntercomErrorSync:
            message = "Externally requested sync failed";
            break;
        case IntercomErrorFraming:
            dump_frame(intercom->rx_frame);
            message = "Corrupted frame received";
            break;
        case IntercomErrorTransmit:
            message = "Other side has died";
            break;
    }
    // The lost link is announced before the repeated error events.
    publish_sync_state(intercom, false);
    while (true) {
        IntercomEvent event{};
        event.type = IntercomEventTypeError;
        event.message = message;
        tamo_pubsub_publish(intercom->pubsub, &event);
        TAMO_LOG_E(INTERCOM_TAG, "%s", message);
        tamo_delay_ms(kIntercomErrorRepeatMs);
    }
}

int32_t intercom_srv(void*) {
    Intercom* intercom = intercom_alloc();
    tamo_event_loop_run(intercom->event_loop);
    tamo_crash("IntercomSrv returned");
}

// Each chunk waits for the permit, fills the shared tx_frame and signals the event loop; the
// permit returns when that frame's DMA ends. E.g. 2500 bytes go as 1019, 1019 and 462.
size_t intercom_tx(Intercom* intercom, IntercomChannel channel, const uint8_t* data,
                   size_t data_size, uint32_t timeout) {
    tamo_check(intercom && data && data_size > 0 && channel < IntercomChannelMax);
    const uint32_t start = tamo_get_tick();
    size_t sent = 0;
    while (true) {
        const uint32_t elapsed = tamo_get_tick() - start;
        uint32_t wait = TamoWaitForever;
        // The wait is the time left: a timeout of 100 with 40 elapsed waits 60; once elapsed
        // reaches 100 the acquire is only tried, with 0.
        if (timeout != TamoWaitForever) wait = elapsed >= timeout ? 0 : timeout - elapsed;
        if (tamo_semaphore_acquire(intercom->tx_semaphore, wait) != TamoStatusOk) return sent;
        const size_t chunk = std::min(data_size - sent, kIntercomFrameDataSize);
        intercom_frame_fill(&intercom->tx_frame, channel, data + sent, chunk);
        tamo_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
        sent += chunk;
        if (sent == data_size) return sent;
        // A timeout that runs out between chunks returns the partial count.
        if (timeout != TamoWaitForever && tamo_get_tick() - start >= timeout) return sent;
    }
}

void intercom_set_rx_callback(Intercom* intercom, IntercomChannel channel,
                              IntercomRxCallback callback, void* context) {
    tamo_check(intercom && channel < IntercomChannelMax);
    // The critical section pairs with the copy in receive_frame.
    tamo::CriticalSection section;
    intercom->channels[channel] = IntercomChannelData{callback, context};
}

TamoPubSub* intercom_get_pubsub(Intercom* intercom) {
    tamo_check(intercom);
    return intercom->pubsub;
}

void intercom_error_handling_disable(Intercom* intercom) {
    tamo_check(intercom);
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    tamo_check(intercom);
    intercom->error_handling_disabled = false;
}

void intercom_sync_request(const GpioPin* pin) {
    tamo_check(pin);
    tamo_hal_gpio_init_simple(pin, GpioModeOutputOpenDrain);
    tamo_hal_gpio_write(pin, false);
    // The line is released high and returned to input, leaving the request line undriven between
    // pulses.
    tamo_delay_us(10);
    tamo_hal_gpio_write(pin, true);
    tamo_hal_gpio_init_simple(pin, GpioModeInput);
}

bool intercom_sync_serial(TamoHalSerialHandle* serial) {
    tamo_check(serial);
    // The second step starts only after the first was answered; a transmit failure in either step
    // ends the whole handshake with false.
    for (const IntercomSyncSequence& sequence : kSyncSequences) {
        const uint32_t start = tamo_get_tick();
        bool leader_sent = false;
        bool answered = false;
        // Each step has its own window of kIntercomSyncSequenceMs from its start.
        while (!answered && tamo_get_tick() - start < kIntercomSyncSequenceMs) {
            if (!leader_sent || sequence.repeat_leader) {
                if (!tamo_hal_serial_tx(serial, &sequence.leader, 1, kIntercomSyncSequenceMs) ||
                    !tamo_hal_serial_tx_wait_complete(serial, kIntercomSyncSequenceMs))
                    return false;
                leader_sent = true;
            }
            uint8_t byte = 0;
            // One byte is read per round; anything other than the leader is ignored, and the step
            // waits `interval` before trying again.
            if (tamo_hal_serial_rx_byte(serial, &byte) && byte == sequence.leader) {
                answered = true;
            } else {
                tamo_delay_ms(sequence.interval);
            }
        }
        if (!answered) return false;
    }
    return true;
}
