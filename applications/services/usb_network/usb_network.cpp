// The USB network service: settings, the interface "EX" and its DHCP server.
#include "usb_network/usb_network.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "hal/tamo_hal_version.h"
#include "net/ip_port.h"
#include "net/net.h"
#include "network/dhcp_server.h"
#include "network/iperf_server.h"
#include "network/mdns_responder.h"
#include "network_service/network.h"
#include "storage/storage.h"
#include "tamo.h"
#include "usb_network/usb_descriptors.h"

#define TAG "UsbNet"
#define TAG_CONFIG "UsbNetCfg"

// State shared by the service's threads, allocated zeroed in usb_srv: the DHCP server config
// (whose entries pointer is aimed at the entries array here), the mDNS answer data and the iperf
// callbacks.
struct UsbNetwork {
    dhcp_config dhcp;
    dhcp_entry entries[kDhcpPoolSize];
    MdnsConfig mdns;
    IperfServerConfig iperf;
};

namespace {

constexpr const char* kSettingsPath = "/ext/data/settings/usb_network_settings.json";
constexpr size_t kHostnameSize = 64;
constexpr uint16_t kMtu = 1514;
constexpr uint32_t kBindRetryMs = 1000;
constexpr uint32_t kReceiveSliceMs = 1000;
constexpr uint16_t kHttpPort = 80;
constexpr size_t kMdnsMessageSize = 1500;
constexpr size_t kIperfReceiveSize = 8192;

struct Settings {
    UsbNetworkAddress address{{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    char hostname[kHostnameSize] = "tuvobox";
};
Settings g_settings;

// Leaves *ip untouched on failure, so the caller's earlier value (the default) stays in place.
bool parse_ip(const char* text, UsbNetworkIp* ip) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *ip = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
           static_cast<uint8_t>(d)};
    return true;
}

// Each key is optional and checked on its own; a bad "ip" does not stop "hostname" or "netmask"
// from applying.
void apply_settings(const char* text) {
    cJSON* root = cJSON_Parse(text);
    if (!cJSON_IsObject(root)) {
        TAMO_LOG_W(TAG_CONFIG, "Failed to parse settings file");
        cJSON_Delete(root);
        return;
    }
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    // The hostname must be non-empty and at most 63 characters, so it fits kHostnameSize with its
    // terminator; otherwise the default stays.
    if (cJSON_IsString(hostname) && hostname->valuestring[0] != '\0' &&
        std::strlen(hostname->valuestring) < kHostnameSize)
        std::strcpy(g_settings.hostname, hostname->valuestring);
    const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
    if (cJSON_IsString(ip)) parse_ip(ip->valuestring, &g_settings.address.ip);
    const cJSON* netmask = cJSON_GetObjectItemCaseSensitive(root, "netmask");
    if (cJSON_IsString(netmask)) parse_ip(netmask->valuestring, &g_settings.address.netmask);
    cJSON_Delete(root);
}

void load_settings() {
    // Reset first so that a reload with a missing or broken file goes back to the defaults rather
    // than keeping values from an earlier load.
    g_settings = Settings{};
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, kSettingsPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TAMO_LOG_W(TAG_CONFIG, "Failed to read settings file");
    } else {
        const auto size = static_cast<size_t>(storage_file_size(file));
        if (size == 0) {
            TAMO_LOG_W(TAG_CONFIG, "Settings file size is 0");
        } else {
            // One extra zeroed byte terminates the text for cJSON_Parse, which expects a C string.
            auto* text = static_cast<char*>(memmgr_calloc(1, size + 1));
            // A short read discards the whole file rather than parsing a truncated JSON text.
            if (storage_file_read(file, text, size) == size) {
                apply_settings(text);
            } else {
                TAMO_LOG_W(TAG_CONFIG, "Failed to read settings file");
            }
            memmgr_free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    tamo_record_close(RECORD_STORAGE);
    const UsbNetworkAddress& a = g_settings.address;
    TAMO_LOG_D(TAG_CONFIG, "Hostname: %s", g_settings.hostname);
    TAMO_LOG_D(TAG_CONFIG, "IP: %d.%d.%d.%d", a.ip.a, a.ip.b, a.ip.c, a.ip.d);
    TAMO_LOG_D(TAG_CONFIG, "Netmask: %d.%d.%d.%d", a.netmask.a, a.netmask.b, a.netmask.c,
               a.netmask.d);
}

// Frames towards the computer: the host has no USB device controller, so none can be sent.
bool link_output(const uint8_t*, size_t, void*) {
    return false;
}

void copy_ip(const UsbNetworkIp& ip, uint8_t out[4]) {
    out[0] = ip.a, out[1] = ip.b, out[2] = ip.c, out[3] = ip.d;
}

// Must run after load_settings, since the interface, DHCP and mDNS settings are all copied from
// g_settings. The DHCP server gets the same address and mask as the interface, and its pool is
// built from that address.
void interface_setup(UsbNetwork* network) {
    // hw_address starts empty and is filled on the next line; network becomes the context passed
    // to link_output.
    ipport::InterfaceSetup setup{"EX", {}, kMtu, link_output, network};
    usb_network_device_mac(tamo_hal_version_get_ble_mac(), setup.hw_address);
    ipport::interface_add(ipport::kInterfaceUsb, setup);
    ipport::Ipv4Config config;
    copy_ip(g_settings.address.ip, config.address);
    copy_ip(g_settings.address.netmask, config.netmask);
    copy_ip(g_settings.address.gateway, config.gateway);
    ipport::interface_set_ipv4(ipport::kInterfaceUsb, config);
    ipport::interface_up(ipport::kInterfaceUsb);

    dhcp_config& dhcp = network->dhcp;
    std::memcpy(dhcp.netif_addr, config.address, 4);
    std::memcpy(dhcp.netif_mask, config.netmask, 4);
    dhcp.port = kDhcpServerPort;
    dhcp.domain = "usb";
    dhcp.num_entry = kDhcpPoolSize;
    // The lease table lives inside the same UsbNetwork, so dhcp.entries stays valid as long as
    // network does.
    dhcp.entries = network->entries;
    dhcp_server_build_pool(config.address, network->entries, kDhcpPoolSize);

    // Points at the global buffer rather than copying it, so the name mDNS answers with is
    // whatever g_settings holds.
    network->mdns.hostname = g_settings.hostname;
    std::memcpy(network->mdns.address, config.address, 4);
    network->mdns.http_port = kHttpPort;
}

// Never gives up: it retries once per second until the port opens, blocking the calling thread
// until then.
ipport::UdpSocket bind_retrying(uint16_t port, const char* server) {
    for (;;) {
        const ipport::UdpSocket socket = ipport::udp_open(ipport::kInterfaceUsb, port);
        if (socket != ipport::kNoUdpSocket) return socket;
        TAMO_LOG_E(TAG, "%s cannot bind port %u, retrying", server, port);
        tamo_delay_ms(kBindRetryMs);
    }
}

// The mDNS responder's thread: queries to the interface's address, and to the mDNS group where
// the link carries multicast.
int32_t serve_mdns(void* context) {
    auto* network = static_cast<UsbNetwork*>(context);
    const ipport::UdpSocket socket = bind_retrying(kMdnsPort, "mDNS");
    if (!ipport::udp_join_multicast(socket, kMdnsGroup))
        TAMO_LOG_W(TAG, "mDNS: no multicast on this link, answering queries to its address only");
    // These buffers live for the whole thread, because the loop below never exits.
    auto* query = static_cast<uint8_t*>(memmgr_calloc(1, kMdnsMessageSize));
    auto* reply = static_cast<uint8_t*>(memmgr_calloc(1, kMdnsMessageSize));
    const ipport::UdpPeer group{{kMdnsGroup[0], kMdnsGroup[1], kMdnsGroup[2], kMdnsGroup[3]},
                                kMdnsPort};
    for (;;) {
        ipport::UdpPeer from;
        bool to_group = false;
        const long length =
            ipport::udp_receive(socket, query, kMdnsMessageSize, &from, kReceiveSliceMs, &to_group);
        // A zero or negative length (a timeout after kReceiveSliceMs, or an error) just starts the
        // next receive.
        if (length <= 0) continue;
        const auto size = static_cast<size_t>(length);
        const size_t answer =
            mdns_responder_handle(network->mdns, query, size, reply, kMdnsMessageSize);
        if (answer == 0) continue;
        // Depending on the query, the port it came from and whether it arrived on the group, the
        // reply goes either to the sender or to the mDNS group address.
        const bool to_sender = mdns_responder_answers_sender(query, size, to_group, from.port);
        ipport::udp_send(socket, to_sender ? from : group, reply, answer);
    }
}

void report_iperf(const IperfReport& report, void*) {
    char peer[48];
    net_addr_format(report.peer, peer, sizeof peer);
    if (!report.has_header) {
        TAMO_LOG_I(TAG, "iperf: %s closed before its test header", peer);
        return;
    }
    if (report.header.flags & kIperfFlagReverseTest)
        TAMO_LOG_W(TAG, "iperf: %s asked for the other direction too, measured its stream only",
                   peer);
    TAMO_LOG_I(TAG, "iperf: %llu bytes from %s in %llu ms, %llu kbit/s",
               static_cast<unsigned long long>(report.bytes), peer,
               static_cast<unsigned long long>(report.duration_ms),
               static_cast<unsigned long long>(iperf_report_kbits_per_second(report)));
}

// The iperf server's thread: a manager of its own, listening on every interface as long as the
// device runs.
int32_t serve_iperf(void* context) {
    auto* network = static_cast<UsbNetwork*>(context);
    void* stack = tamo_record_open(RECORD_NETWORK);
    network_init_current_thread(stack);
    NetMgrConfig config;
    config.max_recv_size = kIperfReceiveSize;
    config.read_chunk = kIperfReceiveSize;
    NetMgr* mgr = net_mgr_alloc(config);
    tamo_check(mgr);
    // Set before listening, because the server is handed a pointer to network->iperf and reports
    // each finished test through it.
    network->iperf = {report_iperf, nullptr};
    char url[32];
    std::snprintf(url, sizeof url, "tcp://0.0.0.0:%u", unsigned{kIperfPort});
    while (iperf_server_listen(mgr, url, &network->iperf) == nullptr) {
        TAMO_LOG_E(TAG, "iperf server cannot bind port %u, retrying", unsigned{kIperfPort});
        tamo_delay_ms(kBindRetryMs);
    }
    for (;;)
        net_mgr_poll(mgr, kReceiveSliceMs);
}

// The static buffers are used by this single thread only, which usb_srv turns into the DHCP
// server.
[[noreturn]] void serve_dhcp(UsbNetwork* network, ipport::UdpSocket socket) {
    static uint8_t request[kDhcpMessageSize];
    static uint8_t reply[kDhcpMessageSize];
    const ipport::UdpPeer broadcast{{255, 255, 255, 255}, kDhcpClientPort};
    for (;;) {
        const long length =
            ipport::udp_receive(socket, request, sizeof request, nullptr, kReceiveSliceMs);
        if (length <= 0) continue;
        const size_t answer =
            dhcp_server_handle(&network->dhcp, request, static_cast<size_t>(length), reply);
        // Replies are broadcast to the client port, since the client may have no address yet; the
        // sender's address is never recorded.
        if (answer > 0) ipport::udp_send(socket, broadcast, reply, answer);
    }
}

}  // namespace

// The order matters. Settings come first because interface_setup reads them. The DHCP socket is
// bound before the threads start, and the record is published last, so users of it see a fully
// configured DHCP pool.
int32_t usb_srv(void*) {
    load_settings();
    tamo_record_open(RECORD_NETWORK);
    auto* network = static_cast<UsbNetwork*>(memmgr_calloc(1, sizeof(UsbNetwork)));
    interface_setup(network);
    const ipport::UdpSocket dhcp_socket = bind_retrying(kDhcpServerPort, "DHCP server");
    TamoThread* mdns = tamo_thread_alloc_ex("UsbMdns", 4096, serve_mdns, network);
    tamo_thread_start(mdns);
    TamoThread* iperf = tamo_thread_alloc_ex("UsbIperf", 4096, serve_iperf, network);
    tamo_thread_start(iperf);
    tamo_record_create(RECORD_USB_NETWORK, network);
    // Never returns: the service thread itself answers DHCP from here on.
    serve_dhcp(network, dhcp_socket);
}

bool usb_network_is_dhcp_addr(UsbNetwork* network, const uint8_t address[4]) {
    tamo_check(network && address);
    return dhcp_server_is_pool_addr(&network->dhcp, address);
}

UsbNetworkAddress usb_network_settings_get_address() {
    return g_settings.address;
}

void usb_network_settings_get_mac_address(uint8_t mac[6]) {
    // The raw BLE MAC, which can differ from the address usb_network_device_mac derives from it
    // for the interface.
    std::memcpy(mac, tamo_hal_version_get_ble_mac(), 6);
}

const char* usb_network_settings_get_hostname() {
    // Points into the global settings, so its text changes if load_settings runs again.
    return g_settings.hostname;
}
