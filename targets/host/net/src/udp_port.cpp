// Datagram sockets of the IP port on the host (see host_ip.h): one host UDP socket per device
// socket, bound to the interface's host address, and one more bound to a multicast group the
// socket joined. Datagrams pass only while the interface is reachable; the computer on the USB
// cable takes the address the DHCP server acknowledges to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "check/tamo_check.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "host_net.h"
#include "kernel_port.h"
#include "net/ip_port.h"

namespace {

struct UdpState {
    int fd = -1;
    int group_fd = -1;  // the multicast group's datagrams, once joined
    uint8_t iface = 0;
    uint16_t device_port = 0;
    uint16_t host_port = 0;
    sockaddr_in last_peer{};  // the link's peer: who spoke last
    bool has_peer = false;
};

struct Sockets {
    std::mutex mutex;
    std::map<ipport::UdpSocket, UdpState> open;
    ipport::UdpSocket next = 1;
};

Sockets& sockets() {
    static Sockets s;
    return s;
}

UdpState* find(ipport::UdpSocket socket) {
    auto it = sockets().open.find(socket);
    return it == sockets().open.end() ? nullptr : &it->second;
}

struct PollCall {
    std::array<pollfd, 2> items;
    nfds_t count;
    int timeout_ms;
    int result;
};

void run_poll(void* context) {
    auto* call = static_cast<PollCall*>(context);
    call->result = ::poll(call->items.data(), call->count, call->timeout_ms);
}

// Waits until one of the socket's host sockets is readable or the time is up, and returns that
// one (-1 for none); in virtual time it looks and sleeps in ticks so that the clock can move on.
int wait_readable(int fd, int group_fd, uint32_t timeout_ms) {
    PollCall call{
        {pollfd{fd, POLLIN, 0}, pollfd{group_fd, POLLIN, 0}}, nfds_t{group_fd < 0 ? 1u : 2u}, 0, 0};
    if (hostkernel::on_simulated_cpu() && hostkernel::clock() == hostkernel::Clock::Virtual) {
        const uint64_t deadline = uint64_t(kport::tick_count()) + timeout_ms;
        for (;;) {
            run_poll(&call);
            if (call.result > 0) break;
            if (kport::tick_count() >= deadline) return -1;
            kport::task_delay(1);
        }
    } else {
        call.timeout_ms = static_cast<int>(timeout_ms);
        kport::run_blocking_host_call(run_poll, &call);
        if (call.result <= 0) return -1;
    }
    return call.items[0].revents != 0 ? fd : group_fd;
}

bool is_multicast(const uint8_t address[4]) {
    return address[0] >= 224 && address[0] <= 239;
}

in_addr interface_host_address(uint8_t iface) {
    in_addr address{};
    tamo_check(::inet_pton(AF_INET, hostnet::host_map().address_of(iface).c_str(), &address) == 1);
    return address;
}

constexpr uint16_t kDhcpServerPort = 67;
constexpr size_t kDhcpOptionsAt = 240;  // after the fixed fields and the magic cookie
constexpr uint8_t kDhcpMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kDhcpMessageType = 53;
constexpr uint8_t kDhcpAck = 5;

// The address a DHCP acknowledgement gives its client, if `message` is one.
bool acknowledged_address(const uint8_t* message, size_t size, uint8_t address[4]) {
    if (size < kDhcpOptionsAt || message[0] != 2 || std::memcmp(message + 236, kDhcpMagic, 4) != 0)
        return false;
    for (size_t at = kDhcpOptionsAt; at < size && message[at] != 255;) {
        if (message[at] == 0) {
            ++at;
            continue;
        }
        if (at + 1 >= size || at + 2 + message[at + 1] > size) return false;
        if (message[at] == kDhcpMessageType) {
            if (message[at + 1] != 1 || message[at + 2] != kDhcpAck) return false;
            std::memcpy(address, message + 16, 4);  // your-address
            return true;
        }
        at += 2 + message[at + 1];
    }
    return false;
}

}  // namespace

namespace ipport {

UdpSocket udp_open(uint8_t iface, uint16_t port) {
    tamo_check(iface < kInterfaceCount);
    const std::optional<uint16_t> host_port = hostnet::host_port(port);
    if (!host_port) return kNoUdpSocket;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoUdpSocket;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*host_port);
    address.sin_addr = interface_host_address(iface);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoUdpSocket;
    }
    std::lock_guard lock(sockets().mutex);
    const UdpSocket handle = sockets().next++;
    UdpState& state = sockets().open[handle];
    state.fd = fd;
    state.iface = iface;
    state.device_port = port;
    state.host_port = *host_port;
    return handle;
}

bool udp_join_multicast(UdpSocket socket, const uint8_t group[4]) {
    tamo_check(is_multicast(group));
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    tamo_check(state && state->group_fd < 0);
    // The group's datagrams reach a host socket bound to the group's address; the interface's
    // host address picks the host link they travel on, and what the device sends to the group
    // leaves from its own address.
    ip_mreq membership{};
    std::memcpy(&membership.imr_multiaddr, group, 4);
    membership.imr_interface = interface_host_address(state->iface);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(state->host_port);
    address.sin_addr = membership.imr_multiaddr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
        ::setsockopt(state->fd, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                     sizeof membership.imr_interface) != 0) {
        ::close(fd);
        return false;
    }
    state->group_fd = fd;
    return true;
}

long udp_receive(UdpSocket socket, void* data, size_t size, UdpPeer* from, uint32_t timeout_ms,
                 bool* to_group) {
    int fd, group_fd;
    uint8_t iface;
    {
        std::lock_guard lock(sockets().mutex);
        UdpState* state = find(socket);
        tamo_check(state);
        fd = state->fd;
        group_fd = state->group_fd;
        iface = state->iface;
    }
    const int ready = wait_readable(fd, group_fd, timeout_ms);
    if (ready < 0) return -1;
    fd = ready;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    const ssize_t length =
        ::recvfrom(fd, data, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    // What arrives while the link is away never reached the device.
    if (length < 0 || !hostip::interface_reachable(iface)) return -1;
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    state->last_peer = peer;
    state->has_peer = true;
    if (from) {
        std::memcpy(from->address, &peer.sin_addr, 4);
        // A peer on the host speaking from this socket's host port stands for one on the same
        // device port of the link (another responder of the same protocol).
        from->port =
            ntohs(peer.sin_port) == state->host_port ? state->device_port : ntohs(peer.sin_port);
    }
    if (to_group) *to_group = fd == group_fd;
    return length > static_cast<ssize_t>(size) ? static_cast<long>(size) : length;
}

bool udp_send(UdpSocket socket, const UdpPeer& to, const void* data, size_t size) {
    tamo_check(data || size == 0);
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    tamo_check(state);
    if (!hostip::interface_reachable(state->iface)) return false;
    uint8_t leased[4];
    if (state->iface == kInterfaceUsb && state->device_port == kDhcpServerPort &&
        acknowledged_address(static_cast<const uint8_t*>(data), size, leased)) {
        hostip::set_usb_computer_address(leased);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const bool broadcast = to.address[0] == 255 && to.address[1] == 255 && to.address[2] == 255 &&
                           to.address[3] == 255;
    if (broadcast) {
        if (!state->has_peer) return false;
        address = state->last_peer;
    } else if (is_multicast(to.address)) {
        // The group's members on the host listen at the host port of its device port.
        const std::optional<uint16_t> port = hostnet::host_port(to.port);
        if (!port) return false;
        std::memcpy(&address.sin_addr, to.address, 4);
        address.sin_port = htons(*port);
    } else {
        std::memcpy(&address.sin_addr, to.address, 4);
        address.sin_port = htons(to.port == state->device_port ? state->host_port : to.port);
    }
    return ::sendto(state->fd, data, size, 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(size);
}

void udp_close(UdpSocket socket) {
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    tamo_check(state);
    ::close(state->fd);
    if (state->group_fd >= 0) ::close(state->group_fd);
    sockets().open.erase(socket);
}

}  // namespace ipport

namespace hostip {

namespace detail {

void close_udp_sockets() {
    std::lock_guard lock(sockets().mutex);
    for (auto& [handle, state] : sockets().open) {
        ::close(state.fd);
        if (state.group_fd >= 0) ::close(state.group_fd);
    }
    sockets().open.clear();
}

}  // namespace detail

}  // namespace hostip
