// The power service on a booted core, with the charger and battery models on the simulated I2C1
// and the UCPD port with a USB-C source model, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "board_controls.h"
#include "boot/tamo_boot.h"
#include "bq25798_model.h"
#include "cli.h"
#include "core_test_support.h"
#include "hal/tamo_hal_power.h"
#include "host_gpio.h"
#include "host_i2c.h"
#include "host_kernel.h"
#include "power/power.h"
#include "tamo.h"
#include "terminal.h"
#include "ucpd_model.h"

namespace {

using hostucpd::Direction;
using hostucpd::SourceProfile;

// One message from the power service's pubsub, with the virtual tick at which it arrived, so tests
// can check both the order of events and their timing.
struct Published {
    uint32_t tick;
    PowerEventType event;
};

// Resets the simulated I2C board and UCPD model around each test and records the charger model's
// power events into power_events. Tests that loop over cases call SetUp and TearDown themselves
// between runs, so both have to leave the models ready for another start.
class PowerService : public ::testing::Test {
  protected:
    void SetUp() override {
        hosti2c::reset_board();
        hostucpd::reset();
        // The handler writes through the context pointer into power_events; TearDown removes it,
        // so the model keeps no pointer into the fixture once the test ends.
        charger().set_power_handler(
            [](hosti2c::PowerEvent event, void* context) {
                static_cast<std::vector<hosti2c::PowerEvent>*>(context)->push_back(event);
            },
            &power_events);
    }
    // Undoes SetUp in reverse order: the handler is removed before the models are reset.
    void TearDown() override {
        charger().set_power_handler(nullptr, nullptr);
        hostucpd::reset();
        hosti2c::reset_board();
    }

    // The service started as at boot; `body` runs once its record exists.
    void run(const std::function<void(Power*)>& body) {
        // Inside the booted simulation, the log is captured at debug level and the I2C bus is
        // initialised before the power service starts. The test then subscribes to the service's
        // pubsub and runs the body; afterwards it unsubscribes before closing and destroying the
        // record, drops the charger interrupt callback on gpio_charger_int, and restores the Info
        // log level.
        sim::run_booted([&] {
            tamo_log_add_handler(log.as_handler());
            tamo_log_set_level(TamoLogLevelDebug);
            tamo_hal_i2c_init_early();
            const CorvanInternalApplication row{power_srv_app, "PowerSrv", "power_srv", 2048, 0};
            corvan_start_services(&row, 1);
            auto* power = static_cast<Power*>(tamo_record_open(RECORD_POWER));
            auto* subscription = tamo_pubsub_subscribe(
                power_get_pubsub(power),
                [](const void* message, void* context) {
                    // The callback runs inside the simulated firmware; the scope is entered before
                    // it touches the fixture's own vectors and std::function.
                    hostkernel::HostCodeScope test_memory;
                    auto* self = static_cast<PowerService*>(context);
                    const auto event = *static_cast<const PowerEventType*>(message);
                    self->events.push_back({tamo_get_tick(), event});
                    // on_event lets a test react from inside the subscriber, as the discharge test
                    // does by calling power_off when the critical state begins.
                    if (self->on_event) self->on_event(event);
                },
                this);
            body(power);
            tamo_pubsub_unsubscribe(power_get_pubsub(power), subscription);
            tamo_record_close(RECORD_POWER);
            tamo_record_destroy(RECORD_POWER);
            tamo_hal_gpio_remove_int_callback(&gpio_charger_int);
            tamo_log_set_level(TamoLogLevelInfo);
            tamo_log_remove_handler(log.as_handler());
            return 0;
        });
    }

    // The events other than the charge amount updates, in order.
    std::vector<PowerEventType> state_events() const {
        // Charge amount updates arrive with every reading, so leaving them out makes an exact
        // comparison independent of how long a run lasts.
        std::vector<PowerEventType> result;
        for (const Published& p : events) {
            if (p.event != PowerEventChargeAmountUpdate) result.push_back(p.event);
        }
        return result;
    }

    size_t count_in_log(const std::string& text) const {
        size_t count = 0;
        const std::string all = log.text();
        // The search resumes one character after each match, so overlapping matches are counted:
        // "aa" in "aaa" counts 2.
        for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; ++at)
            ++count;
        return count;
    }

    static hosti2c::Bq25798Model& charger() { return hosti2c::charger(); }

    coretest::LogCapture log;
    std::vector<Published> events;
    std::function<void(PowerEventType)> on_event;
    std::vector<hosti2c::PowerEvent> power_events;
};

// After 3.5 s without USB, the service should have written the charger's start-up limits and taken
// battery readings. At half charge the model reads about 3707 mV at -300 mA, which the battery
// table test maps to exactly 50 %.
TEST_F(PowerService, StartConfiguresTheChargerAndReportsTheBattery) {
    charger().set_battery_charge(0.5);
    PowerInfo info{};
    bool usb = true, battery = false;
    run([&](Power* power) {
        tamo_delay_ms(3500);
        power_get_info(power, &info);
        usb = power_is_usb_connected(power);
        battery = power_is_battery_ready(power);
    });
    EXPECT_FALSE(usb);
    EXPECT_TRUE(battery);
    EXPECT_EQ(charger().reg(0x2E), 0x80);
    EXPECT_EQ(charger().input_current_limit_ma(), 500u);
    EXPECT_EQ(charger().charge_current_limit_ma(), 1500u);
    EXPECT_EQ(charger().charge_voltage_limit_mv(), 4200u);
    EXPECT_NEAR(info.voltage_battery, 3707, 3);
    EXPECT_EQ(info.current_battery, -300);
    EXPECT_EQ(info.charge, 50);
    EXPECT_FALSE(info.is_charging);
    EXPECT_EQ(info.charge_ilim_usb, 500u);
    EXPECT_NEAR(power_get_temperature_battery_celsius(info.temperature_battery), 25.0f, 0.5f);
    // Each start-up line must appear exactly once, so a second initialisation or a retried probe
    // would fail the test.
    for (const char* line :
         {"ret: 1 pn: 3 rev: 1", "Charger is ready", "Battery is present", "Running event loop"})
        EXPECT_EQ(count_in_log(line), 1u) << line;
}

// A 12 mAh cell drained at the 300 mA the first test reads lasts about 144 s (12 / 300 h), so 200
// s of virtual time is enough to go from full through Low to Critical.
TEST_F(PowerService, DischargeFromFullToCriticalReachesPowerOff) {
    charger().set_battery_capacity_mah(12);
    charger().set_battery_charge(1.0);
    // What the supervisor does at the end of its countdown.
    bool refused = true;
    Power* service = nullptr;
    on_event = [&](PowerEventType event) {
        // refused stays true if the critical state never starts, so the later expectation also
        // catches a missing event.
        if (event == PowerEventBatteryCriticalStart) refused = !power_off(service);
    };
    run([&](Power* power) {
        service = power;
        tamo_delay_ms(200 * 1000);
    });
    // Leaving Normal and entering Low are published as separate events, and so are leaving Low and
    // entering Critical; charge updates are filtered out by state_events.
    const std::vector<PowerEventType> expected{PowerEventBatteryNormalStop,
                                               PowerEventBatteryLowStart, PowerEventBatteryLowStop,
                                               PowerEventBatteryCriticalStart};
    EXPECT_EQ(state_events(), expected);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(charger().powered());
    EXPECT_EQ(power_events, std::vector<hosti2c::PowerEvent>{hosti2c::PowerEvent::Off});
    EXPECT_GT(charger().battery_charge(), 0.0);  // ship mode came before the cell ran empty
    EXPECT_EQ(count_in_log("Battery state transition: Normal -> Low"), 1u);
    EXPECT_EQ(count_in_log("Battery state transition: Low -> Critical"), 1u);
}

TEST_F(PowerService, PlugInWhileLowGoesNormalAtOnceAndPowerOffIsRefused) {
    // Plugging in at 3.5 s comes after the first readings have put the battery in Low.
    charger().set_battery_charge(0.12);  // about 3.24 V under load: Low
    bool refused_on_usb = false;
    uint32_t plugged_at = 0;
    run([&](Power* power) {
        tamo_delay_ms(3500);
        plugged_at = tamo_get_tick();
        hostucpd::plug(SourceProfile::type_c_only(TamoHalUcpdCc1A5));
        tamo_delay_ms(2500);
        // While USB supplies power, power_off has to return false; the charger staying powered and
        // power_events staying empty confirm this.
        refused_on_usb = !power_off(power);
        tamo_delay_ms(1000);
    });
    const auto tick_of = [&](PowerEventType event) {
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const Published& p) { return p.event == event; });
        // UINT32_MAX for an event that never came makes each EXPECT_LT/EXPECT_LE below fail,
        // rather than pass by accident.
        return found == events.end() ? UINT32_MAX : found->tick;
    };
    EXPECT_LT(tick_of(PowerEventBatteryLowStart), plugged_at);
    // The first reading after the plug sees the charging and leaves Low.
    EXPECT_LE(tick_of(PowerEventBatteryNormalStart), plugged_at + 1000);
    EXPECT_LE(tick_of(PowerEventUsbConnectionStateUpdate), plugged_at + 1000);
    EXPECT_TRUE(refused_on_usb);
    EXPECT_TRUE(charger().powered());
    EXPECT_TRUE(power_events.empty());
}

TEST_F(PowerService, EachSourceEndsAtItsInputCurrentLimit) {
    struct Case {
        SourceProfile source;
        uint32_t limit_ma;
        uint32_t vbus_mv;
    };
    // Each source, once negotiated, must leave the charger at its own input limit and VBUS
    // voltage. The Type-C-only rows take the current their CC level advertises, and the
    // hard-resetting source ends at 1500 mA, as the fallback test also shows.
    const Case cases[] = {
        {SourceProfile::plain_5v(), 3000, 5000},
        {SourceProfile::multi_voltage(), 2000, 9000},
        {SourceProfile::pps(), 3000, 9000},
        {SourceProfile::rejecting(), 3000, 5000},
        {SourceProfile::silent(), 3000, 5000},
        {SourceProfile::type_c_only(TamoHalUcpdCc1A5), 1500, 5000},
        {SourceProfile::type_c_only(TamoHalUcpdCcDefault), 500, 5000},
        {SourceProfile::hard_resetting(), 1500, 5000},
    };
    for (const Case& c : cases) {
        // TEST_F runs SetUp once, so each case resets the models itself; TearDown and the clearing
        // of log and events at the end keep one case from seeing another's output.
        SetUp();
        charger().set_battery_charge(0.5);
        PowerInfo info{};
        PowerPdInfo pd{};
        run([&](Power* power) {
            tamo_delay_ms(1500);
            hostucpd::plug(c.source, 2);
            tamo_delay_ms(40000);  // past the first keep-alives of a programmable supply
            power_get_info(power, &info);
            power_get_pd_info(power, &pd);
        });
        EXPECT_EQ(charger().input_current_limit_ma(), c.limit_ma) << c.source.name;
        EXPECT_EQ(info.charge_ilim_usb, c.limit_ma) << c.source.name;
        EXPECT_EQ(hostucpd::supply_mv(), c.vbus_mv) << c.source.name;
        EXPECT_EQ(pd.cc_line, 2) << c.source.name;
        EXPECT_TRUE(info.is_charging) << c.source.name;
        EXPECT_GT(info.current_battery, 0) << c.source.name;
        TearDown();
        log.pieces.clear();
        events.clear();
    }
}

// A message of a trace as "S: A1 01" (source to sink) or "K: 81 00" (sink to source); "HRST" for
// a hard reset.
std::vector<std::string> trace_text(size_t from) {
    // A hard reset has no bytes, so its line is exactly "S: HRST" or "K: HRST", which lets the
    // tests compare lines as whole strings.
    std::vector<std::string> lines;
    const auto trace = hostucpd::trace();
    for (size_t i = from; i < trace.size(); ++i) {
        std::string line = trace[i].direction == Direction::ToSink ? "S:" : "K:";
        if (trace[i].ordered_set == TamoHalUcpdOrderedSetHardReset) line += " HRST";
        for (uint8_t byte : trace[i].bytes) {
            char hex[4];
            snprintf(hex, sizeof(hex), " %02X", byte);
            line += hex;
        }
        lines.push_back(line);
    }
    return lines;
}

// Where the sink's first hard reset is: the source starts afresh from there.
size_t after_sink_hard_reset() {
    // Returns the index just after the sink's first hard reset, or trace.size() when there is
    // none, in which case trace_text yields an empty list.
    const auto trace = hostucpd::trace();
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].direction == Direction::FromSink &&
            trace[i].ordered_set == TamoHalUcpdOrderedSetHardReset) {
            return i + 1;
        }
    }
    return trace.size();
}

// The exchange that follows the source's first capabilities for every source that accepts the 5 V
// request; the cases append their own lines around it with joined.
const std::vector<std::string> k5VoltContract{
    "K: 81 00",              // GoodCRC for the capabilities
    "K: 82 10 2C B1 04 13",  // Request: object 1, 3000 mA
    "S: A1 01",
    "S: A3 03",  // Accept
    "K: 81 02",
    "S: A6 05",  // PS_RDY
    "K: 81 04",
};

// Concatenates the parts in the order given, so a case is written as its first announcement, the
// shared 5 V contract, and what comes after.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each case compares the whole trace after the sink's opening hard reset. Sources with no PD
// (Type-C only, silent) must show nothing there, and every source gets exactly one hard reset from
// the sink.
TEST_F(PowerService, NegotiationTracesByteForByte) {
    struct Case {
        SourceProfile source;
        uint32_t run_ms;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {SourceProfile::plain_5v(), 5000, joined({{"S: A1 11 2C 91 01 08"}, k5VoltContract})},
        {SourceProfile::multi_voltage(), 5000,
         joined({{"S: A1 31 2C 91 01 08 C8 D0 02 00 C8 B0 04 00"},
                 k5VoltContract,
                 {"K: 82 12 C8 20 03 23",  // Request: object 2 (9 V), 2000 mA
                  "S: A1 03", "S: A3 07", "K: 81 06", "S: A6 09", "K: 81 08"}})},
        {SourceProfile::pps(), 25000,
         joined(
             {{"S: A1 21 2C 91 01 08 3C 21 DC C0"},
              k5VoltContract,
              // Programmable request: object 2, 9000 mV / 20, 3000 mA / 50; then every 10 s.
              {"K: 82 12 3C 84 03 23", "S: A1 03", "S: A3 07", "K: 81 06", "S: A6 09", "K: 81 08"},
              {"K: 82 14 3C 84 03 23", "S: A1 05", "S: A3 0B", "K: 81 0A", "S: A6 0D", "K: 81 0C"},
              {"K: 82 16 3C 84 03 23", "S: A1 07", "S: A3 0F", "K: 81 0E", "S: A6 01",
               "K: 81 00"}})},
        {SourceProfile::rejecting(),
         5000,
         {"S: A1 21 2C 91 01 08 C8 D0 02 00", "K: 81 00", "K: 82 10 2C B1 04 13", "S: A1 01",
          "S: A4 03",  // Reject
          "K: 81 02",
          "K: 90 02",  // Not_Supported
          "S: A1 03"}},
        {SourceProfile::type_c_only(TamoHalUcpdCc3A0), 5000, {}},
        {SourceProfile::silent(), 5000, {}},
    };
    // Per-case reset as in EachSourceEndsAtItsInputCurrentLimit; the programmable case runs 25 s
    // so that two keep-alive requests are included.
    for (const Case& c : cases) {
        SetUp();
        charger().set_battery_charge(0.5);
        run([&](Power*) {
            hostucpd::plug(c.source);
            tamo_delay_ms(c.run_ms);
        });
        EXPECT_EQ(trace_text(after_sink_hard_reset()), c.expected) << c.source.name;
        EXPECT_EQ(hostucpd::hard_resets_from_sink(), 1u) << c.source.name;
        TearDown();
        log.pieces.clear();
        events.clear();
    }
}

// 45 s covers several keep-alives. Each re-request must neither log the contract again nor send a
// new capability request, and it must not end in a hard reset, while the supply stays at 9 V.
TEST_F(PowerService, KeepAliveOfAProgrammableSupplyDoesNotRenotify) {
    charger().set_battery_charge(0.5);
    run([&](Power*) {
        hostucpd::plug(SourceProfile::pps());
        tamo_delay_ms(45000);
    });
    EXPECT_EQ(count_in_log("USB PD Mode: 9.000V 3.000A"), 1u);
    EXPECT_EQ(count_in_log("Request PPS cap 2"), 1u);
    EXPECT_EQ(count_in_log("HRST"), 0u);
    EXPECT_EQ(hostucpd::supply_mv(), 9000u);
}

TEST_F(PowerService, SinkCapabilitiesOnRequest) {
    charger().set_battery_charge(0.5);
    // from marks the trace length before the request, so only the exchange the request causes is
    // compared.
    size_t from = 0;
    run([&](Power*) {
        hostucpd::plug(SourceProfile::plain_5v());
        tamo_delay_ms(5000);
        from = hostucpd::trace().size();
        hostucpd::send_get_sink_cap();
        tamo_delay_ms(100);
    });
    const std::vector<std::string> expected{
        "S: A8 07",  // Get_Sink_Cap
        "K: 81 06",
        "K: 84 22 2C 91 01 04 2C D1 02 04",  // 5 V 3 A and 9 V 3 A
        "S: A1 03",
    };
    EXPECT_EQ(trace_text(from), expected);
}

// The hard-resetting source answers each request with a hard reset. After the third, the sink
// gives up PD and takes the Type-C current, 1500 mA, logging the fallback once.
TEST_F(PowerService, ThirdHardResetFallsBackToTypeCCurrent) {
    charger().set_battery_charge(0.5);
    run([&](Power*) {
        hostucpd::plug(SourceProfile::hard_resetting());
        tamo_delay_ms(10000);
    });
    const auto lines = trace_text(after_sink_hard_reset());
    std::vector<size_t> hard_resets;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "S: HRST") hard_resets.push_back(i);
    }
    ASSERT_EQ(hard_resets.size(), 3u);
    // Each round: capabilities, acknowledged and answered with a request, then the hard reset.
    EXPECT_EQ(lines[hard_resets[0] - 2], "K: 82 10 2C B1 04 13");
    // After the third the sink no longer speaks PD, though the source keeps announcing.
    for (size_t i = hard_resets[2] + 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("S: A1 11", 0), 0u) << lines[i];
    // Makes sure the loop above checked at least one line, so an empty tail cannot pass unnoticed.
    EXPECT_GT(lines.size(), hard_resets[2] + 1);
    EXPECT_EQ(count_in_log("Fallback to passive mode"), 1u);
    EXPECT_EQ(charger().input_current_limit_ma(), 1500u);
}

// Readings that fail, or battery voltages outside the valid range, must not move the battery
// state, the charge or the voltage. Each kind of fault is logged once rather than on every
// reading, and readings resume once the ADC is no longer forced.
TEST_F(PowerService, BadChargerAnswersKeepTheBatteryState) {
    charger().set_battery_charge(0.5);
    PowerInfo before{}, during{}, after{};
    run([&](Power* power) {
        tamo_delay_ms(3500);
        power_get_info(power, &before);
        // While the charger's address does not answer, every read fails. The log shows one failure
        // line and then one recovery line when answering resumes.
        hosti2c::set_answering(hosti2c::Bq25798Model::kAddress, false);
        tamo_delay_ms(3000);
        hosti2c::set_answering(hosti2c::Bq25798Model::kAddress, true);
        charger().force_adc(0x3B, 0);  // a battery voltage of 0 mV
        tamo_delay_ms(2000);
        // 0xFFFF is logged as 65535 mV, the other end of the range after the 0 mV reading.
        charger().force_adc(0x3B, 0xFFFF);
        tamo_delay_ms(2000);
        power_get_info(power, &during);
        charger().clear_forced_adc();
        tamo_delay_ms(2000);
        power_get_info(power, &after);
    });
    EXPECT_EQ(state_events(), std::vector<PowerEventType>{});
    EXPECT_EQ(count_in_log("Charger read failed"), 1u);
    EXPECT_EQ(count_in_log("Charger answers"), 1u);
    EXPECT_EQ(count_in_log("Battery voltage out of range: 0 mV"), 1u);
    EXPECT_EQ(count_in_log("Battery voltage out of range: 65535 mV"), 1u);
    EXPECT_EQ(during.charge, before.charge);
    EXPECT_FLOAT_EQ(during.voltage_battery, before.voltage_battery);
    EXPECT_NEAR(after.charge, 50, 1);  // readings resume
}

TEST_F(PowerService, SimulatorControlsReachTheFirmware) {
    bool refused_unknown = false;
    std::string plugged;
    PowerInfo charged_from_9v{}, low{};
    bool usb_after_unplug = true, off_accepted = false, powered_after_off = true;
    run([&](Power* power) {
        // An unknown profile name is refused, and the 9 V profile is then reported back by name
        // and negotiated to a 2000 mA input limit.
        refused_unknown = !boardcontrols::plug_usb_power("12v");
        ASSERT_TRUE(boardcontrols::plug_usb_power("9v"));
        plugged = boardcontrols::usb_power();
        tamo_delay_ms(5000);
        power_get_info(power, &charged_from_9v);
        boardcontrols::unplug_usb_power();
        boardcontrols::set_battery_charge(150);  // clamped: full
        EXPECT_DOUBLE_EQ(boardcontrols::battery_charge(), 100.0);
        boardcontrols::set_battery_charge(10);
        tamo_delay_ms(30000);  // the filter settles
        power_get_info(power, &low);
        usb_after_unplug = power_is_usb_connected(power);
        off_accepted = power_off(power);
        tamo_delay_ms(100);
        powered_after_off = charger().powered();
        // After power_off has cut the charger, the button press brings it back, which gives the
        // second power event (On) and powered() being true at the end.
        boardcontrols::press_power_button();
    });
    EXPECT_TRUE(refused_unknown);
    EXPECT_EQ(plugged, "9v");
    EXPECT_EQ(charged_from_9v.charge_ilim_usb, 2000u);
    EXPECT_NEAR(charged_from_9v.voltage_usb, 9000, 1);
    EXPECT_FALSE(usb_after_unplug);
    EXPECT_NEAR(low.charge, 10, 2);
    EXPECT_TRUE(off_accepted);
    EXPECT_FALSE(powered_after_off);
    EXPECT_TRUE(charger().powered());
    EXPECT_EQ(power_events, (std::vector<hosti2c::PowerEvent>{hosti2c::PowerEvent::Off,
                                                              hosti2c::PowerEvent::On}));
}

TEST_F(PowerService, UnplugAndReplugRenegotiateOnTheOtherLine) {
    charger().set_battery_charge(0.5);
    PowerPdInfo first{}, unplugged{}, second{};
    size_t unplugged_at = 0, replugged_at = 0;
    run([&](Power* power) {
        hostucpd::plug(SourceProfile::multi_voltage(), 1);
        tamo_delay_ms(5000);
        power_get_pd_info(power, &first);
        hostucpd::unplug();
        unplugged_at = hostucpd::trace().size();
        tamo_delay_ms(1500);  // the next CC poll sees the cable gone
        power_get_pd_info(power, &unplugged);
        replugged_at = hostucpd::trace().size();
        hostucpd::plug(SourceProfile::pps(), 2);
        tamo_delay_ms(5000);
        power_get_pd_info(power, &second);
    });
    // Equal trace sizes across the unplugged 1.5 s show that the sink sent nothing while no cable
    // was in.
    EXPECT_EQ(replugged_at, unplugged_at) << "the sink spoke with no cable in";
    // The new source is met afresh: message ids from 0, 5 V first, then 9 V from the programmable
    // object.
    EXPECT_EQ(trace_text(replugged_at), joined({{"S: A1 21 2C 91 01 08 3C 21 DC C0"},
                                                k5VoltContract,
                                                {"K: 82 12 3C 84 03 23", "S: A1 03", "S: A3 07",
                                                 "K: 81 06", "S: A6 09", "K: 81 08"}}));
    EXPECT_EQ(first.cc_line, 1);
    EXPECT_EQ(first.voltage_set, 9000u);
    EXPECT_EQ(first.cap_id, 2);
    EXPECT_EQ(first.cap_number, 3);
    // With no cable, the PD info is emptied: no line, no capabilities, and a 500 mA current.
    EXPECT_EQ(unplugged.cc_line, 0);
    EXPECT_EQ(unplugged.cap_number, 0);
    EXPECT_EQ(unplugged.current_max, 500u);
    EXPECT_EQ(second.cc_line, 2);
    EXPECT_EQ(second.voltage_set, 9000u);
    EXPECT_EQ(second.cap_id, 2);
    ASSERT_EQ(second.cap_number, 2);
    EXPECT_FALSE(second.cap[1].is_fixed);
    EXPECT_EQ(second.cap[1].voltage_min, 3300u);
    EXPECT_EQ(second.cap[1].voltage_max, 11000u);
    EXPECT_EQ(count_in_log("CC change line:0 level:0"), 1u);
    EXPECT_EQ(count_in_log("CC change line:2 level:3"), 1u);
    // The sink resets the source only once, at its start; a new cable starts afresh by itself.
    EXPECT_EQ(hostucpd::hard_resets_from_sink(), 0u);
    EXPECT_EQ(charger().input_current_limit_ma(), 3000u);
}

TEST_F(PowerService, CoProcessorResetPulsesItsPins) {
    struct Edge {
        uint32_t tick;
        char pin;
        bool level;
        bool operator==(const Edge&) const = default;
    };
    // Static because the listeners are captureless lambdas given a null context; it is cleared
    // first since it outlives each test.
    static std::vector<Edge> edges;
    edges.clear();
    hostgpio::set_listener(
        gpio_917_reset,
        [](bool level, void*) {
            edges.push_back({tamo_get_tick(), 'R', level});
        },
        nullptr);
    hostgpio::set_listener(
        gpio_917_boot,
        [](bool level, void*) {
            edges.push_back({tamo_get_tick(), 'B', level});
        },
        nullptr);
    uint32_t start = 0;
    run([&](Power* power) {
        start = tamo_get_tick();
        power_reboot(power, PowerRebootDfu917);
    });
    // Listeners are removed so that later tests do not write into edges.
    hostgpio::set_listener(gpio_917_reset, nullptr, nullptr);
    hostgpio::set_listener(gpio_917_boot, nullptr, nullptr);
    // Boot select low, reset low for 20 ms, then the bootloader gets 150 ms before the pins are
    // let go (analog: the pull-ups take them high again).
    ASSERT_EQ(edges.size(), 4u);
    // The first two edges share the tick of the power_reboot call: boot select goes low before
    // reset does.
    EXPECT_EQ(edges[0], (Edge{start, 'B', false}));
    EXPECT_EQ(edges[1], (Edge{start, 'R', false}));
    EXPECT_EQ(edges[2].pin, 'R');
    EXPECT_TRUE(edges[2].level);
    EXPECT_NEAR(edges[2].tick - edges[1].tick, 20, 1);
    EXPECT_EQ(edges[3].pin, 'B');
    EXPECT_TRUE(edges[3].level);
    EXPECT_NEAR(edges[3].tick - edges[2].tick, 150, 2);
}

TEST_F(PowerService, CommandLine) {
    charger().set_battery_charge(0.5);
    std::string info, pd_info, bad_current, unknown, off_on_usb;
    run([&](Power*) {
        hostucpd::plug(SourceProfile::pps());
        tamo_delay_ms(5000);
        // A registry holding only the power command, driven through a terminal that types whole
        // lines and returns what each one printed.
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "power", CliCommandFlagDefault, power_cli_command,
                                 nullptr);
        {
            // The terminal lives in its own block so that it is gone before the registry is freed.
            clitest::Terminal terminal(registry, [](void*) {});
            info = terminal.type("power info\r");
            pd_info = terminal.type("power pd_info\r");
            // 1501 mA is refused with the usage text, and the limit stays at 1500 until the later
            // "ch_current 800".
            bad_current = terminal.type("power ch_current 1501\r");
            terminal.type("power ch 0\r");
            terminal.type("power ch_current 800\r");
            unknown = terminal.type("power nope\r");
            terminal.type("power pd_set 12000\r");  // the source has no 12 V
            off_on_usb = terminal.type("power off\r");
            // Ctrl-C, and whatever it prints, is added to the off command's output.
            off_on_usb += terminal.type("\x03");
            terminal.type("exit\r");
        }
        cli_registry_free(registry);
    });
    for (const char* line :
         {"power.state                   : charging\r\n",
          "usb.voltage                   : 9000 mV\r\n",
          "usb.current_limit             : 3000 mA\r\n",
          "charger.current_limit         : 1500 mA\r\n",
          "charger.temperature           : 30.0C\r\n", "charger.fault.THERM_SHUT      : 0\r\n"}) {
        EXPECT_NE(info.find(line), std::string::npos) << line << info;
    }
    for (const char* line :
         {"pd.cc_line                    : 1\r\n", "pd.voltage                    : 9000 mV\r\n",
          "pd.mode_id                    : 2\r\n",
          "pd.cap_0                      : FIX 5000 mV 3000 mA\r\n",
          "pd.cap_1                      : PPS 3300-11000 mV 3000 mA\r\n"}) {
        EXPECT_NE(pd_info.find(line), std::string::npos) << line << pd_info;
    }
    EXPECT_NE(bad_current.find("power ch_current <ma>"), std::string::npos) << bad_current;
    EXPECT_NE(unknown.find("Cmd list:"), std::string::npos) << unknown;
    EXPECT_NE(off_on_usb.find("Disconnect USB for shutdown"), std::string::npos);
    // The charger stays powered because power off is refused on USB; "ch 0" leaves charging
    // disabled and the current limit at 800 mA.
    EXPECT_TRUE(charger().powered());
    EXPECT_FALSE(charger().charge_enabled());
    EXPECT_EQ(charger().charge_current_limit_ma(), 800u);
    EXPECT_EQ(count_in_log("No object offers 12000 mV 0 mA"), 1u);
}

// After a programmable contract is unplugged, its scheduled keep-alive must not go out with no
// cable in. A new multi-voltage source must then negotiate 9 V at 2000 mA, with its capabilities
// acknowledged in the very next message and no transmit collision logged.
TEST_F(PowerService, ProgrammableSupplyUnpluggedThenAnotherChargerNegotiates) {
    charger().set_battery_charge(0.5);
    size_t unplugged_at = 0, from = 0;
    PowerPdInfo second{};
    run([&](Power* power) {
        hostucpd::plug(SourceProfile::pps());
        tamo_delay_ms(5000);
        hostucpd::unplug();
        unplugged_at = hostucpd::trace().size();
        tamo_delay_ms(12000);  // past the keep-alive the programmable contract had scheduled
        from = hostucpd::trace().size();
        hostucpd::plug(SourceProfile::multi_voltage());
        tamo_delay_ms(5000);
        power_get_pd_info(power, &second);
    });
    EXPECT_EQ(from, unplugged_at) << "the sink spoke with no cable in";
    EXPECT_EQ(second.voltage_set, 9000u);
    EXPECT_EQ(second.current_max, 2000u);
    const auto lines = trace_text(from);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "K: 81 00");  // the new source's capabilities are acknowledged at once
    EXPECT_EQ(count_in_log("Tx busy"), 0u);
}

// The first message after the reset is corrupted on the wire. The sink logs one receive error and
// does not acknowledge it, and the contract still ends at the 3000 mA of the 5 V offer.
TEST_F(PowerService, CorruptedCapabilitiesAreNotAcknowledgedAndComeAgain) {
    charger().set_battery_charge(0.5);
    hostucpd::corrupt_next_message();
    run([&](Power*) {
        hostucpd::plug(SourceProfile::plain_5v());
        tamo_delay_ms(5000);
    });
    // The first announcement after the reset had a bad CRC: no GoodCRC, the source repeats it
    // 150 ms later with the same message id, and the contract follows.
    EXPECT_EQ(trace_text(after_sink_hard_reset()),
              joined({{"S: A1 11 2C 91 01 08", "S: A1 11 2C 91 01 08"}, k5VoltContract}));
    EXPECT_EQ(count_in_log("Rx error"), 1u);
    EXPECT_EQ(charger().input_current_limit_ma(), 3000u);
}

}  // namespace
