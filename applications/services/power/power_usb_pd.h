// The USB Power Delivery sink on UCPD1: CC detection and the Type-C current, the source's
// capabilities, fixed and programmable requests, keep-alive of programmable contracts, answers to
// Get_Sink_Cap, hard resets and the fall-back to the Type-C current after the third.
//
// Its queue is served on the power service's loop (power_usb_pd_msg_handler); the UCPD interrupt
// and two kernel timers only post to it. Every contract change goes to power_on_usb_pd_update.
//
// Thread context: alloc, start and request_power on threads (start waits for room in the queue);
// get_capabilities on any thread (under the capability mutex); the handler on the power service
// thread only.
#pragma once

#include <cstdint>

#include "power/power.h"
#include "tamo.h"
#include "usb_pd_message.h"

typedef struct {
    uint32_t passive_mode_current;  // mA
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id_current;  // accepted object position, 0 none
    PdCapability cap[kPdMaxObjects];
} PowerUsbPdCapability;

typedef struct PowerUsbPd PowerUsbPd;

// The sink, not started, reporting to `power`; `queue` receives the sink's queue, which the power
// service subscribes with power_usb_pd_msg_handler (context: the sink).
PowerUsbPd* power_usb_pd_alloc(Power* power, TamoMessageQueue** queue);
void power_usb_pd_msg_handler(void* object, void* context);
// Sets up the port and starts talking to the source; a second start crashes.
void power_usb_pd_start(PowerUsbPd* pd);
// Asks for `mv` at `ma` (0: the object's maximum); the request follows on the service loop.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t mv, uint32_t ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
