// Datagram sockets of the IP port on the host (see host_ip.h): one host UDP socket per device
// socket, bound to the interface's host address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "check/tamo_check.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "kernel_port.h"
#include "net/ip_port.h"

namespace {

struct Binding {
    std::string host_address;
    int32_t port_offset;
};

struct UdpState {
    int fd = -1;
    sockaddr_in last_peer{};  // the link's peer: who spoke last
    bool has_peer = false;
};

struct Sockets {
    std::mutex mutex;
    std::array<Binding, ipport::kInterfaceCount> bindings{
        {{"127.0.0.1", 8000}, {"127.0.0.1", 8000}, {"127.0.0.2", 8000}}};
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
    int fd;
    int timeout_ms;
    int result;
};

void run_poll(void* context) {
    auto* call = static_cast<PollCall*>(context);
    pollfd item{call->fd, POLLIN, 0};
    call->result = ::poll(&item, 1, call->timeout_ms);
}

// Waits until the socket is readable or the time is up; in virtual time it looks and sleeps in
// ticks so that the clock can move on.
bool wait_readable(int fd, uint32_t timeout_ms) {
    PollCall call{fd, 0, 0};
    if (hostkernel::on_simulated_cpu() && hostkernel::clock() == hostkernel::Clock::Virtual) {
        const uint64_t deadline = uint64_t(kport::tick_count()) + timeout_ms;
        for (;;) {
            run_poll(&call);
            if (call.result > 0) return true;
            if (kport::tick_count() >= deadline) return false;
            kport::task_delay(1);
        }
    }
    call.timeout_ms = static_cast<int>(timeout_ms);
    kport::run_blocking_host_call(run_poll, &call);
    return call.result > 0;
}

}  // namespace

namespace ipport {

UdpSocket udp_open(uint8_t iface, uint16_t port) {
    tamo_check(iface < kInterfaceCount);
    Binding binding;
    {
        std::lock_guard lock(sockets().mutex);
        binding = sockets().bindings[iface];
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoUdpSocket;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port + binding.port_offset));
    if (::inet_pton(AF_INET, binding.host_address.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoUdpSocket;
    }
    std::lock_guard lock(sockets().mutex);
    const UdpSocket handle = sockets().next++;
    sockets().open[handle].fd = fd;
    return handle;
}

long udp_receive(UdpSocket socket, void* data, size_t size, UdpPeer* from, uint32_t timeout_ms) {
    int fd;
    {
        std::lock_guard lock(sockets().mutex);
        UdpState* state = find(socket);
        tamo_check(state);
        fd = state->fd;
    }
    if (!wait_readable(fd, timeout_ms)) return -1;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    const ssize_t length =
        ::recvfrom(fd, data, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    if (length < 0) return -1;
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    state->last_peer = peer;
    state->has_peer = true;
    if (from) {
        std::memcpy(from->address, &peer.sin_addr, 4);
        from->port = ntohs(peer.sin_port);
    }
    return length > static_cast<ssize_t>(size) ? static_cast<long>(size) : length;
}

bool udp_send(UdpSocket socket, const UdpPeer& to, const void* data, size_t size) {
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    tamo_check(state);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const bool broadcast = to.address[0] == 255 && to.address[1] == 255 && to.address[2] == 255 &&
                           to.address[3] == 255;
    if (broadcast) {
        if (!state->has_peer) return false;
        address = state->last_peer;
    } else {
        std::memcpy(&address.sin_addr, to.address, 4);
        address.sin_port = htons(to.port);
    }
    return ::sendto(state->fd, data, size, 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(size);
}

void udp_close(UdpSocket socket) {
    std::lock_guard lock(sockets().mutex);
    UdpState* state = find(socket);
    tamo_check(state);
    ::close(state->fd);
    sockets().open.erase(socket);
}

}  // namespace ipport

namespace hostip {

void set_udp_binding(uint8_t iface, const char* host_address, int32_t port_offset) {
    tamo_check(iface < ipport::kInterfaceCount && host_address);
    std::lock_guard lock(sockets().mutex);
    sockets().bindings[iface] = {host_address, port_offset};
}

namespace detail {

void close_udp_sockets() {
    std::lock_guard lock(sockets().mutex);
    for (auto& [handle, state] : sockets().open)
        ::close(state.fd);
    sockets().open.clear();
}

}  // namespace detail

}  // namespace hostip
