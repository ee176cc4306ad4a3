// The web server on a booted core with storage and the USB network, reached over the host port's
// interfaces: the device's loopback (the firmware's own connections), and the Wi-Fi network and the
// USB cable at their host addresses, where a client is seen inside that interface's network.
// Replies are checked byte for byte.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "host_board.h"
#include "host_ip.h"
#include "host_net.h"
#include "log/tamo_log.h"
#include "net/http.h"
#include "net/ip_port.h"
#include "net/ws.h"
#include "network_service/network.h"
#include "record/tamo_record.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"
#include "usb_network/usb_network.h"
#include "web_server_i.h"

namespace {

// The loopback URL reaches the server's port 80 as a connection from the device itself; the two
// host addresses stand for the Wi-Fi network and the USB cable in the host map set in SetUp.
constexpr const char* kLoopback = "tcp://127.0.0.1:80";
constexpr const char* kWifiHost = "127.0.0.3";
constexpr const char* kUsbHost = "127.0.0.2";

// Header order is part of every byte-exact comparison, so these macros must match the order the
// server writes.
#define JSON_HEADERS                                           \
    "Access-Control-Allow-Origin: *\r\n"                       \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"                      \
    "Content-Type: application/json\r\n"
#define CORS_HEADERS                                           \
    "Access-Control-Allow-Origin: *\r\n"                       \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"

// Builds a whole JSON reply; `connection` is an extra header line ending in CRLF, such as
// "Connection: close\r\n". For kOk the body {"result":"OK"} plus a newline is 16 bytes, so
// "Content-Length: 16".
std::string json_reply(const std::string& status, const std::string& body,
                       const std::string& connection = "") {
    return "HTTP/1.1 " + status +
           "\r\n" JSON_HEADERS "Content-Length: " + std::to_string(body.size()) + "\r\n" +
           connection + "\r\n" + body;
}
// Forbidden replies close the connection; the other canned replies keep it open.
const std::string kForbidden =
    json_reply("403 Forbidden", "{\"error\":\"Forbidden\"}\n", "Connection: close\r\n");
const std::string kBadRequest = json_reply("400 Bad Request", "{\"error\":\"Bad Request\"}\n");
const std::string kOk = json_reply("200 OK", "{\"result\":\"OK\"}\n");
// The not-found reply is plain text without a content type; "Not found\n" is 10 bytes.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\n" CORS_HEADERS "Content-Length: 10\r\n\r\nNot found\n";

// Whether `text` holds a whole reply (head and the body its length announces).
bool reply_complete(const std::string& text) {
    const size_t head = text.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    const size_t length = text.find("Content-Length: ");
    // A Content-Length found after the head is body text, so the reply counts as complete at its
    // head, as a 304 without a body does.
    if (length == std::string::npos || length > head) return true;
    // stoul reads the digits after the 16-character prefix and stops at CR; with the head ending
    // at offset 40 and length 13, the reply is complete at 57 characters.
    return text.size() >= head + 4 + std::stoul(text.substr(length + 16));
}

// Per-connection state filled by on_peer and read by the polling loops of the tests.
struct Peer {
    std::string received;
    bool closed = false;
    std::vector<std::string> messages;  // WebSocket text messages
    bool ws_open = false;
};

void on_peer(NetConn* c, int ev, void* ev_data) {
    auto* peer = static_cast<Peer*>(c->fn_data);
    // Raw bytes are collected only before the connection becomes a WebSocket; clearing recv stops
    // the same bytes from being appended again on the next read.
    if (ev == NetEventRead && !c->is_websocket) {
        peer->received.append(c->recv.view());
        c->recv.clear();
    } else if (ev == NetEventWsOpen) {
        peer->ws_open = true;
    } else if (ev == NetEventWsMessage) {
        peer->messages.emplace_back(static_cast<NetWsMessage*>(ev_data)->text());
    } else if (ev == NetEventClose) {
        peer->closed = true;
    }
}

// Cleared in SetUp and searched after run returns or while polling inside it.
std::string log_text;
void capture_log(const uint8_t* data, size_t size, void*) {
    log_text.append(reinterpret_cast<const char*>(data), size);
}

class WebServer : public ::testing::Test {
  protected:
    std::string state_;
    // The pid-based offset keeps host ports of parallel test processes apart, in the range 20000
    // to 28999.
    int32_t offset_ = 20000 + ::getpid() % 9000;
    std::string wifi_url_;
    std::string usb_url_;
    const uint8_t* usb_computer_ = nullptr;  // set by hand; null: the DHCP pool's first address
    // Valid only while `body` runs inside run.
    NetMgr* mgr_ = nullptr;

    // A client on the Wi-Fi network, and the computer on the USB cable: connections of the test's
    // manager to the interfaces' host addresses, which leave the device through Wi-Fi.
    const char* wifi_url() const { return wifi_url_.c_str(); }
    const char* usb_url() const { return usb_url_.c_str(); }

    void SetUp() override {
        char pattern[] = "/tmp/web_server_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        log_text.clear();
        hostnet::set_host_map({kWifiHost, kUsbHost, offset_});
        // The host port for device port 80 depends on the offset, so it is looked up only after
        // the map is set.
        const std::string port = std::to_string(*hostnet::host_port(80));
        wifi_url_ = std::string("tcp://") + kWifiHost + ":" + port;
        usb_url_ = std::string("tcp://") + kUsbHost + ":" + port;
    }
    void TearDown() override {
        hostip::reset();
        hostnet::clear_host_map();
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    std::string web_file(const std::string& device_path) const {
        // Device paths under /ext live in the state directory's card/ext folder.
        return state_ + "/card/ext/" + device_path;
    }
    void put_file(const std::string& device_path, const std::string& content) const {
        std::filesystem::create_directories(
            std::filesystem::path(web_file(device_path)).parent_path());
        // Files must be written before run, so the server finds them when it starts; binary mode
        // keeps the bytes unchanged.
        std::ofstream(web_file(device_path), std::ios::binary) << content;
    }
    std::string read_file(const std::string& device_path) const {
        std::ifstream in(web_file(device_path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Boots storage, the USB network and the server (as "web_server"), runs `body` with a client
    // manager on the test thread, and stops the server again.
    void run(const std::function<void()>& body) {
        // Every boot adds the interfaces anew.
        hostip::reset();
        // Set after the reset, which would otherwise drop it.
        if (usb_computer_) hostip::set_usb_computer_address(usb_computer_);
        sim::run_booted([&] {
            // Raised for this boot only and set back to info before run_booted returns.
            tamo_log_set_level(TamoLogLevelDebug);
            tamo_log_add_handler({capture_log, nullptr});
            // Storage starts first; the server's files under apps_assets/web_server and
            // apps_data/web_server are read from it.
            const CorvanInternalApplication storage_row{storage_srv, "StorageSrv", "storage", 8192,
                                                        0};
            corvan_start_services(&storage_row, 1);
            const CorvanInternalApplication usb_row{usb_srv, "USBSrv", "usb_srv", 4096, 0};
            corvan_start_services(&usb_row, 1);
            network_on_system_start();
            // Wi-Fi connected, as its service would bring it up.
            ipport::interface_add(
                ipport::kInterfaceWifi,
                {"WL", {2}, 1500, [](const uint8_t*, size_t, void*) { return false; }, nullptr});
            ipport::interface_set_ipv4(ipport::kInterfaceWifi,
                                       {{192, 168, 4, 2}, {255, 255, 255, 0}, {192, 168, 4, 1}});
            ipport::interface_up(ipport::kInterfaceWifi);
            // The stop flag is the thread's context; web_server_run gets it as a pointer and is
            // stopped by setting it.
            std::atomic<bool> stop{false};
            TamoThread* server = tamo_thread_alloc_ex(
                "WebSrv", 16384,
                [](void* context) -> int32_t {
                    web_server_run("http://0.0.0.0:80", static_cast<std::atomic<bool>*>(context));
                    return 0;
                },
                &stop);
            tamo_thread_set_appid(server, "web_server");
            tamo_thread_start(server);
            // Waits until the server listens, so the first connections of `body` are not refused.
            while (web_server_port() == 0)
                tamo_delay_ms(10);
            NetMgrConfig config;
            // Larger than the 100 KiB file of the static-file test.
            config.max_recv_size = 128 * 1024;
            mgr_ = net_mgr_alloc(config);
            body();
            // The client manager is freed first, then the server is stopped, joined and freed.
            net_mgr_free(mgr_);
            stop = true;
            tamo_thread_join(server);
            tamo_thread_free(server);
            tamo_log_remove_handler({capture_log, nullptr});
            tamo_log_set_level(TamoLogLevelInfo);
            // A record cannot be destroyed while holders remain, so each is closed up to 8 times
            // until destroy succeeds, leaving the next boot to create them afresh.
            for (const char* name : {RECORD_USB_NETWORK, RECORD_NETWORK, RECORD_STORAGE}) {
                for (int holders = 0; !tamo_record_destroy(name) && holders < 8; ++holders)
                    tamo_record_close(name);
            }
            return 0;
        });
    }

    // Drives the test's manager in 10 ms polls until `done` holds; returns false once `limit_ms`
    // has passed on the net_millis clock.
    bool poll_until(const std::function<bool()>& done, uint64_t limit_ms = 10000) {
        const uint64_t end = net_millis() + limit_ms;
        while (!done()) {
            if (net_millis() >= end) return false;
            net_mgr_poll(mgr_, 10);
        }
        return true;
    }

    // Sends `raw` and returns the reply; with `until_close` everything up to the close.
    std::string exchange(const char* url, const std::string& raw, bool until_close = false,
                         bool* closed = nullptr) {
        // `peer` lives on the stack, so the connection is always closed and polled until closed
        // before returning, as on_peer still points at it.
        Peer peer;
        NetConn* c = net_connect(mgr_, url, on_peer, &peer);
        net_send(c, raw);
        // Without until_close the wait ends at the first complete reply; with it, only when the
        // server closes.
        EXPECT_TRUE(poll_until([&] {
            return peer.closed || (!until_close && reply_complete(peer.received));
        })) << raw;
        if (closed) *closed = peer.closed;
        if (!peer.closed) {
            net_close(c);
            poll_until([&] { return peer.closed; });
        }
        return peer.received;
    }
    // Each header line in `headers` must end in CRLF; the request carries no body.
    std::string get(const char* url, const std::string& path, const std::string& headers = "") {
        return exchange(url, "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
    }
    std::string post(const char* url, const std::string& path) {
        return exchange(url, "POST " + path + " HTTP/1.1\r\n\r\n");
    }
};

TEST_F(WebServer, RoutesAndRepliesByteForByte) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::string version = json_reply("200 OK", "{\"api_semver\":\"0.3.0\"}\n");
    const std::string refused_version =
        json_reply("405 Method Not Allowed", "{\"error\":\"Incompatible API version\"}\n",
                   "Connection: close\r\n");
    const std::string bad_version =
        json_reply("400 Bad Request", "{\"error\":\"Bad Request\"}\n", "Connection: close\r\n");
    // Among the cases below, majors 0 and 7 are accepted or ignored as shown, major 1 or a bare
    // 255 is refused with 405, and out-of-range or malformed versions get 400 with a close.
    const Case cases[] = {
        {"GET /api/version HTTP/1.1\r\n\r\n", version},
        {"GET /api/version/x HTTP/1.1\r\n\r\n", kNotFound},
        {"GET /api/versionx HTTP/1.1\r\n\r\n", kNotFound},
        {"GET /api/access HTTP/1.1\r\n\r\n",
         json_reply("200 OK", "{\"mode\":\"disabled\",\"key_valid\":false}\n")},
        {"OPTIONS /api/display/draw HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" CORS_HEADERS "Content-Length: 0\r\n\r\n"},
        {"POST /api/nothing HTTP/1.1\r\n\r\n", kBadRequest},
        {"GET /api/nothing HTTP/1.1\r\n\r\n", kNotFound},
        {"GET /nothing.html HTTP/1.1\r\n\r\n", kNotFound},
        {"DELETE /api/access HTTP/1.1\r\n\r\n", kBadRequest},
        {"BREW /api/version HTTP/1.1\r\n\r\n", kBadRequest},
        {"GET /ws_test HTTP/1.1\r\n\r\n", kNotFound},
        // The API version of the client.
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: 0.9.1\r\n\r\n",
         json_reply("200 OK", "{\"mode\":\"disabled\",\"key_valid\":false}\n")},
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: 1.0.0\r\n\r\n", refused_version},
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: 255\r\n\r\n", refused_version},
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: 256.0.0\r\n\r\n", bad_version},
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: v0.3\r\n\r\n", bad_version},
        {"GET /api/access HTTP/1.1\r\nX-API-Sem-Ver: .3\r\n\r\n", bad_version},
        {"GET /api/version HTTP/1.1\r\nX-API-Sem-Ver: 7.0.0\r\n\r\n", version},
        {"GET /api/version HTTP/1.1\r\nX-API-Sem-Ver: bogus\r\n\r\n", version},
        // A WebSocket upgrade carries its version in the query; the header does not count.
        {"GET /api/access?x-api-sem-ver=1.0.0 HTTP/1.1\r\nSec-WebSocket-Key: a\r\n\r\n",
         refused_version},
        {"GET /api/access?x-api-sem-ver=1.0.0.10 HTTP/1.1\r\nSec-WebSocket-Key: a\r\n\r\n",
         json_reply("200 OK", "{\"mode\":\"disabled\",\"key_valid\":false}\n")},
        {"GET /api/access HTTP/1.1\r\nSec-WebSocket-Key: a\r\nX-API-Sem-Ver: 1.0.0\r\n\r\n",
         json_reply("200 OK", "{\"mode\":\"disabled\",\"key_valid\":false}\n")},
        // Bad input of the HTTP layer.
        {"GET /api/version HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
         "Content-Length: 32\r\n\r\nRequest Header Fields Too Large\n"},
    };
    // All cases go over loopback, which passes the access check.
    run([&] {
        for (const Case& tc : cases)
            EXPECT_EQ(exchange(kLoopback, tc.request), tc.reply) << tc.request.substr(0, 80);
    });
}

TEST_F(WebServer, AccessFollowsInterfaceModeAndKey) {
    run([&] {
        // Disabled: the Wi-Fi network gets nothing, not even the preflight; its request body is
        // not read and the connection ends with the refusal.
        bool closed = false;
        // A 4-byte body and a pipelined GET follow the refused POST; only the refusal arrives
        // before the close, so neither the body nor the second request was handled.
        EXPECT_EQ(exchange(wifi_url(),
                           "POST /api/access?mode=enabled HTTP/1.1\r\nContent-Length: 4\r\n\r\n"
                           "abcdGET /api/version HTTP/1.1\r\n\r\n",
                           true, &closed),
                  kForbidden);
        EXPECT_TRUE(closed);
        EXPECT_EQ(exchange(wifi_url(), "OPTIONS /api/version HTTP/1.1\r\n\r\n"), kForbidden);
        // The computer on the USB cable and the device itself always get through.
        EXPECT_EQ(get(usb_url(), "/api/version").substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(get(kLoopback, "/api/version").substr(0, 15), "HTTP/1.1 200 OK");

        // Requests that do not set the access.
        for (const char* query :
             {"", "?key=abcdef", "?mode=key", "?mode=key&key=abc", "?mode=key&key=abcdefghij",
              "?mode=open", "?mode=enabled&key=ab", "?mode=disabledxxxxx"}) {
            // The cases show which keys the key mode takes: "abcd" (4) and "abcdefghi" (9) are
            // accepted, "abc" (3) and "abcdefghij" (10) are not; a key with mode enabled, a
            // missing mode and unknown modes are refused too.
            EXPECT_EQ(post(kLoopback, std::string("/api/access") + query), kBadRequest) << query;
        }
        EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=abcd"), kOk);
        // The 4-character key is accepted, yet key_valid reports false; the 9-character key below
        // reports true.
        EXPECT_EQ(get(kLoopback, "/api/access"),
                  json_reply("200 OK", "{\"mode\":\"key\",\"key_valid\":false}\n"));
        const std::string version_ok = get(kLoopback, "/api/version");
        // A matching token makes the Wi-Fi reply identical to the loopback one.
        EXPECT_EQ(get(wifi_url(), "/api/version", "X-API-Token: abcd\r\n"), version_ok);
        // A token longer than any key is refused for its length, whatever it starts with.
        for (const std::string& header :
             {std::string(), std::string("X-API-Token: abcde\r\n"),
              std::string("X-API-Token: abc\r\n"), std::string("X-API-Token: ABCD\r\n"),
              "X-API-Token: abcd" + std::string(4000, 'x') + "\r\n"}) {
            // Refused cases: no token, longer, shorter, other case, and a 4004-character token
            // starting with the key.
            EXPECT_EQ(get(wifi_url(), "/api/version", header), kForbidden) << header;
        }
        // A WebSocket upgrade brings its token in the query only.
        EXPECT_EQ(get(wifi_url(), "/api/version", "Sec-WebSocket-Key: a\r\nX-API-Token: abcd\r\n"),
                  kForbidden);
        EXPECT_EQ(get(wifi_url(), "/api/version?x-api-token=abcd", "Sec-WebSocket-Key: a\r\n"),
                  version_ok);

        EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=abcdefghi"), kOk);
        EXPECT_EQ(get(kLoopback, "/api/access"),
                  json_reply("200 OK", "{\"mode\":\"key\",\"key_valid\":true}\n"));
        // A new key makes the old token useless.
        EXPECT_EQ(get(wifi_url(), "/api/version", "X-API-Token: abcd\r\n"), kForbidden);
        EXPECT_EQ(post(kLoopback, "/api/access?mode=enabled"), kOk);
        EXPECT_EQ(get(wifi_url(), "/api/version"), version_ok);
        EXPECT_EQ(post(kLoopback, "/api/access?mode=disabled"), kOk);
        // In disabled mode even the current key's token is refused.
        EXPECT_EQ(get(wifi_url(), "/api/version", "X-API-Token: abcdefghi\r\n"), kForbidden);
    });
    // The key is neither stored nor logged; the query line masks it.
    const std::string file = read_file("apps_data/web_server/access.json");
    // The stored mode is 0 for disabled, written with a tab after the colon.
    EXPECT_NE(file.find("\"access_mode\":\t0"), std::string::npos) << file;
    // "abcd\"" matches the short key as a whole quoted value, since "abcd" alone would also match
    // inside "abcdefghi".
    for (const char* key : {"abcdefghi", "abcd\""}) {
        EXPECT_EQ(file.find(key), std::string::npos) << file;
        EXPECT_EQ(log_text.find(key), std::string::npos);
    }
    // The escape sequence follows the tag in each captured log line.
    EXPECT_NE(log_text.find("[HttpApi] \x1b[0mQuery x-api-token=***"), std::string::npos)
        << log_text;
    EXPECT_NE(log_text.find("[HttpApi] \x1b[0mQuery mode=key&key=***"), std::string::npos);
}

TEST_F(WebServer, UsbClientsOutsideThePoolAreNotTrusted) {
    const uint8_t configured_by_hand[4] = {10, 0, 4, 99};
    usb_computer_ = configured_by_hand;
    run([&] { EXPECT_EQ(get(usb_url(), "/api/version"), kForbidden); });
}

TEST_F(WebServer, AccessSurvivesARestartUnlessItHasNoKey) {
    // Enabled without a key, set in the first boot, is refused to Wi-Fi after the restart.
    run([&] { EXPECT_EQ(post(kLoopback, "/api/access?mode=enabled"), kOk); });
    // Open without a key lasts until the restart.
    run([&] {
        EXPECT_EQ(get(wifi_url(), "/api/version"), kForbidden);
        EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=s3cret"), kOk);
    });
    run([&] {
        EXPECT_EQ(get(wifi_url(), "/api/version", "X-API-Token: s3cret\r\n").substr(0, 15),
                  "HTTP/1.1 200 OK");
        EXPECT_EQ(get(wifi_url(), "/api/version"), kForbidden);
    });
    // A file that still holds its key in clear text keeps working and loses the clear text.
    put_file("apps_data/web_server/access.json",
             "{\"access_mode\": 2, \"access_key\": \"tenchars10\"}");
    run([&] {
        EXPECT_EQ(get(wifi_url(), "/api/version", "X-API-Token: tenchars10\r\n").substr(0, 15),
                  "HTTP/1.1 200 OK");
        EXPECT_EQ(get(kLoopback, "/api/access"),
                  json_reply("200 OK", "{\"mode\":\"key\",\"key_valid\":false}\n"));
    });
    EXPECT_EQ(read_file("apps_data/web_server/access.json").find("tenchars10"), std::string::npos);
    // A key that does not fit forces the mode to disabled.
    put_file("apps_data/web_server/access.json", "{\"access_mode\": 1, \"access_key\": \"abc\"}");
    run([&] { EXPECT_EQ(get(wifi_url(), "/api/version"), kForbidden); });
}

TEST_F(WebServer, StaticFilesWithRangesCachingAndNoWayOut) {
    put_file("apps_assets/web_server/www/index.html", "<p>hello</p>\n");
    // 100 KiB of content, so the reply is checked to be longer than that with its head.
    put_file("apps_assets/web_server/www/big.bin", std::string(100 * 1024, 'x'));
    put_file("apps_data/web_server/secret.txt", "SECRET");
    // The secret sits in both roots one level above www, the target of every path below.
    put_file("apps_assets/web_server/secret.txt", "SECRET");
    run([&] {
        const std::string index = get(wifi_url(), "/");
        const size_t etag_at = index.find("Etag: ");
        ASSERT_NE(etag_at, std::string::npos) << index;
        // 6 is the length of "Etag: "; the tag runs to the end of its line.
        const std::string etag =
            index.substr(etag_at + 6, index.find("\r\n", etag_at) - etag_at - 6);
        EXPECT_EQ(index,
                  "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nEtag: " + etag +
                      "\r\nAccept-Ranges: bytes\r\n" CORS_HEADERS
                      "Content-Length: 13\r\n\r\n<p>hello</p>\n");
        // The range is inclusive: bytes 3 to 7 of "<p>hello</p>\n" are "hello", 5 of the 13 bytes.
        EXPECT_EQ(
            get(wifi_url(), "/index.html", "Range: bytes=3-7\r\n"),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: text/html; charset=utf-8\r\nEtag: " +
                etag +
                "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 3-7/13\r\n" CORS_HEADERS
                "Content-Length: 5\r\n\r\nhello");
        // The 304 reply has no Content-Length, so reply_complete accepts it at the blank line.
        EXPECT_EQ(get(wifi_url(), "/index.html", "If-None-Match: " + etag + "\r\n"),
                  "HTTP/1.1 304 Not Modified\r\nEtag: " + etag + "\r\n" CORS_HEADERS "\r\n");
        // Plain, percent-encoded, backslash and nested parent steps must all be refused with 400
        // and leak nothing.
        for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                                 "/..%5csecret.txt", "/..\\secret.txt", "/a/../../secret.txt",
                                 "/%2E%2E/%2e%2e/apps_data/web_server/secret.txt"}) {
            const std::string reply = get(wifi_url(), path);
            EXPECT_EQ(reply.find("SECRET"), std::string::npos) << path;
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 400") << path << reply;
        }
        // A file still being sent to one client can be served to another.
        Peer first;
        Peer second;
        const std::string request = "GET /big.bin HTTP/1.1\r\n\r\n";
        // One download runs over Wi-Fi and one over the USB address at the same time.
        NetConn* to_first = net_connect(mgr_, wifi_url(), on_peer, &first);
        NetConn* to_second = net_connect(mgr_, usb_url(), on_peer, &second);
        net_send(to_first, request);
        net_send(to_second, request);
        EXPECT_TRUE(poll_until(
            [&] { return reply_complete(first.received) && reply_complete(second.received); }));
        EXPECT_EQ(first.received.size(), second.received.size());
        EXPECT_GT(first.received.size(), 100u * 1024u);
        net_close(to_first);
        net_close(to_second);
        poll_until([&] { return first.closed && second.closed; });
    });
}

TEST_F(WebServer, WebSocketTestEchoesAndTicksFromTheTimerThread) {
    run([&] {
        Peer peer;
        NetConn* c = net_ws_connect(mgr_,
                                    ("ws://" + std::string(kWifiHost) + ":" +
                                     std::to_string(*hostnet::host_port(80)) + "/ws_test")
                                        .c_str(),
                                    on_peer, &peer, nullptr);
        ASSERT_TRUE(poll_until([&] { return peer.ws_open; }));
        net_ws_send(c, "hello", 5, NetWsOpText);
        // The echo comes first, then at least two "Tick" messages, within 5 seconds.
        EXPECT_TRUE(poll_until([&] { return peer.messages.size() >= 3; }, 5000));
        ASSERT_GE(peer.messages.size(), 3u);
        EXPECT_EQ(peer.messages[0], "hello");
        EXPECT_EQ(peer.messages[1], "Tick");
        EXPECT_EQ(peer.messages[2], "Tick");
        // 1000 is the WebSocket normal-closure code; the server logs the close, awaited below.
        net_ws_close(c, 1000);
        EXPECT_TRUE(poll_until([&] { return peer.closed; }));
        EXPECT_TRUE(poll_until(
            [&] { return log_text.find("[WsTest] \x1b[0mClose") != std::string::npos; }));
    });
    // Flags 81 is the first frame byte: FIN set with the text opcode, for the 5-byte "hello".
    EXPECT_NE(log_text.find("[WsTest] \x1b[0mMsg flags: 81 len: 5"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("[WsTest] \x1b[0mWakeup"), std::string::npos);
}

}  // namespace
