// The host port's interfaces: host clients reach the device's Wi-Fi and USB interfaces only while
// the firmware has them (and the cable is in), they are seen inside the interface's network and
// never as the device's own loopback, and the device's own connections leave through Wi-Fi only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "host_ip.h"
#include "host_net.h"
#include "host_tools.h"
#include "net/http.h"
#include "net/ip_port.h"
#include "net/net.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

// Replies with the interface number, the local address and port, and the remote address as the
// device sees them, so tests compare one string.
void whoami(NetConn* c, int ev, void*) {
    if (ev != NetEventHttpMessage) return;
    char loc[48];
    char rem[48];
    net_http_reply(c, 200, nullptr, "iface=%u loc=%s:%u rem=%s", c->iface,
                   net_addr_format(c->loc, loc, sizeof loc), c->loc.port,
                   net_addr_format(c->rem, rem, sizeof rem));
}

// Link output that takes no frame: it returns false for each one.
bool link_output(const uint8_t*, size_t, void*) {
    return false;
}

class HostInterfaces : public ::testing::Test {
  protected:
    // An offset between 20000 and 39999, varied by process id, added to the device ports as they
    // are mapped on the host.
    const int32_t offset_ = 20000 + ::getpid() % 20000;
    // Holds curl's output; TearDown removes it.
    std::string dir_ = make_temp_dir();

    void SetUp() override {
        hostip::reset();
        hostnet::set_host_map({"127.0.0.1", "127.0.0.2", offset_});
    }
    void TearDown() override {
        hostip::reset();
        hostnet::clear_host_map();
        HostCommand("rm -rf " + dir_, "/dev/null").done();
    }

    // The interfaces as the services set them up: "EX" up with its fixed address, "WL" down.
    static void add_interfaces() {
        ipport::interface_add(ipport::kInterfaceWifi, {"WL", {2}, 1500, link_output, nullptr});
        ipport::interface_add(ipport::kInterfaceUsb, {"EX", {4}, 1514, link_output, nullptr});
        ipport::interface_set_ipv4(ipport::kInterfaceUsb,
                                   {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}});
        ipport::interface_up(ipport::kInterfaceUsb);
    }

    // What curl gets from `host`'s device port 80, or "refused".
    std::string fetch(NetMgr* mgr, const char* host) {
        // Runs curl as a host process against the host port mapped from device port 80; any curl
        // failure, refusal or timeout, becomes the word refused. The manager is polled meanwhile
        // since the device serves only when polled, and the 30 s limit exceeds curl's 20 s so curl
        // gives up first.
        const std::string url =
            "http://" + std::string(host) + ":" + std::to_string(*hostnet::host_port(80)) + "/";
        HostCommand curl("curl -sS --max-time 20 " + url + " || echo refused", dir_ + "/curl.out");
        EXPECT_TRUE(poll_until(
            mgr, [&] { return curl.done(); }, 30000, 20));
        std::string out = curl.output();
        // Any output mentioning refused counts as refused.
        return out.find("refused") != std::string::npos ? "refused" : out;
    }
};

TEST_F(HostInterfaces, ClientsReachAnInterfaceOnlyWhileItIsUpAndSeeItsNetwork) {
    // Runs on the real clock, since curl is a host process that keeps real time.
    sim::run(
        [&] {
            add_interfaces();
            NetMgr* mgr = net_mgr_alloc();
            EXPECT_NE(net_http_listen(mgr, "http://0.0.0.0:80", whoami, nullptr), nullptr);

            // The computer has no lease yet: it is taken for the pool's first address.
            EXPECT_EQ(fetch(mgr, "127.0.0.2"), "iface=2 loc=10.0.4.20:80 rem=10.0.4.21");
            // Wi-Fi is still down, so its host address is refused.
            EXPECT_EQ(fetch(mgr, "127.0.0.1"), "refused");

            ipport::interface_up(ipport::kInterfaceWifi);
            EXPECT_TRUE(ipport::interface_dhcp_start(ipport::kInterfaceWifi));
            EXPECT_EQ(fetch(mgr, "127.0.0.1"), "iface=1 loc=192.168.50.100:80 rem=192.168.50.2");

            // Pulling the cable cuts only the USB side; plugging it back restores it with no new
            // setup.
            hostip::set_usb_cable(false);
            EXPECT_EQ(fetch(mgr, "127.0.0.2"), "refused");
            EXPECT_EQ(fetch(mgr, "127.0.0.1"), "iface=1 loc=192.168.50.100:80 rem=192.168.50.2");
            hostip::set_usb_cable(true);
            EXPECT_EQ(fetch(mgr, "127.0.0.2"), "iface=2 loc=10.0.4.20:80 rem=10.0.4.21");

            ipport::interface_down(ipport::kInterfaceWifi);
            EXPECT_EQ(fetch(mgr, "127.0.0.1"), "refused");

            // The device's own connection to its loopback gets through, as itself.
            std::string got;
            // The device's own client reaches its loopback over interface 0 with loopback
            // addresses on both ends, unlike the host clients above, each of which appeared inside
            // an interface's network.
            net_http_connect(
                mgr, "http://127.0.0.1:80",
                [](NetConn* c, int ev, void* ev_data) {
                    if (ev == NetEventConnect) net_send(c, "GET / HTTP/1.1\r\n\r\n");
                    if (ev == NetEventHttpMessage) {
                        *static_cast<std::string*>(c->fn_data) =
                            static_cast<NetHttpMessage*>(ev_data)->body;
                    }
                },
                &got);
            EXPECT_TRUE(poll_until(
                mgr, [&] { return !got.empty(); }, 20000, 20));
            EXPECT_EQ(got, "iface=0 loc=127.0.0.1:80 rem=127.0.0.1");
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
}

TEST_F(HostInterfaces, TheComputerIsSeenWithTheAddressItLeased) {
    sim::run(
        [&] {
            add_interfaces();
            NetMgr* mgr = net_mgr_alloc();
            EXPECT_NE(net_http_listen(mgr, "http://0.0.0.0:80", whoami, nullptr), nullptr);

            // The computer asks the DHCP port; the server's acknowledgement gives it .23.
            const ipport::UdpSocket server = ipport::udp_open(ipport::kInterfaceUsb, 67);
            EXPECT_NE(server, ipport::kNoUdpSocket);
            const int computer = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(*hostnet::host_port(67));
            ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
            ::sendto(computer, "?", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            char request[8];
            EXPECT_EQ(ipport::udp_receive(server, request, sizeof request, nullptr, 5000), 1);
            uint8_t ack[300] = {2};
            const uint8_t leased[4] = {10, 0, 4, 23};
            std::memcpy(ack + 16, leased, 4);
            const uint8_t options[] = {99, 130, 83, 99, 53, 1, 5, 255};
            std::memcpy(ack + 236, options, sizeof options);
            EXPECT_TRUE(ipport::udp_send(server, {{255, 255, 255, 255}, 68}, ack, sizeof ack));
            // The address in that reply is how the computer is seen from then on.
            EXPECT_EQ(fetch(mgr, "127.0.0.2"), "iface=2 loc=10.0.4.20:80 rem=10.0.4.23");

            // Unplugged, nothing passes; plugged again, it has to ask anew.
            hostip::set_usb_cable(false);
            // With the cable out, a send on the USB interface fails.
            EXPECT_FALSE(ipport::udp_send(server, {{255, 255, 255, 255}, 68}, ack, sizeof ack));
            hostip::set_usb_cable(true);
            // After replugging, the lease is gone and the computer is back at .21.
            EXPECT_EQ(fetch(mgr, "127.0.0.2"), "iface=2 loc=10.0.4.20:80 rem=10.0.4.21");

            ::close(computer);
            ipport::udp_close(server);
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
}

TEST_F(HostInterfaces, OutboundConnectionsLeaveThroughWifiOnly) {
    // A server outside the device, on another loopback address of the host.
    const int outside = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.3", &at.sin_addr);
    // Binds port 0 so the system picks one, read back by getsockname; this server never accepts,
    // and connects complete in its backlog of 4.
    EXPECT_EQ(::bind(outside, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(outside, 4), 0);
    socklen_t length = sizeof at;
    ::getsockname(outside, reinterpret_cast<sockaddr*>(&at), &length);
    const std::string url = "tcp://127.0.0.3:" + std::to_string(ntohs(at.sin_port));

    sim::run(
        [&] {
            add_interfaces();
            NetMgr* mgr = net_mgr_alloc();
            struct Outcome {
                bool connected = false;
                bool failed = false;
                NetAddr local;
                uint8_t iface = 0;
            };
            // Each call starts a fresh Outcome and waits for the connect or an error; on connect
            // the handler records address and interface, then marks the connection closing.
            auto connect = [&] {
                Outcome outcome;
                net_connect(
                    mgr, url.c_str(),
                    [](NetConn* c, int ev, void*) {
                        auto* o = static_cast<Outcome*>(c->fn_data);
                        if (ev == NetEventConnect) {
                            o->connected = true;
                            o->local = c->loc;
                            o->iface = c->iface;
                            c->is_closing = true;
                        }
                        if (ev == NetEventError) o->failed = true;
                    },
                    &outcome);
                EXPECT_TRUE(poll_until(
                    mgr, [&] { return outcome.connected || outcome.failed; }, 20000, 20));
                return outcome;
            };
            EXPECT_TRUE(connect().failed);  // no Wi-Fi: no route

            // Once Wi-Fi has an address from DHCP, the connection leaves through it with the Wi-Fi
            // address as its local end.
            ipport::interface_up(ipport::kInterfaceWifi);
            EXPECT_TRUE(ipport::interface_dhcp_start(ipport::kInterfaceWifi));
            const Outcome through_wifi = connect();
            EXPECT_TRUE(through_wifi.connected);
            EXPECT_EQ(through_wifi.iface, ipport::kInterfaceWifi);
            EXPECT_TRUE(net_addr_equal_ip(through_wifi.local, net_addr_ip4(192, 168, 50, 100)));
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    ::close(outside);
}

// Datagrams follow the same rules: a host peer on the USB interface is the computer there, and
// the device's own datagrams to the outside leave through Wi-Fi only.
TEST_F(HostInterfaces, DatagramsFollowTheInterfacesToo) {
    const int host = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.3", &at.sin_addr);
    ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ::getsockname(host, reinterpret_cast<sockaddr*>(&at), &length);
    const std::string outside = "udp://127.0.0.3:" + std::to_string(ntohs(at.sin_port));
    sockaddr_in usb{};
    usb.sin_family = AF_INET;
    // The USB side of the device's UDP port 5000, as the host reaches it.
    usb.sin_port = htons(*hostnet::host_port(5000));
    ::inet_pton(AF_INET, "127.0.0.2", &usb.sin_addr);
    // Reads one datagram without waiting, or returns an empty string when none is there.
    auto host_receive = [&] {
        char buffer[64];
        const ssize_t n = ::recv(host, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    };

    sim::run(
        [&] {
            add_interfaces();
            NetMgr* mgr = net_mgr_alloc();
            struct Echo {
                std::string seen;
            } echo;
            EXPECT_NE(net_listen(
                          mgr, "udp://0.0.0.0:5000",
                          [](NetConn* c, int ev, void*) {
                              if (ev != NetEventRead) return;
                              char rem[48];
                              auto* e = static_cast<Echo*>(c->fn_data);
                              // Records the datagram with its sender and answers the sender with
                              // "back".
                              e->seen = std::string(c->recv.view()) + " from " +
                                        net_addr_format(c->rem, rem, sizeof rem);
                              net_send(c, "back");
                          },
                          &echo),
                      nullptr);
            ::sendto(host, "hi", 2, 0, reinterpret_cast<sockaddr*>(&usb), sizeof usb);
            std::string answer;
            EXPECT_TRUE(poll_until(
                mgr, [&] { return !(answer = host_receive()).empty(); }, 10000, 20));
            // The host peer on USB is seen as the computer, 10.0.4.21.
            EXPECT_EQ(echo.seen, "hi from 10.0.4.21");
            EXPECT_EQ(answer, "back");

            struct Outcome {
                bool failed = false;
            } no_wifi;
            // With Wi-Fi down, a datagram connection to the outside fails.
            net_connect(
                mgr, outside.c_str(),
                [](NetConn* c, int ev, void*) {
                    if (ev == NetEventError) static_cast<Outcome*>(c->fn_data)->failed = true;
                },
                &no_wifi);
            EXPECT_TRUE(poll_until(
                mgr, [&] { return no_wifi.failed; }, 10000, 20));

            ipport::interface_up(ipport::kInterfaceWifi);
            EXPECT_TRUE(ipport::interface_dhcp_start(ipport::kInterfaceWifi));
            // Once Wi-Fi has an address, the datagram reaches the outside socket.
            NetConn* c = net_connect(
                mgr, outside.c_str(), [](NetConn*, int, void*) {}, nullptr);
            EXPECT_TRUE(net_send(c, "out"));
            EXPECT_TRUE(poll_until(
                mgr, [&] { return !(answer = host_receive()).empty(); }, 10000, 20));
            EXPECT_EQ(answer, "out");
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    ::close(host);
}

TEST(HostPorts, DevicePortsMapOntoHostPortsWithTheOffset) {
    struct Case {
        int32_t offset;
        uint16_t device;
        std::optional<uint16_t> host;
    };
    // With offset 0, most device ports land 8000 higher (80 on 8080, 5353 on 13353) but 23 lands
    // on 2323; offset 100 raises each by 100; port 0 stays 0; 57535 reaches 65535, the top port,
    // and 57536 would pass it, so it has no host port.
    const Case cases[] = {
        {0, 80, 8080},     {0, 23, 2323},   {0, 67, 8067}, {0, 5353, 13353},
        {100, 80, 8180},   {100, 23, 2423}, {0, 0, 0},     {hostnet::kMaxPortOffset, 5353, 63353},
        {0, 57535, 65535}, {0, 57536, {}},
    };
    for (const Case& c : cases) {
        hostnet::set_host_map({"127.0.0.1", "127.0.0.2", c.offset});
        EXPECT_EQ(hostnet::host_port(c.device), c.host) << c.offset << " " << c.device;
    }
    // A plain TEST has no TearDown, so the map is cleared here.
    hostnet::clear_host_map();
}

}  // namespace
