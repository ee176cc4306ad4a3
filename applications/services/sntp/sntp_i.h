// Internals of the time service, shared by its files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_loop/tamo_event_loop.h"
#include "kernel/tamo_api_lock.h"
#include "sntp/sntp.h"
#include "wifi/wifi.h"

// ---- settings (sntp_settings.cpp)

typedef enum : uint8_t {
    SntpSettingTypeInt = 0,
    SntpSettingTypeString = 1,
    SntpSettingTypeBool = 2,
} SntpSettingType;

typedef enum : uint8_t {
    SntpSettingIdxTimezone = 0,
    SntpSettingIdxBackgroundSyncInterval = 1,
    SntpSettingIdxRetrySyncInterval = 2,
    SntpSettingIdxBootDelay = 3,
    SntpSettingIdxServerAddress = 4,
    SntpSettingIdxIsEnabled = 5,
    SntpSettingIdxCount = 6,
} SntpSettingIdx;

typedef union {
    int32_t int_value;
    const char* string_value;
    bool bool_value;
} SntpSettingValue;

typedef struct {
    const char* name;  // the JSON key
    SntpSettingValue default_value;
    bool (*is_value_valid)(const void* value);  // null: any value
    SntpSettingType type;
} SntpSetting;

extern const SntpSetting kSntpSettings[SntpSettingIdxCount];

inline constexpr const char* kSntpSettingsPath = "/data/settings.json";

// The defaults of every setting.
SntpSettings sntp_settings_default();
// Loads the settings file of the calling thread's "/data" into `settings`: a missing or mistyped
// key gets its default written into the file, a value out of range is replaced by its default in
// memory only. False when the file cannot be opened, read or written (`settings` may then hold
// part of what was read).
bool sntp_settings_load(SntpSettings* settings, const char* path);
// Saves the values that are in range (the others keep what the file holds). False when the file
// cannot be opened, read or written.
bool sntp_settings_save(const SntpSettings* settings, const char* path);

// ---- the service (sntp.cpp)

typedef enum : uint8_t {
    SntpStateBoot = 0,
    SntpStateInSync = 1,
    SntpStateRetry = 2,
} SntpState;

typedef enum : uint8_t {
    SntpMessageTypeGetSettings = 0,
    SntpMessageTypeSetSettings = 1,
} SntpMessageType;

typedef struct {
    SntpMessageType type;
    TamoApiLock lock;
    bool* result;
    SntpSettings* settings;  // to fill (get) or to apply (set)
} SntpMessage;

struct Sntp {
    TamoEventLoop* event_loop;
    TamoEventLoopTimer* timer;
    TamoMessageQueue* message_queue;
    SntpSettings settings;
    SntpState state;
    bool is_time_update_ongoing;
    Wifi* wifi;  // opened at the first tick
    // The answer of the last Wi-Fi query, here rather than on the service's small stack.
    WifiInfo wifi_info;
};

// Custom events of the service's loop: how a sync run ended.
inline constexpr uint32_t kSntpEventUpdateOk = 1u << 0;
inline constexpr uint32_t kSntpEventUpdateFailed = 1u << 1;

// ---- one sync run (sntp_time_update.cpp)

typedef enum : uint8_t {
    SntpTimeUpdateStatusNone = 0,
    SntpTimeUpdateStatusOk = 1,
    SntpTimeUpdateStatusError = 2,
    SntpTimeUpdateStatusTimeout = 3,
} SntpTimeUpdateStatus;

typedef struct {
    int32_t timezone_offset;
    SntpTimeUpdateStatus update_status;
    bool is_update_in_progress;
} SntpTimeUpdateContext;

inline constexpr uint32_t kSntpUpdateTimeoutMs = 30000;
inline constexpr uint32_t kSntpUpdatePollMs = 1000;
inline constexpr uint32_t kSntpTimeUpdateStack = 2048;

// The body of the thread "SntpTimeUpdate" (context: the service). Reports its end to the
// service's loop as a custom event.
int32_t sntp_time_update_thread(void* context);
// Sets the clock to the local time of `unix_ms` (milliseconds since 1970 UTC) with
// `timezone_offset` minutes, and logs the change. False (nothing set) for a time the clock
// cannot hold.
bool sntp_adjust_clock(uint64_t unix_ms, int32_t timezone_offset);
