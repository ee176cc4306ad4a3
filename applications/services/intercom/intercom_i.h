// The intercom service object and its internal steps (the service's own files and tests).
#pragma once

#include <atomic>

#include "intercom/intercom.h"
#include "intercom/intercom_frame.h"
#include "tamo.h"

#define INTERCOM_TAG "IntercomSrv"

inline constexpr uint32_t kIntercomBaudRate = 11250000;
inline constexpr uint32_t kIntercomTxTimeoutMs = 1000;
inline constexpr uint32_t kIntercomInitialSyncRetryMs = 500;
inline constexpr uint32_t kIntercomErrorRepeatMs = 5000;
inline constexpr uint32_t kIntercomSyncSettleMs = 100;
inline constexpr uint32_t kIntercomSyncSequenceMs = 1000;

typedef enum : uint32_t {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

typedef enum : uint32_t {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
} IntercomThreadFlag;

typedef struct {
    uint8_t leader;      // the byte exchanged
    uint32_t interval;   // ms between polls
    bool repeat_leader;  // send the leader on every poll, or only once
} IntercomSyncSequence;

typedef IntercomFrameRoute IntercomChannelData;

struct Intercom {
    TamoThread* rx_thread;
    TamoSemaphore* sync_semaphore;
    TamoEventLoop* event_loop;
    TamoSemaphore* tx_semaphore;
    TamoEventLoopTimer* tx_timer;
    TamoHalSerialHandle* serial;
    TamoPubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    std::atomic<bool> is_in_sync;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;

    // The sync procedure holds the transmit permit: from birth until the first sync, and while it
    // runs. A request that finds a frame in flight waits for that frame's end (sync_pending).
    bool sync_holds_permit;
    bool sync_pending;
};

// Handles a link error as configured: logged only while error handling is disabled (returns),
// otherwise announced on the hub every 5000 ms for good (never returns).
void intercom_error_handler(Intercom* intercom, IntercomError error);
