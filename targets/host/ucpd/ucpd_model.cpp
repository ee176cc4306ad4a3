// The port and the source share one lock and one timeline: events (bytes arriving, the source's
// timers) are kept in time order and run in the port's simulated interrupt once their moment has
// come; the firmware's handler runs afterwards, outside the lock, when a flag it enabled is set.
#include "ucpd_model.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "bq25798_model.h"
#include "host_gpio.h"
#include "host_i2c.h"
#include "host_kernel.h"
#include "tamo.h"

const GpioPin gpio_usb_cc1 = hostgpio::pin('A', 15);
const GpioPin gpio_usb_cc2 = hostgpio::pin('B', 15);

namespace hostucpd {
namespace {

constexpr unsigned kIrqLine = 106;  // UCPD1's interrupt id
// Microseconds per bit at 300 kbit/s, about 3.33.
constexpr double kBitUs = 1e6 / 300000.0;
constexpr uint64_t kGoodCrcTurnaroundUs = 100;
constexpr uint64_t kSendSourceCapUs = 150'000;
// The source stops sending capabilities after 50 unacknowledged tries, that is after 50 × 150 ms =
// 7.5 s.
constexpr unsigned kCapsCount = 50;
// After its capabilities are acknowledged, the source sends a hard reset unless a request arrives
// within 30 ms.
constexpr uint64_t kSenderResponseUs = 30'000;
// After an Accept is acknowledged, VBUS moves 25 ms later and PS_RDY follows 5 ms after that.
constexpr uint64_t kSrcTransitionUs = 25'000;
constexpr uint64_t kPsRdyAfterTransitionUs = 5'000;
constexpr uint64_t kPpsTimeoutUs = 15'000'000;
// After a hard reset, VBUS drops 30 ms later and the source starts again 700 ms after the drop.
constexpr uint64_t kHardResetToVbusOffUs = 30'000;
constexpr uint64_t kSrcRecoverUs = 700'000;

// Message type numbers of the control messages used; capabilities go out as data type 1, and a
// Request is data type 2.
constexpr uint8_t kControlGoodCrc = 1;
constexpr uint8_t kControlAccept = 3;
constexpr uint8_t kControlReject = 4;
constexpr uint8_t kControlPsRdy = 6;
constexpr uint8_t kControlGetSinkCap = 8;
constexpr uint8_t kDataRequest = 2;

// 64 preamble bits, 20 for SOP, 10 per byte of payload and 4-byte CRC (two 5-bit symbols each) and
// 5 for EOP, rounded to the nearest microsecond. A 2-byte GoodCRC is 64 + 20 + 60 + 5 = 149 bits,
// about 496.7 µs, so 497; a hard reset uses wire_us(0), 129 bits, 430 µs.
uint64_t wire_us(size_t bytes) {
    // Preamble, SOP, 4b5b-coded payload and CRC, EOP.
    const double bits = 64 + 20 + 10.0 * static_cast<double>(bytes + 4) + 5;
    return static_cast<uint64_t>(bits * kBitUs + 0.5);
}

// Voltage in 50 mV units from bit 10 and maximum current in 10 mA units from bit 0; the type bits
// 31:30 stay 0 (fixed). 5000 mV at 3000 mA gives (100 << 10) | 300.
uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return ((mv / 50) << 10) | (ma / 10);
}

// Type 3 in bits 31:30, maximum voltage in 100 mV units from bit 17, minimum from bit 8, current
// in 50 mA units. 3300 to 11000 mV at 3000 mA gives 110 << 17, 33 << 8 and 60.
uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return (3u << 30) | ((max_mv / 100) << 17) | ((min_mv / 100) << 8) | (ma / 50);
}

// Any state other than the two higher advertisements, including open, counts as 500 mA.
uint32_t type_c_current(TamoHalUcpdCcState state) {
    switch (state) {
        case TamoHalUcpdCc3A0:
            return 3000;
        case TamoHalUcpdCc1A5:
            return 1500;
        default:
            return 500;
    }
}

// The single peripheral and the attached source. Functions whose names end in _locked expect the
// caller to hold mutex.
struct Port {
    std::mutex mutex;
    // The peripheral.
    bool enabled = false;
    bool cc_enabled[2] = {false, false};
    // 0 until the firmware selects a line, so until then the sink neither hears nor reaches the
    // source.
    uint8_t phy_line = 0;
    // One bit per ordered set the receiver accepts, indexed by TamoHalUcpdOrderedSet.
    uint32_t rx_ordered_sets = 0;
    bool rx_enabled = false;
    uint32_t mask = 0;
    uint32_t status = 0;
    TamoHalUcpdOrderedSet rx_ordered_set = TamoHalUcpdOrderedSetSop;
    // The firmware's receive buffer from rx_dma_start; bytes land at rx_count. Null after
    // rx_dma_stop, and a message arriving then is lost.
    uint8_t* rx_buffer = nullptr;
    size_t rx_size = 0;
    size_t rx_count = 0;
    bool tx_busy = false;
    TamoHalUcpdIrqHandler handler = nullptr;
    void* handler_context = nullptr;
    // The cable and the source.
    bool attached = false;
    uint8_t cc_line = 1;
    SourceProfile profile;
    uint64_t generation = 0;  // a new attach or hard reset ends the old timers
    // Message ID (0 to 7) of the source's next numbered message; it only advances on a matching
    // GoodCRC, so repeated capabilities reuse the same ID until one is acknowledged.
    uint8_t source_id = 0;
    bool awaiting_crc = false;
    uint8_t awaiting_id = 0;
    // Runs once the awaited GoodCRC arrives; a new numbered send replaces it.
    std::function<void()> on_acknowledged;
    unsigned caps_sent = 0;
    bool caps_acknowledged = false;
    bool request_seen = false;
    uint64_t pps_contract = 0;  // counts programmable contracts; a renewal ends the old timeout
    uint32_t supply_mv = 0;
    uint32_t supply_ma = 0;
    unsigned hard_resets_from_sink = 0;
    // Set on every supply change; isr or apply_supply passes the new supply to the charger outside
    // the lock and clears it.
    bool supply_changed = false;
    bool corrupt_next = false;
    // Pending actions keyed by due time in µs; actions with the same time run in the order they
    // were added.
    std::multimap<uint64_t, std::function<void()>> events;
    std::vector<TraceEntry> trace;
};

Port& port() {
    static Port p;
    return p;
}

void isr(void*);

void attach_line() {
    hostkernel::irq_attach(kIrqLine, "UCPD1", isr, nullptr);
}

// The interrupt is always armed for the earliest event, which may come before the one just added.
void schedule_locked(Port& p, uint64_t at, std::function<void()> event) {
    p.events.emplace(at, std::move(event));
    hostkernel::irq_raise_at(kIrqLine, p.events.begin()->first);
}

// A timer of the source that only fires while the attach (or hard reset) it belongs to lasts.
void source_timer_locked(Port& p, uint64_t delay_us, std::function<void()> action) {
    // The generation is captured now; plug, unplug, a hard reset or reset advance it, so this
    // timer then does nothing when it comes due.
    const uint64_t generation = p.generation;
    schedule_locked(p, hostkernel::now_us() + delay_us, [&p, generation, action] {
        if (p.attached && p.generation == generation) action();
    });
}

void set_supply_locked(Port& p, uint32_t mv, uint32_t ma) {
    p.supply_mv = mv;
    p.supply_ma = ma;
    p.supply_changed = true;
}

// A message is heard only with the port and receiver on, the cable in, the PHY on the source's CC
// line and the ordered set's bit in the filter.
bool sink_listens_locked(const Port& p, TamoHalUcpdOrderedSet ordered_set) {
    return p.enabled && p.rx_enabled && p.attached && p.phy_line == p.cc_line &&
           (p.rx_ordered_sets & (1u << ordered_set));
}

// The source puts a message on the wire; the sink's receiver gets it once it is all there.
void source_send_locked(Port& p, const std::vector<uint8_t>& bytes, bool needs_crc,
                        std::function<void()> on_acknowledged = nullptr) {
    const uint64_t now = hostkernel::now_us();
    // Traced when sending starts; the sink gets the bytes one wire time later.
    p.trace.push_back({now, Direction::ToSink, TamoHalUcpdOrderedSetSop, bytes});
    if (needs_crc) {
        p.awaiting_crc = true;
        // The message ID is in header bits 11:9, which are bits 3:1 of the second byte.
        p.awaiting_id = static_cast<uint8_t>((bytes[1] >> 1) & 0x07);
        p.on_acknowledged = std::move(on_acknowledged);
    }
    schedule_locked(p, now + wire_us(bytes.size()), [&p, bytes] {
        // Lost when the sink does not listen or has no buffer; the source still waits for a
        // GoodCRC, so capabilities are sent again on the next timer.
        if (!sink_listens_locked(p, TamoHalUcpdOrderedSetSop) || !p.rx_buffer) return;
        // Truncated to the room left in the buffer, and then flagged as an overrun.
        const size_t n = std::min(bytes.size(), p.rx_size - p.rx_count);
        std::memcpy(p.rx_buffer + p.rx_count, bytes.data(), n);
        p.rx_count += n;
        p.rx_ordered_set = TamoHalUcpdOrderedSetSop;
        p.status |= TamoHalUcpdFlagRxOrderedSet | TamoHalUcpdFlagRxMessageEnd;
        if (n < bytes.size()) p.status |= TamoHalUcpdFlagRxOverrun;
        // The corruption is used up only by a message that was delivered.
        if (std::exchange(p.corrupt_next, false)) p.status |= TamoHalUcpdFlagRxError;
    });
}

std::vector<uint8_t> source_message(Port& p, uint8_t type, const std::vector<uint32_t>& objects,
                                    uint8_t id) {
    // Header: type in bits 4:0, the data-role bit 5 set, spec revision 2 (PD 3.0) in bits 7:6,
    // power role source in bit 8, the message ID in bits 11:9 and the object count in bits 14:12.
    // Header and objects are stored little-endian.
    const auto header = static_cast<uint16_t>(type | (1u << 5) | (2u << 6) | (1u << 8) |
                                              ((id & 0x07u) << 9) | (objects.size() << 12));
    std::vector<uint8_t> bytes{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
    for (uint32_t object : objects) {
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(object >> (8 * b)));
    }
    (void)p;
    return bytes;
}

// A message of the source's own that the sink must acknowledge.
void source_send_numbered_locked(Port& p, uint8_t type, const std::vector<uint32_t>& objects,
                                 std::function<void()> on_acknowledged = nullptr) {
    source_send_locked(p, source_message(p, type, objects, p.source_id), true,
                       std::move(on_acknowledged));
}

void send_caps_locked(Port& p);

void source_start_locked(Port& p) {
    p.caps_sent = 0;
    p.caps_acknowledged = false;
    p.source_id = 0;
    p.awaiting_crc = false;
    // VBUS comes up at 5 V with the Type-C current, which holds until a contract.
    set_supply_locked(p, 5000, type_c_current(p.profile.advertisement));
    // A silent source or one without objects never sends capabilities; otherwise the first go out
    // 150 ms after the start.
    if (p.profile.answer == SourceProfile::Answer::Silent || p.profile.pdos.empty()) return;
    source_timer_locked(p, kSendSourceCapUs, [&p] { send_caps_locked(p); });
}

void source_hard_reset_locked(Port& p) {
    // The new generation ends every timer of the old contract, including a pending PS_RDY or PPS
    // timeout.
    ++p.generation;
    p.awaiting_crc = false;
    p.request_seen = false;
    source_timer_locked(p, kHardResetToVbusOffUs, [&p] {
        set_supply_locked(p, 0, 0);
        // Scheduled from inside the first timer, so it belongs to the same generation and still
        // fires.
        source_timer_locked(p, kSrcRecoverUs, [&p] { source_start_locked(p); });
    });
}

void source_sends_hard_reset_locked(Port& p) {
    const uint64_t now = hostkernel::now_us();
    p.trace.push_back({now, Direction::ToSink, TamoHalUcpdOrderedSetHardReset, {}});
    // The sink sees a hard reset only when its filter includes that ordered set; the source resets
    // either way.
    schedule_locked(p, now + wire_us(0), [&p] {
        if (sink_listens_locked(p, TamoHalUcpdOrderedSetHardReset))
            p.status |= TamoHalUcpdFlagRxHardReset;
    });
    source_hard_reset_locked(p);
}

void send_caps_locked(Port& p) {
    // Stops once acknowledged or after kCapsCount sends. Each send also schedules the next try,
    // which this guard then ends.
    if (p.caps_acknowledged || p.caps_sent >= kCapsCount) return;
    ++p.caps_sent;
    source_send_numbered_locked(p, 1, p.profile.pdos, [&p] {
        p.caps_acknowledged = true;
        // The sink owes a request now.
        source_timer_locked(p, kSenderResponseUs, [&p] {
            if (!p.request_seen) source_sends_hard_reset_locked(p);
        });
    });
    source_timer_locked(p, kSendSourceCapUs, [&p] { send_caps_locked(p); });
}

// Whether the source can grant a request object; the voltage and current it then supplies.
bool grant(const Port& p, uint32_t rdo, uint32_t* mv, uint32_t* ma) {
    // The object position is in request bits 31:28 and counts from 1; 0 or a position past the
    // offered list is refused.
    const uint32_t position = rdo >> 28;
    if (position == 0 || position > p.profile.pdos.size()) return false;
    const uint32_t pdo = p.profile.pdos[position - 1];
    if ((pdo >> 30) == 0) {
        // Fixed supply: the operating current is in request bits 19:10 in 10 mA units. A request
        // for 1500 mA of a 9 V 2 A object (150 ≤ 200) is granted at 9000 mV and 1500 mA.
        const uint32_t operating = ((rdo >> 10) & 0x3FF) * 10;
        *mv = ((pdo >> 10) & 0x3FF) * 50;
        *ma = operating;
        return operating <= (pdo & 0x3FF) * 10;
    }
    if ((pdo >> 30) == 3) {
        *mv = ((rdo >> 9) & 0xFFF) * 20;
        *ma = (rdo & 0x7F) * 50;
        return *mv >= ((pdo >> 8) & 0xFF) * 100 && *mv <= ((pdo >> 17) & 0xFF) * 100 &&
               *ma <= (pdo & 0x7F) * 50;
    }
    // Other object types are never granted. mv and ma may have been written even when false is
    // returned.
    return false;
}

void source_request_locked(Port& p, uint32_t rdo) {
    p.request_seen = true;
    // Every request advances the counter, so a pending PPS timeout, which compares its own number,
    // no longer fires: this is how a renewal keeps the contract.
    ++p.pps_contract;
    uint32_t mv = 0, ma = 0;
    if (p.profile.answer == SourceProfile::Answer::HardReset) {
        source_sends_hard_reset_locked(p);
        return;
    }
    if (p.profile.answer == SourceProfile::Answer::Reject || !grant(p, rdo, &mv, &ma)) {
        source_send_numbered_locked(p, kControlReject, {});
        return;
    }
    // grant has already checked the position, so this index lies inside pdos.
    const bool programmable = (p.profile.pdos[(rdo >> 28) - 1] >> 30) == 3;
    // Accept, then once its GoodCRC arrives: 25 ms later the new supply, and 5 ms after that
    // PS_RDY.
    source_send_numbered_locked(p, kControlAccept, {}, [&p, mv, ma, programmable] {
        source_timer_locked(p, kSrcTransitionUs, [&p, mv, ma, programmable] {
            set_supply_locked(p, mv, ma);
            source_timer_locked(p, kPsRdyAfterTransitionUs, [&p, programmable] {
                source_send_numbered_locked(p, kControlPsRdy, {});
                if (!programmable) return;
                // A programmable supply falls back unless the sink renews its request in time.
                const uint64_t contract = ++p.pps_contract;
                source_timer_locked(p, kPpsTimeoutUs, [&p, contract] {
                    if (p.pps_contract == contract) source_sends_hard_reset_locked(p);
                });
            });
        });
    });
}

// The sink's message has fully arrived at the source.
void source_receive_locked(Port& p, const std::vector<uint8_t>& bytes) {
    // A silent source ignores everything, including GoodCRC, and sends none.
    if (!p.attached || bytes.size() < 2 || p.profile.answer == SourceProfile::Answer::Silent ||
        p.profile.pdos.empty()) {
        return;
    }
    const auto header = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    const uint8_t type = header & 0x1F;
    const unsigned objects = (header >> 12) & 0x07;
    const uint8_t id = (header >> 9) & 0x07;
    if (objects == 0 && type == kControlGoodCrc) {
        // A GoodCRC for another ID, or one nobody waits for, is ignored, and retries continue.
        if (!p.awaiting_crc || id != p.awaiting_id) return;
        p.awaiting_crc = false;
        // Wraps from 7 back to 0.
        p.source_id = static_cast<uint8_t>((p.source_id + 1) & 0x07);
        // Taken out before it runs, so a callback that sends another numbered message can store
        // its own follow-up.
        if (auto next = std::exchange(p.on_acknowledged, nullptr)) next();
        return;
    }
    // Acknowledge first, then act.
    const uint64_t generation = p.generation;
    schedule_locked(
        p, hostkernel::now_us() + kGoodCrcTurnaroundUs,
        [&p, id, generation, bytes, type, objects, header] {
            if (!p.attached || p.generation != generation) return;
            source_send_locked(p, source_message(p, kControlGoodCrc, {}, id), false);
            // Only a standard (bit 15 clear) Request carrying one object, 6 bytes in all, is acted
            // on; any other message gets only its GoodCRC.
            if (objects == 1 && type == kDataRequest && bytes.size() == 6 && !(header & 0x8000)) {
                const uint32_t rdo = bytes[2] | (bytes[3] << 8) | (bytes[4] << 16) |
                                     (static_cast<uint32_t>(bytes[5]) << 24);
                // Acted on one GoodCRC's wire time later (wire_us(2), 497 µs), once the
                // acknowledgement has left.
                source_timer_locked(p, wire_us(2), [&p, rdo] { source_request_locked(p, rdo); });
            }
        });
}

// Runs every due event, then the firmware's handler when a flag it enabled is set.
void isr(void*) {
    Port& p = port();
    TamoHalUcpdIrqHandler handler = nullptr;
    void* context = nullptr;
    bool supply_changed = false;
    uint32_t supply_mv = 0, supply_ma = 0;
    {
        hostkernel::HostCodeScope host;
        std::lock_guard lock(p.mutex);
        const uint64_t now = hostkernel::now_us();
        // Runs all events that are due, including ones that running events schedule for now or
        // earlier.
        while (!p.events.empty() && p.events.begin()->first <= now) {
            auto event = std::move(p.events.begin()->second);
            p.events.erase(p.events.begin());
            event();
        }
        // Re-arms for the next pending event.
        if (!p.events.empty()) hostkernel::irq_raise_at(kIrqLine, p.events.begin()->first);
        if (p.enabled && (p.status & p.mask)) {
            // Taken under the lock but called after it is released; the handler calls the HAL
            // functions, which lock the same mutex.
            handler = p.handler;
            context = p.handler_context;
        }
        supply_changed = std::exchange(p.supply_changed, false);
        supply_mv = p.supply_mv;
        supply_ma = p.supply_ma;
    }
    // The charger is fed outside the port's lock.
    if (supply_changed) hosti2c::charger().set_input(supply_mv, supply_ma);
    if (handler) handler(context);
}

void set_cc_events_locked(Port& p, TamoHalUcpdCcState before1, TamoHalUcpdCcState before2,
                          TamoHalUcpdCcState after1, TamoHalUcpdCcState after2) {
    if (before1 != after1) p.status |= TamoHalUcpdFlagTypeCEventCc1;
    if (before2 != after2) p.status |= TamoHalUcpdFlagTypeCEventCc2;
}

// Both lines read open unless the cable is in; only the source's line shows the advertisement, and
// only while its CC is enabled.
void cc_states_locked(const Port& p, TamoHalUcpdCcState* cc1, TamoHalUcpdCcState* cc2) {
    *cc1 = *cc2 = TamoHalUcpdCcOpen;
    if (!p.attached) return;
    TamoHalUcpdCcState* line = p.cc_line == 1 ? cc1 : cc2;
    if (p.cc_enabled[p.cc_line - 1]) *line = p.profile.advertisement;
}

// For host calls outside isr: passes a pending supply change to the charger outside the lock.
void apply_supply(Port& p) {
    bool changed;
    uint32_t mv, ma;
    {
        std::lock_guard lock(p.mutex);
        changed = std::exchange(p.supply_changed, false);
        mv = p.supply_mv;
        ma = p.supply_ma;
    }
    if (changed) hosti2c::charger().set_input(mv, ma);
}

}  // namespace

SourceProfile SourceProfile::plain_5v() {
    return {"5v", {fixed_pdo(5000, 3000) | (1u << 27)}, TamoHalUcpdCc3A0, Answer::Accept};
}

SourceProfile SourceProfile::multi_voltage() {
    return {"9v",
            {fixed_pdo(5000, 3000) | (1u << 27), fixed_pdo(9000, 2000), fixed_pdo(15000, 2000)},
            TamoHalUcpdCc3A0,
            Answer::Accept};
}

SourceProfile SourceProfile::pps() {
    return {"pps",
            {fixed_pdo(5000, 3000) | (1u << 27), pps_pdo(3300, 11000, 3000)},
            TamoHalUcpdCc3A0,
            Answer::Accept};
}

SourceProfile SourceProfile::rejecting() {
    return {"reject",
            {fixed_pdo(5000, 3000) | (1u << 27), fixed_pdo(9000, 2000)},
            TamoHalUcpdCc3A0,
            Answer::Reject};
}

SourceProfile SourceProfile::hard_resetting() {
    return {"hardreset", {fixed_pdo(5000, 3000) | (1u << 27)}, TamoHalUcpdCc1A5, Answer::HardReset};
}

SourceProfile SourceProfile::silent() {
    return {"silent", {fixed_pdo(5000, 3000)}, TamoHalUcpdCc3A0, Answer::Silent};
}

SourceProfile SourceProfile::type_c_only(TamoHalUcpdCcState state) {
    return {"typec", {}, state, Answer::Accept};
}

bool SourceProfile::by_name(const std::string& name, SourceProfile* profile) {
    // "typec" stands for a Type-C charger advertising 3.0 A.
    const SourceProfile all[] = {plain_5v(),
                                 multi_voltage(),
                                 pps(),
                                 rejecting(),
                                 hard_resetting(),
                                 silent(),
                                 type_c_only(TamoHalUcpdCc3A0)};
    for (const SourceProfile& candidate : all) {
        if (candidate.name == name) {
            *profile = candidate;
            return true;
        }
    }
    return false;
}

void plug(const SourceProfile& profile, uint8_t cc_line) {
    hostkernel::HostCodeScope host;
    tamo_check(cc_line == 1 || cc_line == 2);
    Port& p = port();
    // Attached here so that a plug works even before the firmware set its handler.
    attach_line();
    {
        std::lock_guard lock(p.mutex);
        TamoHalUcpdCcState before1, before2, after1, after2;
        // The CC states before and after the change decide which Type-C event flags are set.
        cc_states_locked(p, &before1, &before2);
        p.attached = true;
        p.cc_line = cc_line;
        p.profile = profile;
        // Ends the timers of any earlier attach.
        ++p.generation;
        p.hard_resets_from_sink = 0;
        source_start_locked(p);
        cc_states_locked(p, &after1, &after2);
        set_cc_events_locked(p, before1, before2, after1, after2);
    }
    apply_supply(p);
    // Runs isr at once, so the source's first timer is armed and set flags reach the handler.
    hostkernel::irq_raise(kIrqLine);
}

void unplug() {
    hostkernel::HostCodeScope host;
    Port& p = port();
    {
        std::lock_guard lock(p.mutex);
        TamoHalUcpdCcState before1, before2, after1, after2;
        cc_states_locked(p, &before1, &before2);
        p.attached = false;
        ++p.generation;
        p.awaiting_crc = false;
        // Pending deliveries and timers stay queued but check attached, so they do nothing.
        set_supply_locked(p, 0, 0);
        cc_states_locked(p, &after1, &after2);
        set_cc_events_locked(p, before1, before2, after1, after2);
    }
    apply_supply(p);
    hostkernel::irq_raise(kIrqLine);
}

bool plugged() {
    std::lock_guard lock(port().mutex);
    return port().attached;
}

std::string source_name() {
    hostkernel::HostCodeScope host;
    std::lock_guard lock(port().mutex);
    return port().attached ? port().profile.name : std::string();
}

void send_get_sink_cap() {
    hostkernel::HostCodeScope host;
    Port& p = port();
    {
        std::lock_guard lock(p.mutex);
        if (!p.attached || p.profile.pdos.empty()) return;
        source_send_numbered_locked(p, kControlGetSinkCap, {});
    }
    // Raised at once; isr re-arms the line for the message's arrival.
    hostkernel::irq_raise(kIrqLine);
}

void corrupt_next_message() {
    std::lock_guard lock(port().mutex);
    port().corrupt_next = true;
}

uint32_t supply_mv() {
    std::lock_guard lock(port().mutex);
    return port().supply_mv;
}

uint32_t supply_ma() {
    std::lock_guard lock(port().mutex);
    return port().supply_ma;
}

unsigned hard_resets_from_sink() {
    std::lock_guard lock(port().mutex);
    return port().hard_resets_from_sink;
}

std::vector<TraceEntry> trace() {
    hostkernel::HostCodeScope host;
    std::lock_guard lock(port().mutex);
    return port().trace;
}

void clear_trace() {
    hostkernel::HostCodeScope host;
    std::lock_guard lock(port().mutex);
    port().trace.clear();
}

void reset() {
    hostkernel::HostCodeScope host;
    Port& p = port();
    hostkernel::irq_cancel_timed(kIrqLine);
    hostkernel::irq_detach(kIrqLine);
    std::lock_guard lock(p.mutex);
    // The generation is advanced rather than zeroed. The profile, line and source counters are
    // left, since plug and source_start set them again.
    const uint64_t generation = p.generation + 1;
    p.enabled = p.rx_enabled = p.tx_busy = p.attached = false;
    p.cc_enabled[0] = p.cc_enabled[1] = false;
    p.phy_line = 0;
    p.rx_ordered_sets = p.mask = p.status = 0;
    p.rx_buffer = nullptr;
    p.rx_size = p.rx_count = 0;
    p.handler = nullptr;
    p.events.clear();
    p.trace.clear();
    p.awaiting_crc = false;
    p.on_acknowledged = nullptr;
    p.supply_mv = p.supply_ma = 0;
    p.supply_changed = false;
    p.hard_resets_from_sink = 0;
    p.corrupt_next = false;
    p.generation = generation;
}

}  // namespace hostucpd

using hostucpd::port;

void tamo_hal_ucpd_init(const TamoHalUcpdTiming* timing) {
    tamo_check(timing);
    std::lock_guard lock(port().mutex);
    // A second init while the port is enabled trips the check.
    tamo_check(!port().enabled);
}

void tamo_hal_ucpd_disable_dead_battery() {}

void tamo_hal_ucpd_enable(bool enable) {
    std::lock_guard lock(port().mutex);
    port().enabled = enable;
    // Disabling clears every status flag.
    if (!enable) port().status = 0;
}

void tamo_hal_ucpd_set_cc_enable(bool cc1, bool cc2) {
    auto& p = port();
    std::lock_guard lock(p.mutex);
    TamoHalUcpdCcState before1, before2, after1, after2;
    hostucpd::cc_states_locked(p, &before1, &before2);
    p.cc_enabled[0] = cc1;
    p.cc_enabled[1] = cc2;
    hostucpd::cc_states_locked(p, &after1, &after2);
    // These flags only interrupt when isr next runs or when set_interrupt_mask finds them set.
    hostucpd::set_cc_events_locked(p, before1, before2, after1, after2);
}

void tamo_hal_ucpd_set_sink_mode() {}

void tamo_hal_ucpd_select_phy_line(uint8_t line) {
    tamo_check(line == 1 || line == 2);
    std::lock_guard lock(port().mutex);
    port().phy_line = line;
}

void tamo_hal_ucpd_set_rx_ordered_sets(uint32_t mask) {
    std::lock_guard lock(port().mutex);
    port().rx_ordered_sets = mask;
}

void tamo_hal_ucpd_rx_enable(bool enable) {
    std::lock_guard lock(port().mutex);
    port().rx_enabled = enable;
}

void tamo_hal_ucpd_dma_requests(bool, bool) {}

void tamo_hal_ucpd_set_interrupt_mask(uint32_t mask) {
    bool fire;
    {
        std::lock_guard lock(port().mutex);
        port().mask = mask;
        fire = port().enabled && (port().status & mask);
    }
    // A flag that is already set interrupts as soon as it is enabled.
    if (fire) hostkernel::irq_trigger(hostucpd::kIrqLine);
}

uint32_t tamo_hal_ucpd_get_interrupt_mask() {
    std::lock_guard lock(port().mutex);
    return port().mask;
}

void tamo_hal_ucpd_set_irq_handler(TamoHalUcpdIrqHandler handler, void* context) {
    tamo_check(handler);
    {
        std::lock_guard lock(port().mutex);
        port().handler = handler;
        port().handler_context = context;
    }
    // Attaching again binds the interrupt after a reset detached it.
    hostucpd::attach_line();
}

uint32_t tamo_hal_ucpd_status() {
    std::lock_guard lock(port().mutex);
    return port().status;
}

void tamo_hal_ucpd_clear(uint32_t flags) {
    std::lock_guard lock(port().mutex);
    // Clears exactly the flags given; others stay set.
    port().status &= ~flags;
}

void tamo_hal_ucpd_cc_states(TamoHalUcpdCcState* cc1, TamoHalUcpdCcState* cc2) {
    tamo_check(cc1 && cc2);
    std::lock_guard lock(port().mutex);
    hostucpd::cc_states_locked(port(), cc1, cc2);
}

TamoHalUcpdOrderedSet tamo_hal_ucpd_rx_ordered_set() {
    std::lock_guard lock(port().mutex);
    return port().rx_ordered_set;
}

void tamo_hal_ucpd_rx_dma_start(uint8_t* buffer, size_t size) {
    tamo_check(buffer && size > 0);
    std::lock_guard lock(port().mutex);
    port().rx_buffer = buffer;
    port().rx_size = size;
    // Each start begins filling the buffer from its first byte.
    port().rx_count = 0;
}

size_t tamo_hal_ucpd_rx_dma_stop() {
    std::lock_guard lock(port().mutex);
    port().rx_buffer = nullptr;
    // The byte count of the messages received since the start.
    return port().rx_count;
}

void tamo_hal_ucpd_transmit(TamoHalUcpdOrderedSet ordered_set, const uint8_t* data, size_t size) {
    hostkernel::HostCodeScope host;
    // The header alone takes 2 bytes; 32 is the most this port sends.
    tamo_check(data && size >= 2 && size <= 32);
    auto& p = port();
    {
        std::lock_guard lock(p.mutex);
        const std::vector<uint8_t> bytes(data, data + size);
        const uint64_t now = hostkernel::now_us();
        p.trace.push_back({now, hostucpd::Direction::FromSink, ordered_set, bytes});
        // Decided when sending starts: a message begun off the wire is discarded one wire time
        // later even if the cable is in by then.
        const bool on_wire = p.enabled && p.attached && p.phy_line == p.cc_line;
        hostucpd::schedule_locked(p, now + hostucpd::wire_us(size), [&p, bytes, on_wire] {
            if (!on_wire) {
                p.status |= TamoHalUcpdFlagTxMessageDiscarded;
                return;
            }
            p.status |= TamoHalUcpdFlagTxMessageSent;
            hostucpd::source_receive_locked(p, bytes);
        });
    }
}

void tamo_hal_ucpd_transmit_hard_reset() {
    hostkernel::HostCodeScope host;
    auto& p = port();
    std::lock_guard lock(p.mutex);
    const uint64_t now = hostkernel::now_us();
    p.trace.push_back({now, hostucpd::Direction::FromSink, TamoHalUcpdOrderedSetHardReset, {}});
    hostucpd::schedule_locked(p, now + hostucpd::wire_us(0), [&p] {
        // Reported as sent whether or not a cable is in; only an attached source counts it.
        p.status |= TamoHalUcpdFlagHardResetSent;
        if (!p.attached) return;
        ++p.hard_resets_from_sink;
        // A silent source, or one without objects, takes no part in the reset.
        if (p.profile.answer != hostucpd::SourceProfile::Answer::Silent &&
            !p.profile.pdos.empty()) {
            hostucpd::source_hard_reset_locked(p);
        }
    });
}
