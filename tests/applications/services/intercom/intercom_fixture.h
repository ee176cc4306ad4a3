// The intercom service on a booted core, linked to the co-processor model over the simulated
// USART1, with the log and the service's hub recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "coproc_model.h"
#include "host_kernel.h"
#include "intercom/intercom.h"
#include "intercom_i.h"
#include "sim_harness.h"
#include "tamo.h"

class IntercomFixture : public ::testing::Test {
  protected:
    struct HubEvent {
        uint32_t tick;
        IntercomEventType type;
        bool in_sync;
        std::string message;
    };

    coproc::Model model;
    bool wait_until_synced_ = true;
    std::string log;
    std::vector<HubEvent> hub;

    void SetUp() override { model.start(); }
    void TearDown() override { model.stop(); }

    // Starts the service as the boot path does, waits for its record, subscribes to its hub and
    // runs `body`. Afterwards the board is left as a fresh one would be.
    void run(const std::function<void(Intercom*)>& body, SimClock clock = SimClockVirtual) {
        sim::run_booted(
            [&] {
                tamo_log_add_handler(TamoLogHandler{capture_log, this});
                const CorvanInternalApplication row{intercom_srv, "IntercomSrv", "intercom", 2048,
                                                    0};
                corvan_start_services(&row, 1);
                auto* intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
                // The record comes before the first sync; the co-processor talks once settled.
                if (wait_until_synced_) {
                    EXPECT_TRUE(wait_for([&] { return model.in_sync(); }));
                    tamo_delay_ms(300);
                }
                TamoPubSubSubscription* subscription =
                    tamo_pubsub_subscribe(intercom_get_pubsub(intercom), capture_event, this);
                body(intercom);
                tamo_delay_ms(50);  // the service finishes what the body started
                tamo_pubsub_unsubscribe(intercom_get_pubsub(intercom), subscription);
                tamo_log_remove_handler(TamoLogHandler{capture_log, this});
                tamo_record_close(RECORD_INTERCOM);
                tamo_record_destroy(RECORD_INTERCOM);
                tamo_hal_gpio_remove_int_callback(&gpio_917_irq);
                tamo_hal_serial_control_release(intercom->serial);
                return 0;
            },
            clock);
    }

  public:
    // Waits (in simulated time) until `done` holds or `limit_ms` pass.
    static bool wait_for(const std::function<bool()>& done, uint32_t limit_ms = 2000) {
        for (uint32_t waited = 0; !done(); waited += 1) {
            if (waited >= limit_ms) return false;
            tamo_delay_tick(1);
        }
        return true;
    }

  protected:
    size_t count_in_log(const std::string& text) const {
        size_t count = 0;
        for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
            ++count;
        return count;
    }

  private:
    static void capture_log(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope test_memory;
        static_cast<IntercomFixture*>(context)->log.append(reinterpret_cast<const char*>(data),
                                                           size);
    }
    static void capture_event(const void* message, void* context) {
        hostkernel::HostCodeScope test_memory;
        const auto* event = static_cast<const IntercomEvent*>(message);
        HubEvent e{tamo_get_tick(), event->type, false, {}};
        if (event->type == IntercomEventTypeError) {
            e.message = event->message;
        } else {
            e.in_sync = event->is_in_sync;
        }
        static_cast<IntercomFixture*>(context)->hub.push_back(e);
    }
};

// Collects what arrives on a channel (on the intercom's receive thread).
struct ChannelInbox {
    std::vector<std::vector<uint8_t>> messages;

    static void receive(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope test_memory;
        static_cast<ChannelInbox*>(context)->messages.emplace_back(data, data + size);
    }
};
