// The time service in virtual time: storage, the Wi-Fi service against the co-processor model,
// and an NTP responder on 127.0.0.1 running as firmware on its own manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "coproc_model.h"
#include "hal/tamo_hal_rtc.h"
#include "host_board.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "intercom_i.h"
#include "net/net.h"
#include "sim_harness.h"
#include "sntp_i.h"
#include "storage/storage.h"
#include "storage_fixture.h"
#include "tamo.h"
#include "toolbox/datetime.h"
#include "toolbox/path.h"
#include "wifi/wifi.h"

namespace {

constexpr const char* kSettingsFile = "/ext/apps_data/sntp/settings.json";
constexpr uint64_t kNtpEpochOffset = 2208988800u;
constexpr uint64_t kAnswerMs = 1700000000123;  // 2023-11-14 22:13:20.123 UTC

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (56 - 8 * i));
}

// An NTP server on a bound datagram connection: answers each request with kAnswerMs unless told
// to stay silent, and notes when requests came (ms since the responder started).
class Responder {
  public:
    std::vector<uint64_t> request_times_s;  // seconds since the start, rounded
    std::atomic<bool> silent{false};

    uint16_t start() {
        mgr_ = net_mgr_alloc();
        NetConn* c = net_listen(mgr_, "udp://127.0.0.1:0", handler, this);
        start_ms_ = net_millis();
        thread_ = tamo_thread_alloc_ex("NtpResponder", 8192, run, this);
        tamo_thread_start(thread_);
        return net_conn_local_port(c);
    }
    void stop() {
        stop_ = true;
        tamo_thread_join(thread_);
        tamo_thread_free(thread_);
        net_mgr_free(mgr_);
    }

  private:
    static int32_t run(void* context) {
        auto* self = static_cast<Responder*>(context);
        while (!self->stop_)
            net_mgr_poll(self->mgr_, 60000);
        return 0;
    }
    static void handler(NetConn* c, int ev, void*) {
        auto* self = static_cast<Responder*>(c->fn_data);
        if (ev != NetEventRead || c->recv.size() < 48) return;
        {
            hostkernel::HostCodeScope test_memory;
            self->request_times_s.push_back((net_millis() - self->start_ms_ + 500) / 1000);
        }
        if (self->silent) return;
        uint8_t reply[48] = {0x24, 2};
        std::memcpy(reply + 24, c->recv.data() + 40, 8);  // originate: the request's transmit
        const uint64_t ntp =
            (kAnswerMs / 1000 + kNtpEpochOffset) << 32 | (((kAnswerMs % 1000) << 32) / 1000 + 1);
        put64(reply + 32, ntp);
        put64(reply + 40, ntp);
        net_send(c, reply, sizeof reply);
    }

    NetMgr* mgr_ = nullptr;
    TamoThread* thread_ = nullptr;
    uint64_t start_ms_ = 0;
    std::atomic<bool> stop_{false};
};

class SntpTest : public ::testing::Test {
  protected:
    coproc::Model model;
    std::string state_;
    std::string log;
    Responder responder;

    void SetUp() override {
        char pattern[] = "/tmp/sntp_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        model.set_networks({{"Office", WifiSecurityModeWpa2, -40, "correct horse"}});
        model.start();
    }
    void TearDown() override {
        model.stop();
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    // Boots storage, the intercom, Wi-Fi, the responder and the time service, whose settings file
    // is first written with `settings_json` ("PORT" standing for the responder's port), and
    // runs `body`.
    void boot(const std::string& settings_json, const std::function<void(Sntp*, Wifi*)>& body) {
        hostip::reset();
        sim::run_booted([&] {
            tamo_log_add_handler(TamoLogHandler{capture_log, this});
            tamo_log_set_level(TamoLogLevelDebug);
            const CorvanInternalApplication rows[] = {
                {storage_srv, "StorageSrv", "storage", 8192, 0},
                {intercom_srv, "IntercomSrv", "intercom", 2048, 0},
            };
            corvan_start_services(rows, 2);
            tamo_record_create("network", nullptr);
            tamo_record_create("usb_network", nullptr);
            const CorvanInternalApplication wifi_row{wifi_srv, "WifiSrv", "wifi", 4096, 0};
            corvan_start_services(&wifi_row, 1);
            auto* wifi = static_cast<Wifi*>(tamo_record_open(RECORD_WIFI));

            const uint16_t port = responder.start();
            std::string text = settings_json;
            if (size_t at = text.find("PORT"); at != std::string::npos) {
                text.replace(at, 4, std::to_string(port));
            }
            write_file(kSettingsFile, text);
            const CorvanInternalApplication sntp_row{sntp_srv, "SntpSrv", "sntp", 1024, 0};
            corvan_start_services(&sntp_row, 1);
            auto* sntp = static_cast<Sntp*>(tamo_record_open(RECORD_SNTP));
            body(sntp, wifi);

            tamo_log_remove_handler(TamoLogHandler{capture_log, this});
            responder.stop();
            auto* intercom = static_cast<Intercom*>(tamo_record_open(RECORD_INTERCOM));
            tamo_hal_gpio_remove_int_callback(&gpio_917_irq);
            tamo_hal_serial_control_release(intercom->serial);
            for (const char* name : {RECORD_SNTP, RECORD_WIFI, "usb_network", "network",
                                     RECORD_INTERCOM, RECORD_STORAGE}) {
                for (int holders = 0; !tamo_record_destroy(name) && holders < 8; ++holders)
                    tamo_record_close(name);
            }
            return 0;
        });
    }

    static void connect_wifi(Wifi* wifi) {
        WifiCredentials office{};
        std::strcpy(office.ssid, "Office");
        std::strcpy(office.passphrase, "correct horse");
        office.security_mode = WifiSecurityModeWpa2;
        WifiIpConfig ip{};
        ip.mgmt = WifiIpManagementDynamic;
        ASSERT_EQ(wifi_connect(wifi, &office, &ip), WifiStatusOk);
    }

    static std::string read_file(const char* path) {
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        std::string text = read_text(storage, path);
        tamo_record_close(RECORD_STORAGE);
        return text;
    }

    static void write_file(const char* path, const std::string& text) {
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        ASSERT_EQ(path_recursive_create_dir(storage, "/ext/apps_data/sntp"), FSE_OK);
        ASSERT_TRUE(write_text(storage, path, text));
        tamo_record_close(RECORD_STORAGE);
    }

    bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }

    // Seconds of virtual time.
    static void wait_s(uint32_t seconds) { tamo_delay_ms(seconds * 1000); }

  private:
    static void capture_log(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope test_memory;
        static_cast<SntpTest*>(context)->log.append(reinterpret_cast<const char*>(data), size);
    }
};

constexpr const char* kLoopbackServer = R"({"server_address":"udp://127.0.0.1:PORT"})";

// Boot delay, background interval after a success, retry interval after a failure, and the clock
// set to local time (time zone +240 minutes) from the answer.
TEST_F(SntpTest, SyncsAtBootThenInBackgroundAndRetriesAfterFailure) {
    DateTime clock{};
    boot(kLoopbackServer, [&](Sntp*, Wifi* wifi) {
        connect_wifi(wifi);
        wait_s(305);
        tamo_hal_rtc_get_datetime(&clock);
        wait_s(10800);  // the second sync, at 300 + 10800
        responder.silent = true;
        wait_s(10800 + 30 + 600 + 10);  // the third fails after 30 s, the fourth comes 600 s later
    });
    ASSERT_EQ(responder.request_times_s.size(), 4u) << log;
    EXPECT_NEAR(double(responder.request_times_s[0]), 300, 2);
    EXPECT_NEAR(double(responder.request_times_s[1] - responder.request_times_s[0]), 10800, 2);
    EXPECT_NEAR(double(responder.request_times_s[2] - responder.request_times_s[1]), 10800, 2);
    EXPECT_NEAR(double(responder.request_times_s[3] - responder.request_times_s[2]), 630, 2);
    EXPECT_TRUE(logged("SNTP update timeout"));
    EXPECT_TRUE(logged("SNTP time update failed"));

    // 2023-11-15 02:13:20 local time, a few seconds on.
    EXPECT_EQ(clock.year, 2023);
    EXPECT_EQ(clock.month, 11);
    EXPECT_EQ(clock.day, 15);
    EXPECT_EQ(clock.hour, 2);
    EXPECT_EQ(clock.minute, 13);
    EXPECT_NEAR(clock.second, 20, 6);
    EXPECT_TRUE(logged("Exact UTC time: 2023-11-14 22:13:20.123"));
    EXPECT_TRUE(logged("Time adjustment from RTC: -"));  // back from 2025
    EXPECT_TRUE(logged("SNTP time update successful"));
}

// Ticks while Wi-Fi is down are skipped without a state change: the first sync follows at the
// first tick after Wi-Fi came up.
TEST_F(SntpTest, WifiDownSkipsTheRun) {
    boot(kLoopbackServer, [&](Sntp*, Wifi* wifi) {
        wait_s(400);
        EXPECT_TRUE(responder.request_times_s.empty());
        connect_wifi(wifi);
        wait_s(205);
    });
    EXPECT_TRUE(logged("Wifi is not connected"));
    ASSERT_EQ(responder.request_times_s.size(), 1u);
    EXPECT_NEAR(double(responder.request_times_s[0]), 600, 2);
}

TEST_F(SntpTest, DisablingStopsSyncsAndEnablingSyncsAtOnce) {
    boot(R"({"server_address":"udp://127.0.0.1:PORT","boot_delay":60})",
         [&](Sntp* sntp, Wifi* wifi) {
             connect_wifi(wifi);
             wait_s(65);
             ASSERT_EQ(responder.request_times_s.size(), 1u);
             SntpSettings settings;
             sntp_get_settings(sntp, &settings);
             EXPECT_EQ(settings.boot_delay, 60);
             settings.is_enabled = false;
             EXPECT_TRUE(sntp_set_settings(sntp, &settings));
             wait_s(3 * 86400);
             EXPECT_EQ(responder.request_times_s.size(), 1u);
             settings.is_enabled = true;
             EXPECT_TRUE(sntp_set_settings(sntp, &settings));
             wait_s(2);
             EXPECT_EQ(responder.request_times_s.size(), 2u);
             // It succeeded: the next one follows in the background interval.
             wait_s(10800 - 10);
             EXPECT_EQ(responder.request_times_s.size(), 2u);
             wait_s(20);
             EXPECT_EQ(responder.request_times_s.size(), 3u);
         });
}

// Values out of range load as defaults but stay in the file; a missing key gets its default
// written; an out-of-range value is not saved and the call still succeeds. Wi-Fi stays down, so
// the default server is never asked.
TEST_F(SntpTest, SettingsFileRangesAndDefaults) {
    boot(R"({"timezone":900,"retry_sync_interval":1200,"is_enabled":"yes"})", [&](Sntp* sntp,
                                                                                  Wifi*) {
        SntpSettings settings;
        sntp_get_settings(sntp, &settings);
        EXPECT_EQ(settings.timezone_offset, 240);
        EXPECT_EQ(settings.retry_sync_interval, 1200);
        EXPECT_TRUE(settings.is_enabled);
        EXPECT_STREQ(settings.server_address, "udp://pool.ntp.org:123");
        std::string file = read_file(kSettingsFile);
        EXPECT_NE(file.find("\"timezone\":\t900"), std::string::npos) << file;
        EXPECT_NE(file.find("\"server_address\":\t\"udp://pool.ntp.org:123\""), std::string::npos)
            << file;
        EXPECT_NE(file.find("\"is_enabled\":\ttrue"), std::string::npos) << file;

        settings.retry_sync_interval = 100;
        settings.boot_delay = 120;
        EXPECT_TRUE(sntp_set_settings(sntp, &settings));
        sntp_get_settings(sntp, &settings);
        EXPECT_EQ(settings.retry_sync_interval, 1200);
        EXPECT_EQ(settings.boot_delay, 120);
        file = read_file(kSettingsFile);
        EXPECT_NE(file.find("\"retry_sync_interval\":\t1200"), std::string::npos) << file;
    });
    EXPECT_TRUE(logged("Invalid timezone setting, loading default"));
    EXPECT_TRUE(logged("Failed to load server_address setting, using default"));
    EXPECT_TRUE(logged("Failed to load is_enabled setting, using default"));
    EXPECT_TRUE(logged("Invalid retry_sync_interval setting save attempt"));
    EXPECT_TRUE(responder.request_times_s.empty());
}

// A time the clock cannot hold (it keeps the years 2000 to 2099) fails the run and leaves the
// clock alone.
TEST_F(SntpTest, TimeOutsideTheClockIsRefused) {
    boot(kLoopbackServer, [&](Sntp*, Wifi*) {
        DateTime before{};
        tamo_hal_rtc_get_datetime(&before);
        EXPECT_FALSE(sntp_adjust_clock(4102444800000, 0));  // 2100-01-01
        EXPECT_FALSE(sntp_adjust_clock(946684799000, 0));   // 1999-12-31 23:59:59
        DateTime after{};
        tamo_hal_rtc_get_datetime(&after);
        EXPECT_EQ(after.year, before.year);
        EXPECT_TRUE(sntp_adjust_clock(946684799000, 1));  // local time is in range
        tamo_hal_rtc_get_datetime(&after);
        EXPECT_EQ(after.year, 2000);
    });
}

}  // namespace
