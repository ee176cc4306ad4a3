// The intercom: the one link to the network co-processor. Up to 16 logical channels share one
// serial port; every transfer is a fixed 1024-byte frame naming its channel and carrying up to
// 1019 payload bytes with a 16-bit checksum (intercom_frame.h).
//
// The service ("IntercomSrv") brings the link into step with the co-processor (the sync
// handshake), delivers received frames to the callback of their channel on its receive thread
// ("IntercomRxSrv"), sends frames from any thread one at a time, and reports link errors on its
// hub. Its object is the record "intercom".
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_gpio.h"
#include "hal/tamo_hal_serial.h"
#include "pubsub/tamo_pubsub.h"

#define RECORD_INTERCOM "intercom"

typedef enum : uint8_t {
    IntercomChannelInput = 0,         // key, switch and encoder reports (received)
    IntercomChannelWifi = 1,          // Wi-Fi requests and responses
    IntercomChannelWifiData = 2,      // Ethernet frames of the Wi-Fi interface
    IntercomChannelStatusLights = 3,  // status-light commands (sent)
    IntercomChannelCli = 4,           // the co-processor's command line
    IntercomChannelBle = 5,           // BLE control and GATT data
    IntercomChannelCryptoBackup = 6,  // backup of the co-processor's user data
    IntercomChannelMatter = 7,        // Matter switch and commissioning
    IntercomChannelDebug = 15,        // reserved
    IntercomChannelMax = 16,          // count of channel slots
} IntercomChannel;

typedef enum : uint8_t {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

// Published on the intercom's hub.
typedef struct {
    IntercomEventType type;
    union {
        const char* message;  // Error: what failed (a constant text)
        bool is_in_sync;      // SyncStateChanged
    };
} IntercomEvent;

typedef enum : uint8_t {
    IntercomErrorSync = 0,      // a re-sync the co-processor asked for failed
    IntercomErrorFraming = 1,   // a corrupted frame arrived
    IntercomErrorTransmit = 2,  // a frame did not leave within 1000 ms
} IntercomError;

typedef struct Intercom Intercom;

// Receiver of a channel: the payload (valid only during the call), its size and the channel's
// context. Runs on "IntercomRxSrv", one frame at a time; the next frame is not received until it
// returns, so it must not block for long.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

// Service entry (services table): brings the link up, then serves it. Never returns.
int32_t intercom_srv(void* context);

// Sends `data_size` bytes on `channel`, cut into frames of at most 1019 bytes, each waiting for
// the transmit permit. `timeout` (ticks, TamoWaitForever for no limit) bounds the whole call.
// Returns the number of bytes handed to the link once the last frame is queued (not when it has
// left the wire); less than `data_size` means the timeout ran out. Before the first sync senders
// wait for the link. A null `data`, a size of 0 or a channel above 15 crashes. Any thread.
size_t intercom_tx(Intercom* intercom, IntercomChannel channel, const uint8_t* data,
                   size_t data_size, uint32_t timeout);

// Installs (or with null removes) the receiver of `channel`; a channel above 15 crashes. Any
// thread.
void intercom_set_rx_callback(Intercom* intercom, IntercomChannel channel,
                              IntercomRxCallback callback, void* context);

// The hub of IntercomEvents. Any thread.
TamoPubSub* intercom_get_pubsub(Intercom* intercom);

// While disabled, link errors are only logged and the link carries on (the co-processor runs its
// boot loader). Any thread.
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);

// Pulses the request line low for 10 microseconds (open drain, no pull), then leaves it an input.
void intercom_sync_request(const GpioPin* pin);

// Runs the sync handshake on the port: {0x55, every 5 ms, repeated} then {0xAA, 1 ms, once}, each
// within 1000 ms. True when both answers came. Blocks the calling thread.
bool intercom_sync_serial(TamoHalSerialHandle* serial);
