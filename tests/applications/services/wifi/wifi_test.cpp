// The Wi-Fi service against the co-processor model: requests on channel 1, the "WL" interface,
// the settings file and the start-up connection, in virtual time.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "coproc_model.h"
#include "host_board.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "intercom_i.h"
#include "net/ip_port.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"
#include "wifi_i.h"

namespace {

constexpr const char* kSettingsFile = "/ext/apps_data/wifi/settings.json";

const std::vector<coproc::WifiNetwork> kNetworks = {
    {"Office", WifiSecurityModeWpa2, -40, "correct horse"},
    {"Cafe", WifiSecurityModeOpen, -70, ""},
};

// Value-initialised, so every byte the copies leave alone is zero; the SSID copy stops one byte
// short of the buffer, so its last byte stays a terminator.
WifiCredentials credentials(const char* ssid, const char* password,
                            WifiSecurityMode mode = WifiSecurityModeWpa2) {
    WifiCredentials c{};
    std::strncpy(c.ssid, ssid, sizeof c.ssid - 1);
    std::strncpy(c.passphrase, password, sizeof c.passphrase);
    c.security_mode = mode;
    return c;
}

// Only the management mode is set, and every other field stays zero; the tests pass the result to
// connect calls and read it back from the settings file.
WifiIpConfig dhcp() {
    WifiIpConfig ip{};
    ip.mgmt = WifiIpManagementDynamic;
    return ip;
}

WifiIpConfig static_ip(WifiIpv4 address, WifiIpv4 mask, WifiIpv4 gateway) {
    WifiIpConfig ip{};
    ip.mgmt = WifiIpManagementStatic;
    ip.ip4 = {address, gateway, mask};
    return ip;
}

std::string ipv4_text(const uint8_t a[4]) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// Each test gets its own temporary board-state directory and a running co-processor model that
// advertises kNetworks, and boot() can run several times within one test.
class WifiTest : public ::testing::Test {
  protected:
    // Started in SetUp and stopped in TearDown; tests that replace it must restart it before they
    // return.
    coproc::Model model;
    std::string state_;
    // Cleared at the start of every boot(), so checks made after a boot see only that boot's
    // output.
    std::string log;

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, which is why this is a writable array and not a
        // string literal.
        char pattern[] = "/tmp/wifi_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        // Board state lives under this directory; the sealing test shows that a different state
        // directory makes a sealed passphrase fail to load, so each test starts with its own.
        hostboard::set_state_dir(state_);
        // Networks are set before start() so the model serves them from its first request.
        model.set_networks(kNetworks);
        model.start();
    }
    void TearDown() override {
        // The model is stopped first, and only then is the state directory reset to empty and
        // deleted.
        model.stop();
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    // Boots storage, the intercom and the Wi-Fi service (after the records the service waits
    // for) and runs `body` once "wifi" exists, that is after the start-up connection attempt.
    // `before` runs first, with only storage up (to prepare the settings file).
    void boot(const std::function<void(Wifi*)>& body,
              const std::function<void()>& before = nullptr) {
        // Resets the host IP counters, so hostip::frames_in counts only frames from this boot.
        hostip::reset();
        log.clear();
        sim::run_booted([&] {
            // The handler is registered before any service starts, so the Wi-Fi service's start-up
            // messages are captured; debug level lets debug messages through too.
            tamo_log_add_handler(TamoLogHandler{capture_log, this});
            tamo_log_set_level(TamoLogLevelDebug);
            const CorvanInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, 0},
                {intercom_srv, "IntercomSrv", "intercom", 2048, 0},
            };
            // Only storage and the intercom come up here; write_file in `before` needs the storage
            // record.
            corvan_start_services(rows, 2);
            // A file written here is in place before the Wi-Fi service starts, so it is the one
            // the service loads.
            if (before) before();
            // Both records are created with null objects, after `before` and before the service,
            // so the service's start is not held up.
            tamo_record_create("network", nullptr);
            tamo_record_create("usb_network", nullptr);
            const CorvanInternalApplication wifi_row{wifi_srv, "WifiSrv", "wifi", 4096, 0};
            corvan_start_services(&wifi_row, 1);
            // The record is opened once here and closed after `body`; `body` must not keep the
            // pointer past its own return.
            auto* wifi = static_cast<Wifi*>(tamo_record_open(RECORD_WIFI));
            body(wifi);
            // Fifty milliseconds of virtual time let late log lines and responses arrive before
            // the handler is removed.
            tamo_delay_ms(50);
            // Removed with the same function and context pair that was added, so no later log line
            // writes into this fixture.
            tamo_log_remove_handler(TamoLogHandler{capture_log, this});
            tamo_record_close(RECORD_WIFI);
            auto* intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
            // The GPIO callback and the serial port are released by hand, because a second boot in
            // the same test (see the reboot test) must be able to claim them again.
            tamo_hal_gpio_remove_int_callback(&gpio_917_irq);
            tamo_hal_serial_control_release(intercom->serial);
            // The services keep what they opened for ever; the next boot starts afresh.
            for (const char* name :
                 {RECORD_WIFI, "usb_network", "network", RECORD_INTERCOM, RECORD_STORAGE}) {
                // Destroy fails while the record is still held, so each failure closes one holder
                // and retries, with at most 8 closes per record; the Wi-Fi record goes first,
                // before the records it depends on.
                for (int holders = 0; !tamo_record_destroy(name) && holders < 8; ++holders)
                    tamo_record_close(name);
            }
            return 0;
        });
    }

    // Returns the whole file, read in 512-byte chunks until a read returns 0; a file that cannot
    // be opened yields an empty string. The storage record is opened and closed on every call.
    static std::string read_file(const char* path) {
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        std::string text;
        if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            char buffer[512];
            size_t n;
            while ((n = storage_file_read(file, buffer, sizeof buffer)) > 0)
                text.append(buffer, n);
            storage_file_close(file);
        }
        storage_file_free(file);
        tamo_record_close(RECORD_STORAGE);
        return text;
    }

    // Creates the two directory levels one at a time before writing, and FSOM_CREATE_ALWAYS
    // replaces any earlier content of the file.
    static void write_file(const char* path, const std::string& text) {
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/wifi");
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_write(file, text.data(), text.size());
        storage_file_close(file);
        storage_file_free(file);
        tamo_record_close(RECORD_STORAGE);
    }

    // Plain substring search over everything captured since the last boot() began.
    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

  private:
    // context is the fixture pointer given at registration; the bytes are not null-terminated, so
    // they are appended by length.
    static void capture_log(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope test_memory;
        static_cast<WifiTest*>(context)->log.append(reinterpret_cast<const char*>(data), size);
    }
};

// ---- the settings file
// ---------------------------------------------------------------------------

TEST(WifiSettings, ParsesOnlyWhatTheServiceWrites) {
    // Uses mixed-case values ("WPA2", "IPv4", "Static") while the table below uses lower case;
    // both spellings are expected to parse.
    const std::string ok_static =
        R"({"version":0,"credentials":{"ssid":"Home","psk":"secret12","security":"WPA2"},)"
        R"("ip":{"type":"IPv4","mgmt":"Static","settings":{"address":"10.1.2.3x",)"
        R"("netmask":"255.255.255.0","gateway":"10.1.2.1"}}})";
    WifiSettings settings{};
    ASSERT_TRUE(wifi_settings_parse(ok_static.c_str(), &settings));
    EXPECT_STREQ(settings.credentials.ssid, "Home");
    EXPECT_STREQ(settings.credentials.passphrase, "secret12");
    EXPECT_EQ(settings.credentials.security_mode, WifiSecurityModeWpa2);
    EXPECT_EQ(settings.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(ipv4_text(settings.ip_config.ip4.address.addr), "10.1.2.3");  // tail ignored
    EXPECT_EQ(ipv4_text(settings.ip_config.ip4.mask.addr), "255.255.255.0");
    EXPECT_EQ(ipv4_text(settings.ip_config.ip4.gateway.addr), "10.1.2.1");

    // name labels a failing case in the test output, and ok is the expected return of
    // wifi_settings_parse.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Closes both the ip object and the root object, so each case only has to supply the opening
    // through "credentials".
    const std::string open_dhcp_tail = R"("ip":{"type":"ipv4","mgmt":"dhcp"}})";
    // Ends just after "settings":, so each static case appends its settings object followed by
    // three closing braces.
    const std::string wpa_static_head =
        R"({"version":0,"credentials":{"ssid":"H","psk":"p","security":"wpa"},)"
        R"("ip":{"type":"ipv4","mgmt":"static","settings":)";
    // Only "open without psk" and "dynamic IPv6" are accepted. Every other case is refused: a
    // version other than 0, WPA without psk, an unknown security name, static IPv6, an octet above
    // 255, fewer than four numbers, a missing gateway, empty text and a non-object.
    const Case cases[] = {
        {"open without psk",
         R"({"version":0,"credentials":{"ssid":"C","security":"open"},)" + open_dhcp_tail, true},
        {"dynamic IPv6",
         R"({"version":0,"credentials":{"ssid":"C","security":"open"},)"
         R"("ip":{"type":"ipv6","mgmt":"dhcp"}})",
         true},
        {"version 1",
         R"({"version":1,"credentials":{"ssid":"C","security":"open"},)" + open_dhcp_tail, false},
        {"wpa without psk",
         R"({"version":0,"credentials":{"ssid":"C","security":"wpa"},)" + open_dhcp_tail, false},
        {"unknown security",
         R"({"version":0,"credentials":{"ssid":"C","security":"wpa4"},)" + open_dhcp_tail, false},
        {"static IPv6",
         R"({"version":0,"credentials":{"ssid":"C","security":"open"},)"
         R"("ip":{"type":"ipv6","mgmt":"static","settings":{"local":"fe80::1"}}})",
         false},
        {"256 first",
         wpa_static_head + R"({"address":"256.1.1.1","netmask":"1.1.1.1","gateway":"1.1.1.1"}}})",
         false},
        {"256 last",
         wpa_static_head + R"({"address":"1.1.1.1","netmask":"1.1.1.256","gateway":"1.1.1.1"}}})",
         false},
        {"three numbers",
         wpa_static_head + R"({"address":"1.1.1","netmask":"1.1.1.1","gateway":"1.1.1.1"}}})",
         false},
        {"gateway missing", wpa_static_head + R"({"address":"1.1.1.1","netmask":"1.1.1.1"}}})",
         false},
        {"empty", "", false},
        {"not an object", "[]", false},
    };
    for (const Case& c : cases) {
        // Each case parses into a fresh value, so no case can pass on fields left over from the
        // one before.
        WifiSettings parsed{};
        EXPECT_EQ(wifi_settings_parse(c.text.c_str(), &parsed), c.ok) << c.name;
    }
}

// The passphrase is stored sealed with the device key and bound to its network: the file shows
// nothing of it, and a changed value, one moved to another network or a file copied to another
// device does not load.
TEST(WifiSettings, ThePassphraseIsSealedForThisDeviceAndNetwork) {
    // Each directory gives its own device key, as the parse made under the second directory shows.
    char first[] = "/tmp/wifi_key_a_XXXXXX";
    char second[] = "/tmp/wifi_key_b_XXXXXX";
    ASSERT_NE(::mkdtemp(first), nullptr);
    ASSERT_NE(::mkdtemp(second), nullptr);
    hostboard::set_state_dir(first);
    WifiSettings settings{};
    settings.credentials = credentials("Office", "correct horse");
    settings.ip_config = dhcp();
    // The printed string is allocated by cJSON, so it is copied into text before cJSON_free
    // releases it.
    char* printed = wifi_settings_print(&settings);
    const std::string text = printed;
    cJSON_free(printed);
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    // The print is formatted with a tab after each colon, and the sealed value starts with the
    // "sealed:" prefix.
    const size_t psk = text.find("\"psk\":\t\"sealed:");
    ASSERT_NE(psk, std::string::npos) << text;

    WifiSettings parsed{};
    // Preset to true, so the false value read below shows that the parse itself wrote the flag.
    bool in_clear = true;
    ASSERT_TRUE(wifi_settings_parse(text.c_str(), &parsed, &in_clear));
    EXPECT_STREQ(parsed.credentials.passphrase, "correct horse");
    EXPECT_FALSE(in_clear);

    std::string changed = text;
    // Targets the 20th character after the prefix and swaps it between 'A' and 'B', so it always
    // changes: 'A' becomes 'B' and anything else becomes 'A'.
    const size_t sealed_at = psk + std::strlen("\"psk\":\t\"sealed:") + 20;
    changed[sealed_at] = changed[sealed_at] == 'A' ? 'B' : 'A';
    std::string moved = text;
    // Replaces the first "Office" with a name of the same length, so the text keeps its layout and
    // only the network it is bound to differs.
    moved.replace(moved.find("Office"), 6, "Offic3");
    EXPECT_FALSE(wifi_settings_parse(changed.c_str(), &parsed));
    EXPECT_FALSE(wifi_settings_parse(moved.c_str(), &parsed));
    // The same unchanged text fails under another device's key.
    hostboard::set_state_dir(second);
    EXPECT_FALSE(wifi_settings_parse(text.c_str(), &parsed));
    // Back under the first key it loads again, which shows the failure came from the key and not
    // from the text.
    hostboard::set_state_dir(first);
    EXPECT_TRUE(wifi_settings_parse(text.c_str(), &parsed));

    // A file from before sealing holds it in the clear, and says so.
    const std::string clear =
        R"({"version":0,"credentials":{"ssid":"Office","psk":"correct horse","security":"wpa2"},)"
        R"("ip":{"type":"ipv4","mgmt":"dhcp"}})";
    // A passphrase without the sealed prefix is taken as it stands, and in_clear reports that.
    ASSERT_TRUE(wifi_settings_parse(clear.c_str(), &parsed, &in_clear));
    EXPECT_TRUE(in_clear);
    EXPECT_STREQ(parsed.credentials.passphrase, "correct horse");

    // This test does not use the fixture, so it resets the state directory and deletes both
    // directories itself.
    hostboard::set_state_dir("");
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}

// ---- requests through the co-processor ----------------------------------------------------------

TEST_F(WifiTest, FreshDeviceWritesDefaultsAndAnswersScanAndHardwareAddress) {
    // Thirty networks are more than one scan response holds; the model reports security value 2,
    // which comes back below as WifiSecurityModeWpa2.
    std::vector<coproc::WifiNetwork> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({"net" + std::to_string(i), 2, -60, "x"});
    model.set_networks(many);
    boot([&](Wifi* wifi) {
        // With no file on first boot the service falls back to defaults, and the empty SSID means
        // it makes no start-up connection.
        EXPECT_TRUE(logged("Failed to load settings, using defaults"));
        EXPECT_TRUE(logged("No SSID specified"));
        WifiSettings saved{};
        ASSERT_TRUE(wifi_settings_parse(read_file(kSettingsFile).c_str(), &saved));
        const WifiSettings defaults{};
        // The file the service wrote parses back to exactly a zero-initialised WifiSettings,
        // compared byte for byte.
        EXPECT_EQ(std::memcmp(&saved, &defaults, sizeof saved), 0);

        WifiScanResult results[kWifiScanResultsMax]{};
        uint8_t count = 0;
        // A limit of 10 caps the count; results keep the model's order, so index 9 is "net9".
        EXPECT_EQ(wifi_scan(wifi, results, &count, 10), WifiStatusOk);
        EXPECT_EQ(count, 10);
        EXPECT_STREQ(results[9].ssid, "net9");
        EXPECT_EQ(results[9].security_mode, WifiSecurityModeWpa2);
        // The RSSI is read as signed 8-bit so that -60 compares correctly.
        EXPECT_EQ(static_cast<int8_t>(results[9].rssi), -60);
        // Asking for 255 is capped at what one response carries.
        EXPECT_EQ(wifi_scan(wifi, results, &count, 255), WifiStatusOk);
        EXPECT_EQ(count, kWifiScanResultsMax);  // as many as one response carries

        WifiHardwareAddress mac{};
        EXPECT_EQ(wifi_get_hw_address(wifi, &mac), WifiStatusOk);
        EXPECT_EQ(std::memcmp(mac.mac, model.hw_address().data(), 6), 0);
        uint8_t netif_mac[6];
        // The IP interface has taken the co-processor's MAC address, but it stays down with no
        // connection.
        ipport::interface_hw_address(ipport::kInterfaceWifi, netif_mac);
        EXPECT_EQ(std::memcmp(netif_mac, mac.mac, 6), 0);
        EXPECT_FALSE(ipport::interface_is_up(ipport::kInterfaceWifi));
    });
}

TEST_F(WifiTest, ConnectInfoAndDisconnectFollowTheCoprocessorAndKeepTheSettings) {
    boot([&](Wifi* wifi) {
        // A snapshot of the defaults file, used to show that failed connects and a disconnect
        // leave the file exactly as it was.
        const std::string defaults = read_file(kSettingsFile);
        const WifiIpConfig ip = dhcp();
        struct Refusal {
            WifiCredentials credentials;
            WifiStatus status;
        };
        // A wrong passphrase gives a generic error, while an SSID the model does not advertise
        // gives AccessPointNotFound.
        const Refusal refusals[] = {
            {credentials("Office", "wrong password"), WifiStatusError},
            {credentials("Nowhere", "x"), WifiStatusAccessPointNotFound},
        };
        for (const Refusal& r : refusals) {
            EXPECT_EQ(wifi_connect(wifi, &r.credentials, &ip), r.status);
            EXPECT_FALSE(ipport::interface_is_up(ipport::kInterfaceWifi));
            EXPECT_EQ(read_file(kSettingsFile), defaults);
        }

        const WifiCredentials office = credentials("Office", "correct horse");
        // A successful connect brings the interface up through DHCP and saves the settings, with
        // the passphrase sealed rather than in plain text.
        EXPECT_EQ(wifi_connect(wifi, &office, &ip), WifiStatusOk);
        EXPECT_EQ(model.wifi_connected_ssid(), "Office");
        EXPECT_TRUE(ipport::interface_has_address(ipport::kInterfaceWifi));
        WifiSettings saved{};
        const std::string file = read_file(kSettingsFile);
        EXPECT_EQ(file.find("correct horse"), std::string::npos);
        ASSERT_TRUE(wifi_settings_parse(file.c_str(), &saved));
        EXPECT_STREQ(saved.credentials.ssid, "Office");
        EXPECT_STREQ(saved.credentials.passphrase, "correct horse");
        EXPECT_EQ(saved.ip_config.mgmt, WifiIpManagementDynamic);
        // Connecting again to the network already joined is reported, not repeated.
        EXPECT_EQ(wifi_connect(wifi, &office, &ip), WifiStatusAlreadyConnected);

        WifiInfo info{};
        EXPECT_EQ(wifi_get_info(wifi, &info), WifiStatusOk);
        EXPECT_STREQ(info.ssid, "Office");
        EXPECT_EQ(info.rssi, -40);
        EXPECT_EQ(info.security_mode, WifiSecurityModeWpa2);
        EXPECT_EQ(info.state, WifiStateUp);
        EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementDynamic);
        // This is the address assigned by the DHCP connect above, the same one the reboot test
        // expects in the log.
        EXPECT_EQ(ipv4_text(info.ip_config.ip4.address.addr), "192.168.50.100");
        EXPECT_EQ(ipv4_text(info.ip_config.ip4.mask.addr), "255.255.255.0");

        // Disconnecting takes the interface down and puts the default settings file back; a second
        // disconnect, with nothing connected, is refused.
        EXPECT_EQ(wifi_disconnect(wifi), WifiStatusOk);
        EXPECT_FALSE(ipport::interface_is_up(ipport::kInterfaceWifi));
        EXPECT_FALSE(model.wifi_connected());
        EXPECT_EQ(read_file(kSettingsFile), defaults);
        EXPECT_EQ(wifi_disconnect(wifi), WifiStatusNotValidForThisCommand);
    });
    // The log is checked after boot() returns, so it covers the whole run, teardown included.
    EXPECT_FALSE(logged("correct horse"));
    EXPECT_FALSE(logged("wrong password"));
}

TEST_F(WifiTest, StaticAddressingIsAppliedAndReported) {
    boot([&](Wifi* wifi) {
        const WifiCredentials cafe = credentials("Cafe", "", WifiSecurityModeOpen);
        // The arguments are address, mask and gateway, in that order.
        const WifiIpConfig ip = static_ip({{10, 9, 8, 7}}, {{255, 255, 0, 0}}, {{10, 9, 0, 1}});
        EXPECT_EQ(wifi_connect(wifi, &cafe, &ip), WifiStatusOk);
        // The static values go straight onto the interface, with no DHCP.
        const ipport::Ipv4Config netif = ipport::interface_ipv4(ipport::kInterfaceWifi);
        EXPECT_EQ(ipv4_text(netif.address), "10.9.8.7");
        EXPECT_EQ(ipv4_text(netif.gateway), "10.9.0.1");
        WifiInfo info{};
        EXPECT_EQ(wifi_get_info(wifi, &info), WifiStatusOk);
        EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementStatic);
        EXPECT_EQ(ipv4_text(info.ip_config.ip4.mask.addr), "255.255.0.0");
        const std::string file = read_file(kSettingsFile);
        EXPECT_EQ(file.find("psk"), std::string::npos);  // open networks keep no passphrase
        // The file is printed with a tab after each colon, as in the sealing test.
        EXPECT_NE(file.find("\"address\":\t\"10.9.8.7\""), std::string::npos) << file;

        // A zeroed configuration with only the type set to IPv6 is refused.
        WifiIpConfig ipv6_static{};
        ipv6_static.type = WifiIpTypeV6;
        EXPECT_EQ(wifi_connect(wifi, &cafe, &ipv6_static), WifiStatusNotValidForThisCommand);
    });
}

TEST_F(WifiTest, RebootReconnectsFromTheSettingsFile) {
    boot([&](Wifi* wifi) {
        const WifiCredentials office = credentials("Office", "correct horse");
        const WifiIpConfig ip = dhcp();
        // This first boot leaves the Office settings saved in the state directory, which survives
        // into the second boot.
        ASSERT_EQ(wifi_connect(wifi, &office, &ip), WifiStatusOk);
    });
    // The co-processor restarts with the device and knows no connection.
    model.stop();
    // A fresh model holds no connection, so any connection seen in the second boot must come from
    // the settings file.
    coproc::Model restarted;
    restarted.set_networks(kNetworks);
    restarted.start();
    boot([&](Wifi*) {
        // The log line carries the level tag, the service tag and a colour-reset escape before the
        // message; on failure the whole log is printed.
        EXPECT_TRUE(logged("[I][WifiSrv] \x1b[0mConnecting to \"Office\"")) << log;
        EXPECT_TRUE(logged("Connected to \"Office\""));
        EXPECT_TRUE(logged("IP: 192.168.50.100"));
        EXPECT_TRUE(restarted.wifi_connected());
        EXPECT_TRUE(ipport::interface_has_address(ipport::kInterfaceWifi));
    });
    restarted.stop();
    // The original model is started again so that TearDown stops a running model, as it does in
    // every other test.
    model.start();
    // log now holds only the second boot, because boot() clears it at the start.
    EXPECT_FALSE(logged("correct horse"));
}

TEST_F(WifiTest, AClearTextSettingsFileConnectsAndIsSealedOnce) {
    // A clear-text file is written before the service starts; the service connects with it and
    // must rewrite the passphrase in sealed form.
    boot(
        [&](Wifi*) {
            EXPECT_TRUE(logged("Connected to \"Office\""));
            const std::string file = read_file(kSettingsFile);
            EXPECT_EQ(file.find("correct horse"), std::string::npos) << file;
            WifiSettings saved{};
            bool in_clear = true;
            ASSERT_TRUE(wifi_settings_parse(file.c_str(), &saved, &in_clear));
            EXPECT_FALSE(in_clear);
            EXPECT_STREQ(saved.credentials.passphrase, "correct horse");
        },
        [] {
            write_file(kSettingsFile,
                       R"({"version":0,"credentials":{"ssid":"Office","psk":"correct horse",)"
                       R"("security":"wpa2"},"ip":{"type":"ipv4","mgmt":"dhcp"}})");
        });
    EXPECT_FALSE(logged("correct horse"));
}

TEST_F(WifiTest, InvalidSettingsAtStartAreReplacedWithoutAConnection) {
    boot(
        [&](Wifi*) {
            EXPECT_TRUE(logged("Failed to load settings, using defaults"));
            EXPECT_TRUE(logged("No SSID specified"));
            EXPECT_FALSE(model.wifi_connected());
            EXPECT_EQ(read_file(kSettingsFile).find("Office"), std::string::npos);
        },
        [] {
            // Version 1 fails to parse, as in the settings table, so the service uses the defaults
            // and overwrites the file, and "Office" disappears from it.
            write_file(kSettingsFile,
                       R"({"version":1,"credentials":{"ssid":"Office","psk":"correct horse",)"
                       R"("security":"wpa2"},"ip":{"type":"ipv4","mgmt":"dhcp"}})");
        });
}

TEST_F(WifiTest, FailedStartConnectIsLoggedAndRogueResponsesAreIgnored) {
    boot(
        [&](Wifi* wifi) {
            EXPECT_TRUE(logged("Failed to connect"));
            // A GetInfo response arriving with no request outstanding; the "type 3" in the
            // expected log line is the value this frame carries.
            std::vector<uint8_t> rogue(kWifiResponseSize, 0);
            rogue[0] = WifiRequestTypeGetInfo;
            model.send_frame(IntercomChannelWifi, rogue);
            tamo_delay_ms(20);
            EXPECT_TRUE(logged("BUG: Rogue response of type 3"));
            // A three-byte frame, shorter than kWifiResponseSize; the request after it shows the
            // service still answers.
            model.send_frame(IntercomChannelWifi, {1, 2, 3});
            tamo_delay_ms(20);
            WifiHardwareAddress mac{};
            EXPECT_EQ(wifi_get_hw_address(wifi, &mac), WifiStatusOk);  // still served
        },
        [] {
            // This passphrase does not match the model's Office network, so the start-up connect
            // fails.
            write_file(kSettingsFile,
                       R"({"version":0,"credentials":{"ssid":"Office","psk":"old password",)"
                       R"("security":"wpa2"},"ip":{"type":"ipv4","mgmt":"dhcp"}})");
        });
    EXPECT_FALSE(logged("old password"));
}

TEST_F(WifiTest, FramesFromTheAirReachTheInterface) {
    boot([&](Wifi*) {
        // One 60-byte frame from the co-processor must appear as exactly one incoming frame on the
        // Wi-Fi interface; the counter was reset at boot.
        model.send_wifi_frame(std::vector<uint8_t>(60, 0xAB));
        tamo_delay_ms(20);
        EXPECT_EQ(hostip::frames_in(ipport::kInterfaceWifi), 1u);
    });
}

}  // namespace
