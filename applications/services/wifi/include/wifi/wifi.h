// The Wi-Fi service ("WifiSrv", record "wifi"): the co-processor's Wi-Fi requests on intercom
// channel 1 as a blocking API, the device's Wi-Fi network interface "WL" (Ethernet frames on
// channel 2) with its static or dynamic IPv4 configuration, and the settings file with the last
// credentials that worked, from which the service reconnects at start.
//
// Every call blocks the calling thread until the co-processor has answered; one request is served
// at a time (the others wait without limit). Any thread except "WifiSrv" itself. Each returns the
// status of the co-processor's answer; on a status other than WifiStatusOk only the status is
// returned and nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_WIFI "wifi"

typedef enum : uint8_t {
    WifiRequestTypeScan = 0,
    WifiRequestTypeConnect = 1,
    WifiRequestTypeDisconnect = 2,
    WifiRequestTypeGetInfo = 3,
    WifiRequestTypeGetHwAddress = 4,
} WifiRequestType;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

typedef enum : uint8_t {
    WifiStateDown = 0,
    WifiStateUp = 1,
} WifiState;

// Records shared with the co-processor: little-endian, natural alignment (the padding is part of
// the format).
typedef struct {
    uint8_t mac[6];
} WifiHardwareAddress;

typedef struct {
    uint8_t addr[4];  // addr[0] is the first number of the dotted form
} WifiIpv4;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    uint8_t local[16];
    uint8_t global[16];
    uint8_t gateway[16];
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    uint8_t padding[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

inline constexpr size_t kWifiSsidSize = 34;
inline constexpr size_t kWifiPassphraseSize = 64;

typedef struct {
    char ssid[kWifiSsidSize];              // NUL-padded text
    char passphrase[kWifiPassphraseSize];  // NUL-padded unless all 64 bytes are used
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct {
    WifiCredentials credentials;
    uint8_t padding;
    WifiIpConfig ip;
} WifiConnectRequest;

typedef struct {
    char ssid[kWifiSsidSize];
    WifiSecurityMode security_mode;
    uint8_t rssi;  // the signal in dBm as a two's-complement byte
} WifiScanResult;

typedef struct {
    char ssid[kWifiSsidSize];
    WifiHardwareAddress bssid;
    int32_t rssi;
    uint16_t channel;
    WifiSecurityMode security_mode;
    uint8_t padding;
    WifiIpConfig ip_config;
    WifiState state;
    uint8_t padding2[3];
} WifiInfo;

static_assert(sizeof(WifiIpv4Settings) == 12 && sizeof(WifiIpv6Settings) == 48);
static_assert(sizeof(WifiIpConfig) == 64 && sizeof(WifiCredentials) == 99);
static_assert(sizeof(WifiConnectRequest) == 164 && sizeof(WifiScanResult) == 36);
static_assert(sizeof(WifiInfo) == 116);

inline constexpr size_t kWifiScanResultsMax = 28;

typedef struct Wifi Wifi;

// Service entry (services table). Never returns.
int32_t wifi_srv(void* context);

// Fills up to `max_count` (1 or more) results and stores the number filled in `count`: the
// smaller of `max_count` and what the co-processor found.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
// Connects. On WifiStatusOk the credentials and IP configuration are kept (the settings file is
// saved when they changed) and the interface is up with that configuration before the call
// returns; with dynamic addressing only once an address was obtained (WifiStatusError, with the
// interface down again, when none came within a minute).
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config);
// Disconnects. On WifiStatusOk the interface goes down and the settings return to the defaults
// (saved), so the device does not reconnect at the next start.
WifiStatus wifi_disconnect(Wifi* wifi);
// The co-processor's connection info, with the IP configuration as this side runs it: type and
// management from the settings, IPv4 address, mask and gateway from the interface.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
WifiStatus wifi_get_hw_address(Wifi* wifi, WifiHardwareAddress* hw_address);
