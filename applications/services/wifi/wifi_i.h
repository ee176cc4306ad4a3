// The Wi-Fi service's object, the channel 1 records and the settings file.
#pragma once

#include "intercom/intercom.h"
#include "tamo.h"
#include "wifi/wifi.h"

inline constexpr size_t kWifiRequestSize = 168;
inline constexpr size_t kWifiResponseSize = 1016;

typedef struct {
    WifiRequestType type;
    uint8_t padding[3];
    union {
        WifiConnectRequest connect_request;  // Connect only; otherwise what it held before
    };
} WifiRequest;

typedef struct {
    WifiRequestType type;  // echo of the request
    WifiStatus status;
    uint8_t padding[2];
    union {
        struct {
            WifiScanResult data[kWifiScanResultsMax];
            uint8_t count;
        } scan_results;
        WifiInfo info;
        WifiHardwareAddress hw_address;
        uint8_t raw[kWifiResponseSize - 4];
    };
} WifiResponse;

static_assert(sizeof(WifiRequest) == kWifiRequestSize);
static_assert(sizeof(WifiResponse) == kWifiResponseSize);
static_assert(offsetof(WifiResponse, scan_results.count) == 1012);

typedef struct {
    WifiRequestType request_type;
    WifiStatus status;
    union {
        struct {
            const WifiCredentials* credentials;
            const WifiIpConfig* ip_config;
        } connect_message;
        struct {
            WifiScanResult* results;
            uint8_t* count;
            uint8_t max_count;
        } scan_message;
        struct {
            WifiInfo* info;
        } get_info_message;
        struct {
            WifiHardwareAddress* hw_address;
        } get_hw_address_message;
    };
    TamoApiLock lock;
} WifiMessage;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettings;

struct Wifi {
    TamoEventLoop* event_loop;
    TamoSemaphore* access_semaphore;  // one request at a time
    Intercom* intercom;
    WifiMessage* current_message;  // the request being served, or null
    bool netif_created;
    WifiRequest request;
    WifiResponse response;
    WifiSettings settings;
};

// Settings file of the service, in its own data folder.
inline constexpr const char* kWifiSettingsPath = "/data/settings.json";

// Reads and checks the settings file into `settings`. False when the file is missing, empty or
// not valid (then `settings` is unchanged). A file that held the passphrase in the clear (written
// before passphrases were sealed) is saved again, sealed. Blocking, any thread of the service.
bool wifi_settings_load(WifiSettings* settings, const char* path);
// Writes `settings` as the file (created or emptied). False when the file could not be opened.
bool wifi_settings_save(const WifiSettings* settings, const char* path);
// The text of the settings file for `settings` (cJSON_free it); the passphrase in it is sealed
// with the device key, bound to the SSID.
char* wifi_settings_print(const WifiSettings* settings);
// Parses the text of a settings file. A passphrase sealed on another device, for another SSID or
// changed makes the file invalid. `passphrase_in_clear` (optional) tells whether the file held
// the passphrase in the clear. Exposed for the checks on its contents.
bool wifi_settings_parse(const char* text, WifiSettings* settings,
                         bool* passphrase_in_clear = nullptr);
// Parses "a.b.c.d" (numbers up to 255; anything after the fourth number is ignored).
bool wifi_parse_ipv4(const char* text, WifiIpv4* address);
