// The USB network service on the simulated board: its settings, the interface "EX", and its
// DHCP server, mDNS responder and iperf server answering real clients from host sockets (real
// clock).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "dhcp_packet.h"
#include "host_board.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "host_net.h"
#include "net/ip_port.h"
#include "network/iperf_server.h"
#include "network/mdns_responder.h"
#include "network_service/network.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"
#include "usb_network/usb_network.h"

namespace {

using Mac = DhcpMac;

// A computer on the cable: a host UDP socket talking to the device's DHCP port.
class Computer {
  public:
    explicit Computer(uint16_t server_port) : server_port_(server_port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Computer() { ::close(fd_); }

    // Sends a message and returns the answer ({} when none came within 500 ms).
    std::vector<uint8_t> ask(const std::vector<uint8_t>& message, uint16_t port = 0) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port ? port : server_port_);
        ::inet_pton(AF_INET, "127.0.0.2", &server.sin_addr);
        ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&server),
                 sizeof server);
        pollfd item{fd_, POLLIN, 0};
        if (::poll(&item, 1, 500) <= 0) return {};
        std::vector<uint8_t> answer(600);
        const ssize_t n = ::recv(fd_, answer.data(), answer.size(), 0);
        answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return answer;
    }

    // DISCOVER, then REQUEST of the offer: the acknowledged address, or "" for none.
    std::string lease(const Mac& mac) {
        const std::vector<uint8_t> offer = ask(dhcp_request(1, mac, nullptr));
        if (offer.size() < 244) return "";
        const std::vector<uint8_t> ack = ask(dhcp_request(3, mac, &offer[16]));
        if (ack.size() < 244 || ack[242] != 5) return "";
        return std::to_string(ack[16]) + "." + std::to_string(ack[17]) + "." +
               std::to_string(ack[18]) + "." + std::to_string(ack[19]);
    }

  private:
    int fd_;
    uint16_t server_port_;
};

class UsbNetworkService : public ::testing::Test {
  protected:
    std::string state_;
    int32_t port_offset_ = 20000 + ::getpid() % 20000;

    void SetUp() override {
        char pattern[] = "/tmp/usb_network_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        hostip::reset();
        hostnet::set_host_map({"127.0.0.1", "127.0.0.2", port_offset_});
    }
    void TearDown() override {
        hostip::reset();  // the service's sockets stay open when its threads are stopped
        hostnet::clear_host_map();
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    // Boots storage and the service (with `settings` as its file unless empty) and runs `body`
    // on a host thread (a computer on the cable) while the firmware runs on the real clock.
    void run(const std::string& settings, const std::function<void(UsbNetwork*)>& body) {
        sim::run_booted(
            [&] {
                const CorvanInternalApplication storage_row{storage_srv, "StorageSrv", "storage",
                                                            8192, 0};
                corvan_start_services(&storage_row, 1);
                if (!settings.empty()) write_settings(settings);
                const CorvanInternalApplication row{usb_srv, "USBSrv", "usb_srv", 4096, 0};
                corvan_start_services(&row, 1);
                network_on_system_start();
                tamo_log_add_handler(TamoLogHandler{capture_log, this});
                auto* network = static_cast<UsbNetwork*>(tamo_record_open(RECORD_USB_NETWORK));
                std::atomic<bool> done{false};
                std::thread computer([&] {
                    body(network);
                    done = true;
                });
                while (!done)
                    tamo_delay_ms(10);
                computer.join();
                tamo_log_remove_handler(TamoLogHandler{capture_log, this});
                // The services keep what they opened for ever; the next boot starts afresh.
                for (const char* name : {RECORD_USB_NETWORK, RECORD_NETWORK, RECORD_STORAGE}) {
                    for (int holders = 0; !tamo_record_destroy(name) && holders < 8; ++holders)
                        tamo_record_close(name);
                }
                return 0;
            },
            SimClockReal);
    }

    static uint16_t dhcp_port() { return *hostnet::host_port(67); }

    std::string log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

  private:
    std::mutex log_mutex_;
    std::string log_;

    static void capture_log(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope test_memory;
        auto* self = static_cast<UsbNetworkService*>(context);
        std::lock_guard lock(self->log_mutex_);
        self->log_.append(reinterpret_cast<const char*>(data), size);
    }

    static void write_settings(const std::string& text) {
        auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/data");
        storage_simply_mkdir(storage, "/ext/data/settings");
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/data/settings/usb_network_settings.json",
                                      FSAM_WRITE, FSOM_CREATE_ALWAYS));
        storage_file_write(file, text.data(), text.size());
        storage_file_close(file);
        storage_file_free(file);
        tamo_record_close(RECORD_STORAGE);
    }
};

TEST_F(UsbNetworkService, ComputersLeaseThePoolOverRealDhcpPackets) {
    run("", [&](UsbNetwork* network) {
        EXPECT_TRUE(ipport::interface_has_address(ipport::kInterfaceUsb));
        const ipport::Ipv4Config ex = ipport::interface_ipv4(ipport::kInterfaceUsb);
        EXPECT_EQ(ex.address[3], 20);
        uint8_t mac[6], ex_mac[6];
        usb_network_settings_get_mac_address(mac);
        ipport::interface_hw_address(ipport::kInterfaceUsb, ex_mac);
        EXPECT_EQ(ex_mac[5], mac[5] ^ 1);
        EXPECT_STREQ(usb_network_settings_get_hostname(), "tuvobox");

        Computer computer(dhcp_port());
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 1}), "10.0.4.21");
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 2}), "10.0.4.22");
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 3}), "10.0.4.23");
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 4}), "");
        const uint8_t first[4] = {10, 0, 4, 21};
        EXPECT_TRUE(computer.ask(dhcp_request(7, {2, 0, 0, 0, 0, 1}, first)).empty());  // RELEASE
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 1}), "10.0.4.21");
        const uint8_t pool[4] = {10, 0, 4, 23}, outside[4] = {10, 0, 4, 24};
        EXPECT_TRUE(usb_network_is_dhcp_addr(network, pool));
        EXPECT_FALSE(usb_network_is_dhcp_addr(network, outside));
    });
}

// A DNS query for one name and type, as a resolver sends it.
std::vector<uint8_t> dns_query(const std::vector<std::string>& labels, uint16_t type) {
    std::vector<uint8_t> q = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const std::string& label : labels) {
        q.push_back(static_cast<uint8_t>(label.size()));
        q.insert(q.end(), label.begin(), label.end());
    }
    q.insert(q.end(), {0, 0, static_cast<uint8_t>(type), 0, 1});
    return q;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Queriers on the mDNS group of the host's loopback link (where "EX" lives): one on the group's
// port, as another responder, and a simple resolver on a port of its own.
class GroupQuerier {
  public:
    GroupQuerier() {
        const uint16_t port = *hostnet::host_port(kMdnsPort);
        group_.sin_family = AF_INET;
        group_.sin_port = htons(port);
        ::inet_pton(AF_INET, "224.0.0.251", &group_.sin_addr);
        member_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(member_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(member_, reinterpret_cast<sockaddr*>(&group_), sizeof group_);
        ip_mreq membership{};
        membership.imr_multiaddr = group_.sin_addr;
        ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
        joined_ = ::setsockopt(member_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                               sizeof membership) == 0;
        resolver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        for (int fd : {member_, resolver_})
            ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                         sizeof membership.imr_interface);
    }
    ~GroupQuerier() {
        ::close(member_);
        ::close(resolver_);
    }
    bool joined() const { return joined_; }

    struct Answer {
        std::vector<uint8_t> message;
        std::string source;  // host address it came from
        bool on_group = false;
    };
    // Sends `query` to the group from the member (or the resolver) socket; the first response
    // that reaches either socket within 500 ms.
    Answer ask(const std::vector<uint8_t>& query, bool as_responder) {
        ::sendto(as_responder ? member_ : resolver_, query.data(), query.size(), 0,
                 reinterpret_cast<const sockaddr*>(&group_), sizeof group_);
        for (;;) {
            pollfd items[2] = {{member_, POLLIN, 0}, {resolver_, POLLIN, 0}};
            if (::poll(items, 2, 500) <= 0) return {};
            const int fd = items[0].revents ? member_ : resolver_;
            Answer answer{std::vector<uint8_t>(1500), "", fd == member_};
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd, answer.message.data(), answer.message.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 12 || !(answer.message[2] & 0x80)) continue;  // our own query on the group
            answer.message.resize(static_cast<size_t>(n));
            char text[INET_ADDRSTRLEN];
            answer.source = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            return answer;
        }
    }

  private:
    sockaddr_in group_{};
    int member_ = -1;
    int resolver_ = -1;
    bool joined_ = false;
};

TEST_F(UsbNetworkService, MdnsAnswersTheHostNameAndTheWebService) {
    run("", [&](UsbNetwork*) {
        Computer computer(dhcp_port());
        const uint16_t mdns = *hostnet::host_port(5353);
        const std::vector<uint8_t> a = computer.ask(dns_query({"tuvobox", "local"}, 1), mdns);
        ASSERT_GE(a.size(), 12u);
        EXPECT_EQ(a[0], 0x12);  // the query's id
        EXPECT_EQ(a[2] & 0x80, 0x80);
        EXPECT_EQ(a[7], 1);  // one answer
        // type A, class IN with cache flush, TTL 120, 4 bytes: 10.0.4.20
        EXPECT_TRUE(contains(a, {0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 10, 0, 4, 20}));

        const std::vector<uint8_t> ptr =
            computer.ask(dns_query({"_http", "_tcp", "local"}, 12), mdns);
        ASSERT_GE(ptr.size(), 12u);
        EXPECT_EQ(ptr[7], 1);
        EXPECT_EQ(ptr[11], 3);  // SRV, TXT and A come along
        EXPECT_TRUE(contains(ptr, {5, 'h', 't', 't', 'p', 'd', 5, '_', 'h', 't', 't', 'p'}));
        EXPECT_TRUE(contains(ptr, {0, 0, 0, 0, 0, 80, 7, 't', 'u', 'v', 'o', 'b', 'o', 'x'}));
        EXPECT_TRUE(contains(ptr, {6, 'p', 'a', 't', 'h', '=', '/'}));
        EXPECT_TRUE(contains(ptr, {4, 10, 0, 4, 20}));

        EXPECT_TRUE(computer.ask(dns_query({"other", "local"}, 1), mdns).empty());

        // On the group: another responder hears the answer on the group, a simple resolver gets
        // it to itself; both from the device's address.
        GroupQuerier querier;
        ASSERT_TRUE(querier.joined());
        const GroupQuerier::Answer shared = querier.ask(dns_query({"tuvobox", "local"}, 1), true);
        EXPECT_TRUE(shared.on_group);
        EXPECT_EQ(shared.source, "127.0.0.2");
        EXPECT_TRUE(contains(shared.message, {4, 10, 0, 4, 20}));
        const GroupQuerier::Answer own =
            querier.ask(dns_query({"_http", "_tcp", "local"}, 12), false);
        EXPECT_FALSE(own.on_group);
        EXPECT_EQ(own.source, "127.0.0.2");
        EXPECT_TRUE(
            contains(own.message, {0, 0, 0, 0, 0, 80, 7, 't', 'u', 'v', 'o', 'b', 'o', 'x'}));
    });
}

// Debian's iperf 2 client on the computer measures its stream to the device's iperf port.
TEST_F(UsbNetworkService, IperfClientOnTheCableIsMeasured) {
    run("", [&](UsbNetwork*) {
        Computer computer(dhcp_port());
        ASSERT_EQ(computer.lease({2, 0, 0, 0, 0, 1}), "10.0.4.21");
        const std::string command = "iperf -c 127.0.0.2 -p " +
                                    std::to_string(*hostnet::host_port(kIperfPort)) +
                                    " -n 300000 -y C 2>&1";
        std::string output;
        FILE* client = ::popen(command.c_str(), "r");
        ASSERT_NE(client, nullptr);
        char line[512];
        while (std::fgets(line, sizeof line, client))
            output += line;
        EXPECT_EQ(::pclose(client), 0) << output;
        EXPECT_NE(output.find(",300000,"), std::string::npos) << output;
        for (int i = 0; i < 200 && log().find("iperf:") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(log().find("iperf: 300000 bytes from 10.0.4.21 in "), std::string::npos) << log();
    });
}

TEST_F(UsbNetworkService, SettingsFileChoosesAddressAndHostName) {
    run(R"({"hostname":"desk","ip":"10.0.4.0","netmask":"255.255.0.0x"})", [&](UsbNetwork*) {
        const UsbNetworkAddress address = usb_network_settings_get_address();
        EXPECT_EQ(address.ip.d, 0);
        EXPECT_EQ(address.netmask.c, 255);  // an unparsable value keeps the default
        EXPECT_STREQ(usb_network_settings_get_hostname(), "desk");
        Computer computer(dhcp_port());
        EXPECT_EQ(computer.lease({2, 0, 0, 0, 0, 9}), "10.0.4.1");
    });
}

}  // namespace
