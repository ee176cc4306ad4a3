// The host port's interface table: host clients arriving on the simulated Wi-Fi or USB
// interface are seen as clients of that interface, never as the device's own loopback, and only
// the firmware itself reaches the loopback.
#include <gtest/gtest.h>

#include <string>

#include "host_net.h"
#include "host_tools.h"
#include "net/http.h"
#include "net/net.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

void whoami(NetConn* c, int ev, void*) {
    if (ev != NetEventHttpMessage) return;
    char loc[48];
    char rem[48];
    net_http_reply(c, 200, nullptr, "iface=%u loc=%s:%u rem=%s", c->iface,
                   net_addr_format(c->loc, loc, sizeof loc), c->loc.port,
                   net_addr_format(c->rem, rem, sizeof rem));
}

TEST(HostInterfaces, ClientsAreSeenOnTheirInterface) {
    const hostnet::Interface table[] = {
        {"lo", net_addr_ip4(127, 0, 0, 1), "127.0.0.1", 31000, {}},
        {"wifi", net_addr_ip4(192, 168, 4, 2), "127.0.0.1", 32000, net_addr_ip4(192, 168, 4, 100)},
        {"usb", net_addr_ip4(10, 0, 4, 20), "127.0.0.1", 33000, net_addr_ip4(10, 0, 4, 21)},
    };
    hostnet::set_interfaces(table);
    std::string dir = make_temp_dir();
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            EXPECT_NE(net_http_listen(mgr, "http://0.0.0.0:80", whoami, nullptr), nullptr);
            HostCommand curl(
                "curl -sS --max-time 20 http://127.0.0.1:32080/ --next -sS http://127.0.0.1:33080/"
                " ; echo; curl -sS --max-time 20 http://127.0.0.1:31080/ || echo refused",
                dir + "/curl.out");
            EXPECT_TRUE(poll_until(
                mgr, [&] { return curl.done(); }, 60000, 20));
            EXPECT_EQ(curl.output().substr(0, curl.output().find('\n')),
                      "iface=1 loc=192.168.4.2:80 rem=192.168.4.100"
                      "iface=2 loc=10.0.4.20:80 rem=10.0.4.21");
            EXPECT_NE(curl.output().find("refused"), std::string::npos) << curl.output();

            // The firmware's own connection to its loopback gets through.
            std::string got;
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
            EXPECT_EQ(got.substr(0, 28), "iface=0 loc=127.0.0.1:80 rem");
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    hostnet::clear_interfaces();
    HostCommand("rm -rf " + dir, "/dev/null").done();
}

}  // namespace
