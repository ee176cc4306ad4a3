// The Wi-Fi service thread: one co-processor request at a time on channel 1, the "WL" interface
// and the start-up connection from the settings file.
#include <algorithm>
#include <cstring>

#include "net/ip_port.h"
#include "wifi_i.h"

#define TAG "WifiSrv"

namespace {

// Event-loop flag bits: handle_events accepts only these two.
constexpr uint32_t kEventRequest = 1;
constexpr uint32_t kEventResponse = 2;
constexpr uint32_t kCallbackDelayMs = 250;
constexpr uint32_t kAddressPollMs = 1000;
// A dynamic address that has not come after this many polls is given up (the connect fails).
constexpr uint32_t kAddressPolls = 60;
constexpr uint16_t kWifiMtu = 1005;
// The interface's frames carry this much alignment padding in front on the board's IP stack.
constexpr size_t kFramePadding = 2;

// ---- the network interface ----------------------------------------------------------------

bool link_output(const uint8_t* frame, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Waits without limit until the intercom has taken the frame. Anything less than the whole
    // frame crashes.
    const size_t sent =
        intercom_tx(wifi->intercom, IntercomChannelWifiData, frame, size, TamoWaitForever);
    tamo_check(sent == size);
    return true;
}

// A frame from the air, on the intercom's receive thread.
void link_input(const uint8_t* data, size_t size, void*) {
    // An empty frame is dropped before it reaches the IP stack.
    if (size == 0) return;
    if (!ipport::interface_input(ipport::kInterfaceWifi, data, size))
        TAMO_LOG_E(TAG, "cannot receive frame, pbuf_alloc failed");
}

// Opening the USB network record first makes "WL" come after the USB interface. The interface is
// added before the receive callback is set, so no frame from the air arrives for an interface that
// does not exist yet.
void netif_create(Wifi* wifi, const WifiHardwareAddress& hw_address) {
    // The USB interface comes first.
    tamo_record_open("usb_network");
    ipport::InterfaceSetup setup{"WL", {}, kWifiMtu, link_output, wifi};
    std::memcpy(setup.hw_address, hw_address.mac, sizeof setup.hw_address);
    ipport::interface_add(ipport::kInterfaceWifi, setup);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifiData, link_input, wifi);
    wifi->netif_created = true;
}

// Brings "WL" up with `ip_config`. False when a dynamic address did not come.
bool netif_up(const WifiIpConfig& ip_config) {
    // A static configuration is set before the interface is brought up, and needs no wait.
    if (ip_config.mgmt == WifiIpManagementStatic) {
        ipport::Ipv4Config config;
        std::memcpy(config.address, ip_config.ip4.address.addr, 4);
        std::memcpy(config.netmask, ip_config.ip4.mask.addr, 4);
        std::memcpy(config.gateway, ip_config.ip4.gateway.addr, 4);
        ipport::interface_set_ipv4(ipport::kInterfaceWifi, config);
        ipport::interface_up(ipport::kInterfaceWifi);
        return true;
    }
    ipport::interface_up(ipport::kInterfaceWifi);
    tamo_check(ipport::interface_dhcp_start(ipport::kInterfaceWifi));
    // Checks before each wait. Polls 0 to 59 sleep 1 s each; at poll 60 with still no address, the
    // interface is taken down and the connect fails.
    for (uint32_t poll = 0; !ipport::interface_has_address(ipport::kInterfaceWifi); ++poll) {
        if (poll == kAddressPolls) {
            TAMO_LOG_E(TAG, "No IP configuration after %lu s",
                       static_cast<unsigned long>(kAddressPolls * kAddressPollMs / 1000));
            ipport::interface_down(ipport::kInterfaceWifi);
            return false;
        }
        TAMO_LOG_D(TAG, "Waiting for IP configuration...");
        tamo_delay_ms(kAddressPollMs);
    }
    return true;
}

void netif_down() {
    ipport::interface_down(ipport::kInterfaceWifi);
}

// ---- requests ---------------------------------------------------------------------------------

void send_request(Wifi* wifi) {
    // Runs on the service's event-loop thread and reads the message its caller left in
    // current_message.
    WifiMessage* message = wifi->current_message;
    tamo_check(message);
    wifi->request.type = message->request_type;
    if (message->request_type == WifiRequestTypeConnect) {
        wifi->request.connect_request.credentials = *message->connect_message.credentials;
        wifi->request.connect_request.ip = *message->connect_message.ip_config;
    }
    intercom_tx(wifi->intercom, IntercomChannelWifi,
                reinterpret_cast<const uint8_t*>(&wifi->request), sizeof wifi->request,
                TamoWaitForever);
}

bool settings_equal(const WifiSettings& a, const WifiCredentials& credentials,
                    const WifiIpConfig& ip_config) {
    // A byte compare, so padding bytes count as well.
    return std::memcmp(&a.credentials, &credentials, sizeof credentials) == 0 &&
           std::memcmp(&a.ip_config, &ip_config, sizeof ip_config) == 0;
}

// Acts on a successful answer. Returns the status the caller gets.
WifiStatus apply_response(Wifi* wifi, WifiMessage* message) {
    const WifiResponse& response = wifi->response;
    switch (message->request_type) {
        case WifiRequestTypeScan: {
            // Clamped twice, for example max_count 10 with 40 found gives min(10, min(40, 28)) =
            // 10. This keeps the copy within both the caller's array and the response's.
            const uint8_t count = std::min<uint8_t>(
                message->scan_message.max_count,
                std::min<uint8_t>(response.scan_results.count, kWifiScanResultsMax));
            std::memcpy(message->scan_message.results, response.scan_results.data,
                        count * sizeof(WifiScanResult));
            *message->scan_message.count = count;
            return WifiStatusOk;
        }
        case WifiRequestTypeConnect: {
            const WifiCredentials& credentials = *message->connect_message.credentials;
            const WifiIpConfig& ip_config = *message->connect_message.ip_config;
            // The interface comes up before anything is saved, so a connect whose dynamic address
            // never came keeps the old settings.
            if (!netif_up(ip_config)) return WifiStatusError;
            // The file is written only when credentials or IP configuration differ, so
            // reconnecting at start with the loaded settings writes nothing.
            if (!settings_equal(wifi->settings, credentials, ip_config)) {
                wifi->settings.credentials = credentials;
                wifi->settings.ip_config = ip_config;
                if (!wifi_settings_save(&wifi->settings, kWifiSettingsPath))
                    TAMO_LOG_E(TAG, "Failed to save settings");
            }
            return WifiStatusOk;
        }
        case WifiRequestTypeDisconnect:
            netif_down();
            // Back to the defaults, whose empty SSID means no connection at the next start.
            wifi->settings = WifiSettings{};
            if (!wifi_settings_save(&wifi->settings, kWifiSettingsPath))
                TAMO_LOG_E(TAG, "Failed to save settings");
            return WifiStatusOk;
        case WifiRequestTypeGetInfo: {
            WifiInfo* info = message->get_info_message.info;
            std::memcpy(info, &response.info, sizeof *info);
            info->ip_config.type = wifi->settings.ip_config.type;
            info->ip_config.mgmt = wifi->settings.ip_config.mgmt;
            // Before the interface exists the IPv4 fields are zeros instead of an interface query.
            const ipport::Ipv4Config ipv4 = wifi->netif_created
                                                ? ipport::interface_ipv4(ipport::kInterfaceWifi)
                                                : ipport::Ipv4Config{};
            std::memcpy(info->ip_config.ip4.address.addr, ipv4.address, 4);
            std::memcpy(info->ip_config.ip4.mask.addr, ipv4.netmask, 4);
            std::memcpy(info->ip_config.ip4.gateway.addr, ipv4.gateway, 4);
            return WifiStatusOk;
        }
        case WifiRequestTypeGetHwAddress:
            *message->get_hw_address_message.hw_address = response.hw_address;
            return WifiStatusOk;
    }
    tamo_crash("unknown Wi-Fi request");
}

void handle_response(Wifi* wifi) {
    WifiMessage* message = wifi->current_message;
    // An answer that arrives while no call waits is logged and dropped.
    if (!message) {
        TAMO_LOG_W(TAG, "BUG: Rogue response of type %d", wifi->response.type);
        return;
    }
    tamo_check(wifi->response.type == message->request_type);
    // A status other than OK skips apply_response, so the caller's buffers and the settings stay
    // as they were.
    WifiStatus status = wifi->response.status;
    if (status == WifiStatusOk) status = apply_response(wifi, message);
    message->status = status;
    // The status is stored before the caller is released. The semaphore is released last, so the
    // next call cannot set current_message before this one has cleared it.
    tamo_api_lock_release(message->lock);
    wifi->current_message = nullptr;
    tamo_semaphore_release(wifi->access_semaphore);
}

void handle_events(uint32_t events, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    tamo_check((events & ~(kEventRequest | kEventResponse)) == 0);
    // If both bits arrive together, the request is sent before the response is handled.
    if (events & kEventRequest) send_request(wifi);
    if (events & kEventResponse) handle_response(wifi);
}

// A response on channel 1, on the intercom's receive thread.
void receive_response(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Only a whole response record is accepted. It is copied here on the intercom thread, and its
    // handling is left to the event loop.
    if (size != kWifiResponseSize) {
        TAMO_LOG_W(TAG, "Response of %u bytes ignored", static_cast<unsigned>(size));
        return;
    }
    std::memcpy(&wifi->response, data, kWifiResponseSize);
    tamo_event_loop_set_custom_event(wifi->event_loop, kEventResponse);
}

WifiStatus call(Wifi* wifi, WifiMessage* message) {
    tamo_check(wifi);
    // The message lives on the caller's stack, which stays valid because the caller blocks until
    // handle_response releases the lock.
    message->lock = tamo_api_lock_alloc();
    // The binary semaphore lets one request be in flight. Other callers wait here, without limit.
    tamo_check(tamo_semaphore_acquire(wifi->access_semaphore, TamoWaitForever) == TamoStatusOk);
    wifi->current_message = message;
    tamo_event_loop_set_custom_event(wifi->event_loop, kEventRequest);
    tamo_api_lock_wait_and_free(message->lock);
    return message->status;
}

// ---- start ------------------------------------------------------------------------------------

void log_address() {
    const ipport::Ipv4Config ipv4 = ipport::interface_ipv4(ipport::kInterfaceWifi);
    TAMO_LOG_I(TAG, "IP: %hhu.%hhu.%hhu.%hhu", ipv4.address[0], ipv4.address[1], ipv4.address[2],
               ipv4.address[3]);
}

// Runs on its own thread because each call below goes through the "WifiSrv" event loop, which must
// keep running to send and answer it. The record is created only at the end, after the start-up
// connection has been tried.
int32_t startup_thread(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiHardwareAddress hw_address{};
    if (wifi_get_hw_address(wifi, &hw_address) != WifiStatusOk) {
        TAMO_LOG_E(TAG, "Failed to get hardware address");
        // Without a hardware address no interface is made, but the record is still created.
        tamo_record_create(RECORD_WIFI, wifi);
        return 0;
    }
    netif_create(wifi, hw_address);

    WifiSettings settings{};
    if (!wifi_settings_load(&settings, kWifiSettingsPath)) {
        TAMO_LOG_W(TAG, "Failed to load settings, using defaults");
        // A failed load starts from defaults and writes them, so the next start finds a file.
        settings = WifiSettings{};
        if (!wifi_settings_save(&settings, kWifiSettingsPath))
            TAMO_LOG_E(TAG, "Failed to save settings");
    }
    wifi->settings = settings;

    // An empty SSID, the default, means there is nothing to reconnect to.
    if (settings.credentials.ssid[0] != '\0') {
        TAMO_LOG_I(TAG, "Connecting to \"%s\"", settings.credentials.ssid);
        if (wifi_connect(wifi, &settings.credentials, &settings.ip_config) != WifiStatusOk) {
            TAMO_LOG_E(TAG, "Failed to connect");
        } else {
            TAMO_LOG_I(TAG, "Connected to \"%s\"", settings.credentials.ssid);
            WifiInfo info{};
            if (wifi_get_info(wifi, &info) == WifiStatusOk) {
                log_address();
            } else {
                TAMO_LOG_E(TAG, "Failed to get info");
            }
        }
    } else {
        TAMO_LOG_I(TAG, "No SSID specified");
    }
    std::memset(&settings, 0, sizeof settings);  // the passphrase does not linger on the stack
    tamo_record_create(RECORD_WIFI, wifi);
    return 0;
}

void free_when_stopped(TamoThread* thread, TamoThreadState state, void*) {
    // The start-up thread is freed once it has stopped.
    if (state == TamoThreadStateStopped) tamo_thread_free(thread);
}

}  // namespace

int32_t wifi_srv(void*) {
    // Zeroed, so current_message starts null and netif_created false.
    auto* wifi = static_cast<Wifi*>(memmgr_calloc(1, sizeof(Wifi)));
    wifi->event_loop = tamo_event_loop_alloc();
    wifi->access_semaphore = tamo_semaphore_alloc(1, 1);
    wifi->intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
    tamo_record_open("network");
    // The event handler is set before the response callback and the start-up thread, so the first
    // request and answer find it in place.
    tamo_event_loop_set_custom_event_callback(wifi->event_loop, handle_events, wifi);

    tamo_delay_ms(kCallbackDelayMs);
    intercom_set_rx_callback(wifi->intercom, IntercomChannelWifi, receive_response, wifi);

    TamoThread* startup = tamo_thread_alloc_ex("WifiStartup", 2048, startup_thread, wifi);
    tamo_thread_set_state_callback(startup, free_when_stopped);
    tamo_thread_start(startup);

    // The loop serves requests and responses for the rest of the run.
    for (;;)
        tamo_event_loop_run(wifi->event_loop);
}

WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    // At least one result is required.
    tamo_check(results && count && max_count >= 1);
    WifiMessage message{};
    message.request_type = WifiRequestTypeScan;
    message.scan_message.results = results;
    message.scan_message.count = count;
    message.scan_message.max_count = max_count;
    return call(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config) {
    tamo_check(credentials && ip_config);
    // Static IPv6 addressing is not supported: nothing would apply or keep it.
    if (ip_config->type == WifiIpTypeV6 && ip_config->mgmt == WifiIpManagementStatic)
        return WifiStatusNotValidForThisCommand;
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.connect_message.credentials = credentials;
    message.connect_message.ip_config = ip_config;
    return call(wifi, &message);
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    return call(wifi, &message);
}

WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    tamo_check(info);
    WifiMessage message{};
    message.request_type = WifiRequestTypeGetInfo;
    message.get_info_message.info = info;
    return call(wifi, &message);
}

WifiStatus wifi_get_hw_address(Wifi* wifi, WifiHardwareAddress* hw_address) {
    tamo_check(hw_address);
    WifiMessage message{};
    message.request_type = WifiRequestTypeGetHwAddress;
    message.get_hw_address_message.hw_address = hw_address;
    return call(wifi, &message);
}
