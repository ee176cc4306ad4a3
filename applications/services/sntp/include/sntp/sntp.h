// Time synchronisation: the service "SntpSrv" sets the real-time clock to local time from an SNTP
// server over Wi-Fi: first `boot_delay` seconds after its start, then every
// `background_sync_interval` seconds after a success and every `retry_sync_interval` seconds
// after a failure. It owns the time settings in its "/data/settings.json" and publishes itself
// as the record "sntp".
//
// Thread context: the calls below are for any thread except the service's own (never an
// interrupt); each posts a request to the service and blocks without limit until it is done.
#pragma once

#include <cstdint>

#define RECORD_SNTP "sntp"

typedef struct Sntp Sntp;

typedef struct {
    int32_t timezone_offset;           // minutes east of UTC, -720..840
    int32_t background_sync_interval;  // seconds, 7200..172800
    int32_t retry_sync_interval;       // seconds, 300..3600
    int32_t boot_delay;                // seconds, 60..600
    char server_address[64];           // "udp://host:port", 1..63 characters
    bool is_enabled;
} SntpSettings;

// The service thread's entry (row "SntpSrv" of the services table). Never returns.
int32_t sntp_srv(void* context);

// Copies the current settings.
void sntp_get_settings(Sntp* sntp, SntpSettings* settings);

// Saves `settings` to the file (a value outside its range is not written: the stored one stays),
// reloads the file and applies it: enabled, a sync starts at once and the next follows after the
// retry interval; disabled, no sync runs until enabled again. True when both the save and the
// reload succeeded.
bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings);
