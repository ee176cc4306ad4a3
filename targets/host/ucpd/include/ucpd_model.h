// The simulated UCPD1 port and the USB-C power source at the other end of the cable.
//
// The port model implements core/hal/tamo_hal_ucpd.h: CC line states from the source's current
// advertisement, Type-C events, the receiver with its ordered-set filter and receive DMA, the
// transmitter, and the interrupt (line 106) with its status flags. Messages take their time on the
// wire (BMC at 300 kbit/s: preamble, SOP, 4b5b-coded bytes and CRC, EOP).
//
// The source speaks USB Power Delivery 3.0 as a real charger does: it acknowledges each message
// with GoodCRC, announces its capabilities every 150 ms after attach or a hard reset until they are
// acknowledged (at most 50 times), answers a Request with Accept and, after the supply moved,
// PS_RDY (or Reject for an object it does not offer), expects a new request for a programmable
// supply within 15 s, and answers a hard reset by dropping VBUS for 700 ms. Its VBUS feeds the
// charger model with the contract's voltage and current (the Type-C current before a contract).
//
// Every message both ways is kept in a trace, as bytes, for tests and the board view.
//
// Thread context: any host thread; source behaviour and port events run in the port's simulated
// interrupt on the simulated CPU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/tamo_hal_ucpd.h"

namespace hostucpd {

struct SourceProfile {
    enum class Answer : uint8_t {
        Accept,     // grants what it offers
        Reject,     // rejects every request
        Silent,     // never speaks PD (advertises its Type-C current only)
        HardReset,  // answers every request with a hard reset
    };
    std::string name;
    std::vector<uint32_t> pdos;  // power data objects as sent; empty: Type-C current only
    TamoHalUcpdCcState advertisement = TamoHalUcpdCc3A0;
    Answer answer = Answer::Accept;

    // 5 V 3 A.
    static SourceProfile plain_5v();
    // 5 V 3 A, 9 V 2 A, 15 V 2 A.
    static SourceProfile multi_voltage();
    // 5 V 3 A fixed and a 3.3-11 V 3 A programmable supply.
    static SourceProfile pps();
    // 5 V 3 A and 9 V 2 A offered, every request rejected.
    static SourceProfile rejecting();
    // 5 V 3 A offered, every request answered with a hard reset.
    static SourceProfile hard_resetting();
    // Advertises 3.0 A on CC and never answers.
    static SourceProfile silent();
    // A Type-C charger without PD advertising `state`.
    static SourceProfile type_c_only(TamoHalUcpdCcState state);
    // By name: "5v", "9v", "pps", "reject", "hardreset", "silent", "typec"; false if unknown.
    static bool by_name(const std::string& name, SourceProfile* profile);
};

enum class Direction : uint8_t { ToSink, FromSink };

struct TraceEntry {
    uint64_t time_us;
    Direction direction;
    TamoHalUcpdOrderedSet ordered_set;
    std::vector<uint8_t> bytes;  // empty for a hard reset
};

// The cable goes in with the source on `cc_line` (1 or 2, the plug's orientation).
void plug(const SourceProfile& profile, uint8_t cc_line = 1);
void unplug();
bool plugged();
std::string source_name();
// The source asks the sink for its capabilities.
void send_get_sink_cap();
// The next message that reaches a listening sink arrives with a receive error (bad CRC).
void corrupt_next_message();
// What the source supplies now: VBUS in mV and the current it allows in mA.
uint32_t supply_mv();
uint32_t supply_ma();
unsigned hard_resets_from_sink();

std::vector<TraceEntry> trace();
void clear_trace();
// Power-on reset of the port, cable out; only while the firmware is stopped.
void reset();

}  // namespace hostucpd
