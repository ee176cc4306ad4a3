// The sink's state lives on the power service thread; the interrupt touches only the receive
// buffer, the transmit semaphore (with GoodCRC) and the queue.
#include "power_usb_pd.h"

#include <cstring>

#include "hal/tamo_hal_ucpd.h"

namespace {

constexpr const char* TAG = "UsbPD";
constexpr uint32_t kQueueLength = 16;
// After each report the interrupt masks the Type-C events, and the poll timer unmasks them at this
// period, so line changes reach the service at most once per period.
constexpr uint32_t kCcPollMs = 500;
// A programmable contract is renewed this long after each programmable request.
constexpr uint32_t kPpsKeepAliveMs = 10000;
// How long transmit waits for the previous message's sent or discarded interrupt before it drops
// the new message.
constexpr uint32_t kTxWaitMs = 50;
// Longest wait in handle_start for the comparators' first report; with nothing attached the wait
// runs out and start goes on.
constexpr uint32_t kStartEventWaitMs = 10;
constexpr uint32_t kDefaultVoltageMv = 5000;
// On the third hard reset since the last line change, the sink stops receiving and reports only
// the Type-C current.
constexpr uint8_t kMaxHardResets = 3;
// Equal to the size of rx.bytes (kPdMaxMessageSize + 2), so any received buffer fits into one
// queue item.
constexpr size_t kRxBufferSize = 32;

// These events are unmasked only while a line is attached; apply_cc_line and stop_receiving switch
// them as a group.
constexpr uint32_t kMessageInterrupts = TamoHalUcpdFlagRxMessageEnd | TamoHalUcpdFlagRxOrderedSet |
                                        TamoHalUcpdFlagTxMessageSent |
                                        TamoHalUcpdFlagTxMessageDiscarded;
constexpr uint32_t kTypeCInterrupts = TamoHalUcpdFlagTypeCEventCc1 | TamoHalUcpdFlagTypeCEventCc2;

// The sink's capabilities: 5 V 3 A and 9 V 3 A, USB communications capable.
constexpr uint32_t kSinkCapabilities[] = {0x0401912C, 0x0402D12C};

typedef enum : uint8_t {
    PdEventCcState = 0,
    PdEventMessage = 1,
    PdEventRxError = 2,
    PdEventHardReset = 3,
    PdEventCcPoll = 4,
    PdEventStart = 5,
    PdEventRequest = 6,
    PdEventPpsKeepAlive = 7,
} PdEvent;

// One queue item; the event selects which union member is valid, and the queue copies whole items.
struct PdMessage {
    PdEvent event;
    union {
        struct {
            uint8_t cc1, cc2;
        } cc;
        struct {
            uint8_t ordered_set;
            uint8_t size;
            uint8_t bytes[kPdMaxMessageSize + 2];
        } rx;
        struct {
            uint32_t voltage_mv, current_ma;
        } request;
    };
};
// The queue's item size is sizeof(PdMessage), so a layout change here alters every queued copy.
static_assert(sizeof(PdMessage) == 40);

}  // namespace

// State of the sink. caps is also read by other threads, so it is changed only under cap_mutex.
// cc_irq_last, rx_buffer and rx_irq_ord_set are written by the interrupt, and tx_idle_sem is taken
// there too.
struct PowerUsbPd {
    Power* power;
    TamoMessageQueue* message_queue;
    TamoTimer* cc_poll_timer;
    TamoTimer* pps_keep_alive_timer;
    TamoSemaphore* tx_idle_sem;
    TamoMutex* cap_mutex;
    PowerUsbPdCapability caps;
    // Object position, voltage and current of the last request; PS_RDY reports req_voltage and
    // req_current to the power service.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    // 0 when no single line has a source, otherwise 1 or 2.
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last[2];
    uint8_t rx_buffer[kRxBufferSize];
    TamoHalUcpdOrderedSet rx_irq_ord_set;
    uint8_t tx_buf[32];
    size_t tx_len;
    // The id of the next outgoing message; it advances modulo 8 on each GoodCRC received.
    uint8_t tx_msg_id;
    uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    // Set while a keep-alive request is pending, so that its PS_RDY is not reported as a new
    // contract.
    bool pps_keep_alive;
};

namespace {

// Never waits, so a full queue silently drops the event.
void post_from_isr(PowerUsbPd* pd, const PdMessage& message) {
    tamo_message_queue_put(pd->message_queue, &message, 0);
}

bool post_event(PowerUsbPd* pd, PdEvent event) {
    PdMessage message{};
    message.event = event;
    return tamo_message_queue_put(pd->message_queue, &message, 0) == TamoStatusOk;
}

// Both role bits are false (sink, UFP), and the revision follows the one last seen in a source
// header.
PdHeader sink_header(const PowerUsbPd* pd, uint8_t type, uint8_t objects, uint8_t id) {
    return PdHeader{.type = type,
                    .data_role_dfp = false,
                    .spec_revision = pd->src_rev_id,
                    .power_role_source = false,
                    .message_id = id,
                    .object_count = objects,
                    .extended = false};
}

// Whether a received message is one the sink acknowledges (and, as a side effect of looking at
// it, the source's revision).
bool needs_good_crc(PowerUsbPd* pd, TamoHalUcpdOrderedSet ordered_set, const uint8_t* bytes,
                    size_t size) {
    // Only SOP messages that are at least a full header can be acknowledged.
    if (ordered_set != TamoHalUcpdOrderedSetSop || size < 2) return false;
    const PdHeader header = pd_header_decode(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
    // Messages not sent by a source acting as DFP get no GoodCRC and do not change the revision.
    if (!header.power_role_source || !header.data_role_dfp) return false;
    pd->src_rev_id = header.spec_revision;
    if (header.extended) return false;
    // Control messages with types 2..24 are acknowledged, which leaves a received GoodCRC (type 1)
    // unacknowledged.
    if (header.object_count == 0) return header.type >= 2 && header.type <= 24;
    return (header.type >= 1 && header.type <= 12) || header.type == 15;
}

// From the interrupt: the transmitter must be idle, or the acknowledgement is not sent.
void send_good_crc_from_isr(PowerUsbPd* pd, uint8_t id) {
    // A zero wait, because an interrupt cannot block; if a transmission is still running, no
    // GoodCRC goes out.
    if (tamo_semaphore_acquire(pd->tx_idle_sem, 0) != TamoStatusOk) return;
    const PdHeader header = sink_header(pd, PdControlGoodCrc, 0, id);
    pd->tx_len = pd_message_encode(&header, nullptr, 0, pd->tx_buf);
    tamo_hal_ucpd_transmit(TamoHalUcpdOrderedSetSop, pd->tx_buf, pd->tx_len);
}

void ucpd_isr(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    // Sources that are masked are ignored even when their status flag is set.
    const uint32_t status = tamo_hal_ucpd_status() & tamo_hal_ucpd_get_interrupt_mask();
    if (status & kTypeCInterrupts) {
        tamo_hal_ucpd_clear(kTypeCInterrupts);
        // Masked until the next CC poll event unmasks them, which limits CC traffic to one report
        // per poll.
        tamo_hal_ucpd_set_interrupt_mask(tamo_hal_ucpd_get_interrupt_mask() & ~kTypeCInterrupts);
        TamoHalUcpdCcState cc1, cc2;
        tamo_hal_ucpd_cc_states(&cc1, &cc2);
        // Only real changes are queued; cc_irq_last holds the last reported pair.
        if (cc1 != pd->cc_irq_last[0] || cc2 != pd->cc_irq_last[1]) {
            pd->cc_irq_last[0] = cc1;
            pd->cc_irq_last[1] = cc2;
            PdMessage message{};
            message.event = PdEventCcState;
            message.cc.cc1 = cc1;
            message.cc.cc2 = cc2;
            post_from_isr(pd, message);
        }
    }
    // A discarded message leaves the transmitter idle as well.
    if (status & (TamoHalUcpdFlagTxMessageSent | TamoHalUcpdFlagTxMessageDiscarded)) {
        tamo_hal_ucpd_clear(TamoHalUcpdFlagTxMessageSent | TamoHalUcpdFlagTxMessageDiscarded);
        // Frees the transmitter for transmit or the next GoodCRC.
        tamo_semaphore_release(pd->tx_idle_sem);
    }
    if (status & TamoHalUcpdFlagRxOrderedSet) {
        tamo_hal_ucpd_clear(TamoHalUcpdFlagRxOrderedSet);
        // The ordered set arrives before the message end, so it is kept for the message that
        // follows.
        pd->rx_irq_ord_set = tamo_hal_ucpd_rx_ordered_set();
    }
    if (status & TamoHalUcpdFlagRxMessageEnd) {
        // Status is read again because the error flag is not part of the interrupt mask.
        const bool error = tamo_hal_ucpd_status() & TamoHalUcpdFlagRxError;
        tamo_hal_ucpd_clear(TamoHalUcpdFlagRxMessageEnd | TamoHalUcpdFlagRxError |
                            TamoHalUcpdFlagRxOverrun);
        const size_t size = tamo_hal_ucpd_rx_dma_stop();
        PdMessage message{};
        if (error) {
            message.event = PdEventRxError;
            post_from_isr(pd, message);
        } else {
            message.event = PdEventMessage;
            message.rx.ordered_set = pd->rx_irq_ord_set;
            message.rx.size = static_cast<uint8_t>(size);
            std::memcpy(message.rx.bytes, pd->rx_buffer, size);
            const bool posted =
                tamo_message_queue_put(pd->message_queue, &message, 0) == TamoStatusOk;
            // A message is acknowledged only if it could be queued, so the source retries one that
            // the sink had no room for.
            if (posted && needs_good_crc(pd, pd->rx_irq_ord_set, pd->rx_buffer, size))
                send_good_crc_from_isr(pd, (pd->rx_buffer[1] >> 1) & 0x07);
        }
        // The DMA restarts after every message end, valid or not, so reception goes on.
        tamo_hal_ucpd_rx_dma_start(pd->rx_buffer, sizeof(pd->rx_buffer));
    }
    if (status & TamoHalUcpdFlagRxHardReset) {
        tamo_hal_ucpd_clear(TamoHalUcpdFlagRxHardReset);
        post_event(pd, PdEventHardReset);
    }
}

void cc_poll_timer(void* context) {
    post_event(static_cast<PowerUsbPd*>(context), PdEventCcPoll);
}

void pps_keep_alive_timer(void* context) {
    post_event(static_cast<PowerUsbPd*>(context), PdEventPpsKeepAlive);
}

// The semaphore stays taken until the interrupt reports the message sent or discarded, so there is
// only one transmission at a time.
void transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    if (tamo_semaphore_acquire(pd->tx_idle_sem, kTxWaitMs) != TamoStatusOk) {
        TAMO_LOG_W(TAG, "Tx busy, message %u dropped", type);
        return;
    }
    const PdHeader header = sink_header(pd, type, count, pd->tx_msg_id);
    pd->tx_len = pd_message_encode(&header, objects, count, pd->tx_buf);
    tamo_hal_ucpd_transmit(TamoHalUcpdOrderedSetSop, pd->tx_buf, pd->tx_len);
}

void send_not_supported(PowerUsbPd* pd) {
    // A source at revision 3.0 gets Not_Supported; any other revision gets Reject.
    transmit(pd, pd->src_rev_id == kPdSpecRevision30 ? PdControlNotSupported : PdControlReject,
             nullptr, 0);
}

// Default and unknown levels give 500 mA, which is also the value used when detached.
uint32_t passive_current(uint8_t level) {
    switch (level) {
        case TamoHalUcpdCc1A5:
            return 1500;
        case TamoHalUcpdCc3A0:
            return 3000;
        default:
            return 500;
    }
}

void set_request(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    pd->req_voltage = mv;
    pd->req_current = ma;
}

// Undoes what apply_cc_line sets up on attach: reception, its DMA and the message interrupts.
void stop_receiving() {
    tamo_hal_ucpd_rx_enable(false);
    tamo_hal_ucpd_rx_dma_stop();
    tamo_hal_ucpd_set_interrupt_mask(tamo_hal_ucpd_get_interrupt_mask() & ~kMessageInterrupts);
}

// The Type-C current of the attached line, with no PD objects, to the power service.
void fall_back_to_type_c(PowerUsbPd* pd, uint32_t current) {
    {
        tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
        pd->caps.cc_line = pd->cc_line;
        pd->caps.passive_mode_current = current;
        // With no objects left, choose finds nothing until a new Source_Capabilities arrives.
        pd->caps.cap_number = 0;
        pd->caps.cap_id_current = 0;
        tamo_mutex_release(pd->cap_mutex);
    }
    // Always reports the default voltage, with either the passive current or 500 mA.
    power_on_usb_pd_update(pd->power, kDefaultVoltageMv, current);
}

// On attach it resets the message id, assumes revision 3.0 until a source header says otherwise,
// starts the receive DMA and unmasks message events. The caller enables reception itself. Either
// way it then reports the Type-C current.
void apply_cc_line(PowerUsbPd* pd) {
    uint32_t current = 500;
    if (pd->cc_line != 0) {
        tamo_hal_ucpd_select_phy_line(pd->cc_line);
        pd->tx_msg_id = 0;
        pd->src_rev_id = kPdSpecRevision30;
        tamo_hal_ucpd_rx_dma_start(pd->rx_buffer, sizeof(pd->rx_buffer));
        tamo_hal_ucpd_set_interrupt_mask(tamo_hal_ucpd_get_interrupt_mask() | kMessageInterrupts);
        current = passive_current(pd->cc_line_level);
    } else {
        stop_receiving();
    }
    fall_back_to_type_c(pd, current);
}

// The attached line from both states: exactly one line with a source on it.
void line_from_states(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if (cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if (cc1 == 0 && cc2 != 0) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// Runs once, on the service thread. It brings up the port as a sink, reads the initial lines,
// applies the attached one and starts the CC poll.
void handle_start(PowerUsbPd* pd) {
    tamo_check(!pd->started);
    const TamoHalUcpdTiming timing{.psc_div = 1, .transwin = 9, .ifrgap = 14, .hbitclkdiv = 13};
    tamo_hal_gpio_init_simple(&gpio_usb_cc1, GpioModeAnalog);
    tamo_hal_gpio_init_simple(&gpio_usb_cc2, GpioModeAnalog);
    tamo_hal_ucpd_init(&timing);
    tamo_hal_ucpd_set_interrupt_mask(kTypeCInterrupts | TamoHalUcpdFlagRxHardReset);
    tamo_hal_ucpd_set_rx_ordered_sets((1u << TamoHalUcpdOrderedSetSop) |
                                      (1u << TamoHalUcpdOrderedSetHardReset));
    tamo_hal_ucpd_disable_dead_battery();
    tamo_hal_ucpd_enable(true);
    tamo_hal_ucpd_set_cc_enable(true, true);
    tamo_hal_ucpd_set_sink_mode();
    tamo_hal_ucpd_dma_requests(true, true);
    // The comparators report the lines' first states; with nothing attached there is no event,
    // so the wait is bounded.
    for (uint32_t waited = 0; waited < kStartEventWaitMs; ++waited) {
        if (tamo_hal_ucpd_status() & kTypeCInterrupts) break;
        tamo_delay_ms(1);
    }
    tamo_hal_ucpd_clear(kTypeCInterrupts);
    // The handler is installed only after the start-up events are cleared, so those events queue
    // nothing.
    tamo_hal_ucpd_set_irq_handler(ucpd_isr, pd);

    TamoHalUcpdCcState cc1, cc2;
    tamo_hal_ucpd_cc_states(&cc1, &cc2);
    // The interrupt reports changes from this reading on: a cable that leaves later is a change.
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
    line_from_states(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    apply_cc_line(pd);
    if (pd->cc_line != 0) {
        // The source starts its announcement afresh.
        tamo_hal_ucpd_transmit_hard_reset();
        tamo_hal_ucpd_rx_enable(true);
    }
    // Type-C events stay masked until the first poll event, 500 ms later.
    tamo_hal_ucpd_set_interrupt_mask(tamo_hal_ucpd_get_interrupt_mask() & ~kTypeCInterrupts);
    tamo_check(tamo_timer_start(pd->cc_poll_timer, kCcPollMs) == TamoStatusOk);
    // A new contract begins at 5 V with no current, until Source_Capabilities leads to a request.
    set_request(pd, kDefaultVoltageMv, 0);
    pd->started = true;
}

void handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line, level;
    line_from_states(cc1, cc2, &line, &level);
    if (line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    TAMO_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    // The contract ends with the cable: no keep-alive for it may go out on the next one.
    tamo_timer_stop(pd->pps_keep_alive_timer);
    // A new cable gets a fresh hard-reset budget.
    pd->hrst_count = 0;
    set_request(pd, kDefaultVoltageMv, 0);
    apply_cc_line(pd);
    if (line != 0) tamo_hal_ucpd_rx_enable(true);
}

void send_fixed_request(PowerUsbPd* pd) {
    // A fixed contract replaces any programmable one, so its keep-alive stops.
    tamo_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    const uint32_t rdo = pd_fixed_request(pd->req_cap_id, pd->req_current);
    transmit(pd, PdDataRequest, &rdo, 1);
}

void send_pps_request(PowerUsbPd* pd) {
    const uint32_t rdo = pd_pps_request(pd->req_cap_id, pd->req_voltage, pd->req_current);
    transmit(pd, PdDataRequest, &rdo, 1);
    // The one-shot timer restarts on each programmable request, so a keep-alive follows 10 s after
    // the latest request.
    tamo_check(tamo_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == TamoStatusOk);
}

// The last matching object: fixed ones first, then programmable ones.
const PdCapability* choose(const PowerUsbPdCapability& caps, uint32_t mv, uint32_t ma) {
    const PdCapability* chosen = nullptr;
    // The last match wins. With fixed 5 V/3 A (1), fixed 9 V/2 A (2) and programmable 3.3–11 V/3 A
    // (3), 9000 mV at 0 mA picks 2 and 7000 mV picks 3.
    for (size_t i = 0; i < caps.cap_number; ++i) {
        const PdCapability& cap = caps.cap[i];
        if (cap.is_fixed && cap.voltage_min == mv && cap.current_max >= ma) chosen = &cap;
    }
    if (chosen) return chosen;
    for (size_t i = 0; i < caps.cap_number; ++i) {
        const PdCapability& cap = caps.cap[i];
        if (!cap.is_fixed && cap.voltage_min <= mv && mv <= cap.voltage_max &&
            cap.current_max >= ma) {
            chosen = &cap;
        }
    }
    return chosen;
}

void handle_request(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
    const PdCapability* cap = choose(pd->caps, mv, ma);
    PdCapability chosen{};
    // The capability is copied so that the mutex can be released before transmit waits on the
    // transmitter.
    if (cap) chosen = *cap;
    tamo_mutex_release(pd->cap_mutex);
    if (!cap) {
        TAMO_LOG_W(TAG, "No object offers %lu mV %lu mA", static_cast<unsigned long>(mv),
                   static_cast<unsigned long>(ma));
        return;
    }
    // A current of 0 means the object's maximum; for object 2 above this requests 2000 mA.
    set_request(pd, mv, ma == 0 ? chosen.current_max : ma);
    pd->req_cap_id = chosen.pdo_id;
    if (chosen.is_fixed) {
        TAMO_LOG_D(TAG, "Request fixed cap %u", chosen.pdo_id);
        send_fixed_request(pd);
    } else {
        TAMO_LOG_D(TAG, "Request PPS cap %u", chosen.pdo_id);
        send_pps_request(pd);
    }
}

// The keep-alive of a programmable contract; nothing once that contract has gone (a late timer).
void renew_pps_request(PowerUsbPd* pd) {
    tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
    bool programmable = false;
    for (size_t i = 0; i < pd->caps.cap_number; ++i) {
        // The position is looked up in the current list, because a newer Source_Capabilities may
        // have made it fixed or removed it.
        if (pd->caps.cap[i].pdo_id == pd->req_cap_id) programmable = !pd->caps.cap[i].is_fixed;
    }
    tamo_mutex_release(pd->cap_mutex);
    if (pd->cc_line == 0 || !programmable) return;
    // Marks the coming PS_RDY as a renewal rather than a new contract.
    pd->pps_keep_alive = true;
    send_pps_request(pd);
}

void parse_source_capabilities(PowerUsbPd* pd, const PdMessageDecoded& message) {
    tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
    // The old list is replaced wholly; positions that are missing from the new list are no longer
    // found.
    pd->caps.cap_number = static_cast<uint8_t>(
        pd_parse_source_capabilities(message.objects, message.object_count, pd->caps.cap));
    tamo_mutex_release(pd->cap_mutex);
}

void handle_control(PowerUsbPd* pd, uint8_t type) {
    switch (type) {
        case PdControlGoodCrc:
            // The peer acknowledged the last message, so the next one uses a new id, wrapping from
            // 7 back to 0.
            pd->tx_msg_id = (pd->tx_msg_id + 1) % 8;
            break;
        case PdControlAccept:
            tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
            // The accepted position becomes visible to get_capabilities.
            pd->caps.cap_id_current = pd->req_cap_id;
            tamo_mutex_release(pd->cap_mutex);
            break;
        case PdControlPsRdy:
            if (pd->pps_keep_alive) {
                pd->pps_keep_alive = false;
            } else {
                // Only the first PS_RDY of a requested contract is reported; PS_RDY after a
                // keep-alive is not.
                power_on_usb_pd_update(pd->power, pd->req_voltage, pd->req_current);
            }
            break;
        case PdControlGetSinkCap:
            // Answers with the two fixed sink objects.
            transmit(pd, PdDataSinkCapabilities, kSinkCapabilities, 2);
            break;
        default:
            send_not_supported(pd);
            TAMO_LOG_W(TAG, "Unsupported control msg %u", type);
            break;
    }
}

void handle_message(PowerUsbPd* pd, const PdMessage& raw) {
    // Messages that arrive while detached, or queued before a detach, are dropped.
    if (pd->cc_line == 0) return;
    if (raw.rx.ordered_set != TamoHalUcpdOrderedSetSop) {
        TAMO_LOG_W(TAG, "Unknown Ordered Set type %u", raw.rx.ordered_set);
        return;
    }
    PdMessageDecoded message;
    if (!pd_message_decode(raw.rx.bytes, raw.rx.size, &message)) {
        TAMO_LOG_W(TAG, "Malformed message (%u bytes)", raw.rx.size);
        return;
    }
    // As in needs_good_crc, messages that are not from a source acting as DFP are ignored without
    // any answer.
    if (!message.header.power_role_source || !message.header.data_role_dfp) return;
    if (message.header.extended) {
        send_not_supported(pd);
        TAMO_LOG_W(TAG, "Unsupported ext msg %u", message.header.type);
    } else if (message.header.object_count == 0) {
        handle_control(pd, message.header.type);
    } else if (message.header.type == PdDataSourceCapabilities) {
        parse_source_capabilities(pd, message);
        // Each new capability list triggers a 5 V request at full current. It is queued, so it
        // runs after the events already waiting.
        power_usb_pd_request_power(pd, kDefaultVoltageMv, 0);
    } else {
        send_not_supported(pd);
        TAMO_LOG_W(TAG, "Unsupported data msg %u", message.header.type);
    }
}

// Drops the contract state back to the 5 V default and forgets the accepted object; the reported
// power stays as it was until the third reset in a row.
void handle_hard_reset(PowerUsbPd* pd) {
    set_request(pd, kDefaultVoltageMv, 0);
    pd->pps_keep_alive = false;
    tamo_timer_stop(pd->pps_keep_alive_timer);
    tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
    pd->caps.cap_id_current = 0;
    tamo_mutex_release(pd->cap_mutex);
    TAMO_LOG_W(TAG, "HRST");
    // With a limit of 3 the first two resets only count; the third resets the count to 0 and falls
    // back.
    if (++pd->hrst_count < kMaxHardResets) return;
    pd->hrst_count = 0;
    TAMO_LOG_W(TAG, "Fallback to passive mode");
    stop_receiving();
    fall_back_to_type_c(pd, passive_current(pd->cc_line_level));
}

}  // namespace

PowerUsbPd* power_usb_pd_alloc(Power* power, TamoMessageQueue** queue) {
    tamo_check(power && queue);
    auto* pd = static_cast<PowerUsbPd*>(memmgr_calloc(1, sizeof(PowerUsbPd)));
    pd->power = power;
    pd->message_queue = tamo_message_queue_alloc(kQueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = tamo_timer_alloc(cc_poll_timer, TamoTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = tamo_timer_alloc(pps_keep_alive_timer, TamoTimerTypeOnce, pd);
    pd->tx_idle_sem = tamo_semaphore_alloc(1, 1);
    pd->cap_mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
    // calloc has zeroed everything else, so until the start runs the sink reports no line, no
    // objects and 500 mA.
    pd->caps.passive_mode_current = 500;
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_msg_handler(void* object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message;
    // Called once per queued item, so the get never waits.
    tamo_check(tamo_message_queue_get(static_cast<TamoMessageQueue*>(object), &message, 0) ==
               TamoStatusOk);
    switch (message.event) {
        case PdEventStart:
            handle_start(pd);
            break;
        case PdEventCcState:
            // CC events before start are ignored, because the line state is still unset.
            if (pd->started) handle_cc_state(pd, message.cc.cc1, message.cc.cc2);
            break;
        case PdEventMessage:
            handle_message(pd, message);
            break;
        case PdEventRxError:
            TAMO_LOG_W(TAG, "Rx error");
            break;
        case PdEventHardReset:
            handle_hard_reset(pd);
            break;
        case PdEventCcPoll:
            // Re-arms the Type-C events that the interrupt masked after its last report.
            tamo_hal_ucpd_set_interrupt_mask(tamo_hal_ucpd_get_interrupt_mask() | kTypeCInterrupts);
            break;
        case PdEventRequest:
            handle_request(pd, message.request.voltage_mv, message.request.current_ma);
            break;
        case PdEventPpsKeepAlive:
            renew_pps_request(pd);
            break;
        default:
            tamo_crash("Unknown PD event");
    }
}

void power_usb_pd_start(PowerUsbPd* pd) {
    tamo_check(pd);
    PdMessage message{};
    message.event = PdEventStart;
    // Waits for room so that the start is never lost; a second start crashes in handle_start.
    tamo_check(tamo_message_queue_put(pd->message_queue, &message, TamoWaitForever) ==
               TamoStatusOk);
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t mv, uint32_t ma) {
    tamo_check(pd);
    PdMessage message{};
    message.event = PdEventRequest;
    message.request.voltage_mv = mv;
    message.request.current_ma = ma;
    // Does not block: with a full queue the request is dropped with a warning.
    if (tamo_message_queue_put(pd->message_queue, &message, 0) != TamoStatusOk)
        TAMO_LOG_W(TAG, "Queue full, request for %lu mV dropped", static_cast<unsigned long>(mv));
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    tamo_check(pd && caps);
    tamo_check(tamo_mutex_acquire(pd->cap_mutex, TamoWaitForever) == TamoStatusOk);
    *caps = pd->caps;
    tamo_mutex_release(pd->cap_mutex);
}
