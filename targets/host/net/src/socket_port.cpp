// Host implementation of the network library's socket port: host sockets that follow the device's
// interfaces (host_net.h), a poll that gives the simulated CPU away while it waits, wake-up
// channels, and a resolver thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check/tamo_check.h"
#include "hal/tamo_hal_crypto.h"
#include "host_console.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "host_net.h"
#include "kernel_port.h"
#include "net/ip_port.h"
#include "net/port.h"
#include "network/dhcp_server.h"

namespace {

constexpr uint8_t kInterfaces = ipport::kInterfaceCount;

// Where a datagram socket's last datagram came in: one of its interface sockets, or the socket of
// its datagrams through "WL" to the outside.
constexpr uint8_t kOutboundSource = kInterfaces;

// One port socket. A bound socket (a TCP listener or a datagram socket) stands for one host socket
// per interface it is bound on that is reachable now; a connection has one host socket.
struct HostSocket {
    bool listener = false;  // bound: a TCP listener, or with `datagram` a UDP socket
    bool datagram = false;
    NetAddr device_addr;                             // bound: the device address and port asked for
    std::array<int, kInterfaces> fds{};              // bound: host socket per interface, -1: none
    std::array<uint16_t, kInterfaces> host_ports{};  // bound: where each host socket is
    int fd = -1;                                     // connections
    NetAddr local;                          // connections: the local address the device sees
    uint8_t iface = kNetInterfaceLoopback;  // connections: the interface they run on
    bool outbound = false;
    uint16_t outbound_local_port = 0;
    // Datagram sockets: the host socket of datagrams to the outside (mapped, while "WL" is up),
    // the host socket udp_connect() fixed the peer of, and where the last datagram came from.
    int outbound_fd = -1;
    int connected_fd = -1;
    uint8_t last_source = 0;
    NetAddr last_peer;       // as the device saw it ...
    NetAddr last_peer_host;  // ... and as the host did

    HostSocket() { fds.fill(-1); }
    // Every host socket, for poll().
    template <typename Fn>
    void for_each_fd(Fn fn) const {
        if (!listener) {
            fn(fd);
            return;
        }
        for (int bound : fds)
            if (bound >= 0) fn(bound);
        if (outbound_fd >= 0) fn(outbound_fd);
    }
};

struct State {
    std::mutex mutex;
    bool mapped = false;
    hostnet::HostMap map;
    std::map<netport::Socket, HostSocket> sockets;
    netport::Socket next_handle = 1;
    std::set<uint16_t> own_outbound_ports;  // local ports of the firmware's own connections
};

State& state() {
    static State s;
    return s;
}

bool is_zero(const NetAddr& a) {
    for (int i = 0; i < (a.is_ip6 ? 16 : 4); i++) {
        if (a.ip[i] != 0) return false;
    }
    return true;
}

// The device's own loopback addresses; every other 127.x.y.z is a peer on the host.
bool is_device_loopback(const NetAddr& a) {
    if (!a.is_ip6) return a.ip[0] == 127 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 1;
    static const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.ip, kLoop6, 16) == 0;
}

socklen_t to_sockaddr(const NetAddr& a, sockaddr_storage* ss) {
    std::memset(ss, 0, sizeof *ss);
    if (a.is_ip6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(a.port);
        std::memcpy(&sin6->sin6_addr, a.ip, 16);
        return sizeof *sin6;
    }
    auto* sin = reinterpret_cast<sockaddr_in*>(ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(a.port);
    std::memcpy(&sin->sin_addr, a.ip, 4);
    return sizeof *sin;
}

NetAddr from_sockaddr(const sockaddr_storage& ss) {
    NetAddr a;
    if (ss.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        a.is_ip6 = true;
        std::memcpy(a.ip, &sin6->sin6_addr, 16);
        a.port = ntohs(sin6->sin6_port);
    } else {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
        std::memcpy(a.ip, &sin->sin_addr, 4);
        a.port = ntohs(sin->sin_port);
    }
    return a;
}

uint16_t local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? from_sockaddr(ss).port
                                                                        : 0;
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A bound host socket: a TCP listener, or a datagram socket.
int open_listener(const NetAddr& host_addr, bool datagram) {
    int fd =
        ::socket(host_addr.is_ip6 ? AF_INET6 : AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(host_addr, &ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        (!datagram && ::listen(fd, 128) != 0)) {
        ::close(fd);
        return -1;
    }
    set_nonblocking(fd);
    return fd;
}

NetAddr ip4(const uint8_t address[4]) {
    return net_addr_ip4(address[0], address[1], address[2], address[3]);
}

// ---- the interfaces as the firmware has them (mapped mode)

const char* kInterfaceNames[kInterfaces] = {"loopback", "WL", "EX"};

NetAddr device_address(uint8_t iface) {
    if (iface == kNetInterfaceLoopback) return net_addr_ip4(127, 0, 0, 1);
    return ip4(ipport::interface_ipv4(iface).address);
}

// The Wi-Fi network's client: its first address that is neither the device nor the gateway.
NetAddr wifi_client_address() {
    const ipport::Ipv4Config config = ipport::interface_ipv4(ipport::kInterfaceWifi);
    uint32_t address = 0, mask = 0, gateway = 0;
    for (int i = 0; i < 4; i++) {
        address = address << 8 | config.address[i];
        mask = mask << 8 | config.netmask[i];
        gateway = gateway << 8 | config.gateway[i];
    }
    const uint32_t network = address & mask;
    uint32_t client = address;  // a network of one address has no room for anyone else
    for (uint32_t host = 1; host <= 3 && (host & mask) == 0; host++) {
        if ((network | host) != address && (network | host) != gateway) {
            client = network | host;
            break;
        }
    }
    return net_addr_ip4(uint8_t(client >> 24), uint8_t(client >> 16), uint8_t(client >> 8),
                        uint8_t(client));
}

// The computer on the USB cable: the address it leased, else the first one it would get.
NetAddr usb_computer_address() {
    uint8_t leased[4];
    if (hostip::usb_computer_address(leased)) return ip4(leased);
    dhcp_entry pool[kDhcpPoolSize];
    dhcp_server_build_pool(ipport::interface_ipv4(ipport::kInterfaceUsb).address, pool,
                           kDhcpPoolSize);
    return ip4(pool[0].addr);
}

// How a host client on `iface` appears to the device.
NetAddr peer_address(uint8_t iface, const NetAddr& host_peer) {
    NetAddr peer = host_peer;
    if (iface == ipport::kInterfaceWifi) peer = wifi_client_address();
    if (iface == ipport::kInterfaceUsb) peer = usb_computer_address();
    peer.port = host_peer.port;
    return peer;
}

bool listens_on(const HostSocket& listener, uint8_t iface) {
    if (is_zero(listener.device_addr)) return true;
    if (iface == kNetInterfaceLoopback) return is_device_loopback(listener.device_addr);
    return hostip::interface_reachable(iface) &&
           net_addr_equal_ip(listener.device_addr, device_address(iface));
}

std::optional<uint16_t> map_port(const hostnet::HostMap& map, uint16_t device_port) {
    if (device_port == 0) return uint16_t{0};
    const int32_t base = device_port == 80 ? 8080 : device_port == 23 ? 2323 : device_port + 8000;
    const int32_t port = base + map.port_offset;
    if (port > 65535) return std::nullopt;
    return uint16_t(port);
}

// The host socket of `listener` on `iface` (loopback: a port the host picks). -1 on failure.
int open_interface_listener(const State& s, HostSocket& listener, uint8_t iface) {
    NetAddr host;
    const std::optional<uint16_t> port =
        iface == kNetInterfaceLoopback ? uint16_t{0} : map_port(s.map, listener.device_addr.port);
    if (!port || !net_addr_parse(s.map.address_of(iface), &host)) return -1;
    host.port = *port;
    const int fd = open_listener(host, listener.datagram);
    if (fd >= 0) listener.host_ports[iface] = local_port(fd);
    return fd;
}

// Closes a host socket of a bound socket: an interface's (`which` < kInterfaces) or the outbound.
void close_bound_fd(HostSocket& bound, uint8_t which) {
    int& fd = which < kInterfaces ? bound.fds[which] : bound.outbound_fd;
    if (bound.connected_fd == fd) bound.connected_fd = -1;
    ::close(fd);
    fd = -1;
    if (which < kInterfaces) bound.host_ports[which] = 0;
}

netport::Socket add_socket(HostSocket hs) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    netport::Socket h = s.next_handle++;
    s.sockets.emplace(h, std::move(hs));
    return h;
}

// The host socket of a connection.
int fd_of(netport::Socket h) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.sockets.find(h);
    return it == s.sockets.end() || it->second.listener ? -1 : it->second.fd;
}

bool virtual_clock_on_cpu() {
    return hostkernel::on_simulated_cpu() && hostkernel::clock() == hostkernel::Clock::Virtual;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wakers and the pollers waiting in virtual time.

struct netport::Waker {
    int fds[2] = {-1, -1};  // [0] read end (owner), [1] write end (any thread)
    int rescan = -1;        // eventfd: the host sockets changed, poll() looks at them again
    uint64_t serial = 0;
    kport::SemaphoreBlock sem_block;
    kport::SemaphoreHandle sem = nullptr;
    bool waiting = false;  // blocked on `sem` in a virtual-time poll
    // poll() saw messages on fds[0]: only then does waker_receive() read, so that a busy server
    // does not pay a system call per poll for a channel that is nearly always empty.
    bool messages_seen = false;
};

namespace {

struct Pollers {
    std::mutex mutex;
    std::vector<netport::Waker*> live;
    uint64_t next_serial = 1;
    bool irq_attached = false;
};

Pollers& pollers() {
    static Pollers p;
    return p;
}

// Interrupt handler: wakes every poller waiting in virtual time (a host thread produced data).
void wake_all_from_isr(void*) {
    Pollers& p = pollers();
    std::lock_guard lock(p.mutex);
    for (netport::Waker* w : p.live) {
        if (w->waiting) {
            bool woken = false;
            kport::semaphore_give_from_isr(w->sem, &woken);
            kport::yield_from_isr(woken);
        }
    }
}

// Socket activity of a task may make another task's sockets ready: in virtual time nothing else
// would wake that task before its timeout.
void notify_activity() {
    if (!virtual_clock_on_cpu()) return;
    Pollers& p = pollers();
    std::vector<netport::Waker*> waiting;
    {
        std::lock_guard lock(p.mutex);
        for (netport::Waker* w : p.live) {
            if (w->waiting) waiting.push_back(w);
        }
    }
    for (netport::Waker* w : waiting)
        kport::semaphore_give(w->sem);
}

// The host sockets behind some port sockets changed: every poller looks again. Any thread.
void rescan_pollers() {
    {
        Pollers& p = pollers();
        std::lock_guard lock(p.mutex);
        for (netport::Waker* w : p.live) {
            const uint64_t one = 1;
            (void)!::write(w->rescan, &one, sizeof one);
        }
        if (!p.irq_attached) return;
    }
    if (virtual_clock_on_cpu()) {
        notify_activity();
    } else if (!hostkernel::on_simulated_cpu() &&
               kport::scheduler_state() != kport::SchedulerState::NotStarted) {
        hostkernel::irq_raise(hostnet::kIrqLine);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Resolver thread.

namespace {

struct ResolveRequest {
    uint64_t waker_serial;
    unsigned long conn_id;
    std::string host;
};

std::atomic<hostnet::LookupFn> g_lookup{nullptr};

bool host_lookup(const char* host, NetAddr* out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    bool ok = false;
    if (getaddrinfo(host, nullptr, &hints, &list) == 0 && list != nullptr) {
        // Prefer IPv4: the device's stack speaks IPv4 first.
        const addrinfo* pick = list;
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_family == AF_INET) {
                pick = ai;
                break;
            }
        }
        sockaddr_storage ss{};
        std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
        *out = from_sockaddr(ss);
        out->port = 0;
        ok = true;
    }
    if (list != nullptr) freeaddrinfo(list);
    return ok;
}

// Lookups on a few host threads, started as needed: a lookup waits only while every thread is
// busy with another.
class Resolver {
  public:
    void submit(ResolveRequest request) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
        if (idle_ == 0 && threads_.size() < hostnet::kResolverThreads) {
            threads_.emplace_back([this] { run(); });
        } else {
            cv_.notify_one();
        }
    }
    ~Resolver() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            idle_++;
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            idle_--;
            if (stop_) return;
            ResolveRequest request = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            answer(request);
            lock.lock();
        }
    }

    static void answer(const ResolveRequest& request) {
        netport::ResolveAnswer result{};
        hostnet::LookupFn lookup = g_lookup.load();
        result.ok = (lookup != nullptr ? lookup : host_lookup)(request.host.c_str(), &result.addr);
        result.addr.port = 0;

        uint8_t msg[sizeof(netport::WakeHeader) + sizeof result];
        netport::WakeHeader header{netport::kWakeResolved, sizeof result, request.conn_id};
        std::memcpy(msg, &header, sizeof header);
        std::memcpy(msg + sizeof header, &result, sizeof result);
        Pollers& p = pollers();
        std::lock_guard lock(p.mutex);
        for (netport::Waker* w : p.live) {
            if (w->serial == request.waker_serial) {
                ::send(w->fds[1], msg, sizeof msg, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            }
        }
        if (p.irq_attached) hostkernel::irq_raise(hostnet::kIrqLine);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ResolveRequest> queue_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;  // threads waiting for a request
    bool stop_ = false;
};

Resolver& resolver() {
    static Resolver r;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

std::array<bool, kInterfaces> reachable_interfaces() {
    std::array<bool, kInterfaces> reachable{};
    for (uint8_t i = 0; i < kInterfaces; i++)
        reachable[i] = hostip::interface_reachable(i);
    return reachable;
}

// Opens and closes listeners' host sockets as their interfaces come and go, and cuts the
// connections of interfaces that went away. Under the state's lock, in mapped mode.
void sync_locked(State& s) {
    const std::array<bool, kInterfaces> reachable = reachable_interfaces();
    for (auto& [handle, hs] : s.sockets) {
        if (!hs.listener) {
            if (!reachable[hs.iface]) ::shutdown(hs.fd, SHUT_RDWR);
            continue;
        }
        for (uint8_t i = 0; i < kInterfaces; i++) {
            const bool wanted = reachable[i] && listens_on(hs, i);
            if (wanted && hs.fds[i] < 0) {
                hs.fds[i] = open_interface_listener(s, hs, i);
                if (hs.fds[i] < 0) {
                    hostconsole::notice(
                        "host network: device port " + std::to_string(hs.device_addr.port) +
                        " on " + kInterfaceNames[i] + " has no host port: " + std::strerror(errno));
                }
            } else if (!wanted && hs.fds[i] >= 0) {
                close_bound_fd(hs, i);
            }
        }
        if (hs.outbound_fd >= 0 && !reachable[ipport::kInterfaceWifi])
            close_bound_fd(hs, kOutboundSource);
    }
}

}  // namespace

namespace hostip::detail {

void sync_sockets() {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.mapped) return;
        sync_locked(s);
    }
    rescan_pollers();
}

void close_library_sockets() {
    std::map<netport::Socket, HostSocket> left;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        left.swap(s.sockets);
        s.own_outbound_ports.clear();
    }
    for (auto& [handle, hs] : left)
        hs.for_each_fd([](int fd) { ::close(fd); });
    // The managers they belonged to are gone with their threads: nobody waits on their channels.
    Pollers& p = pollers();
    std::lock_guard lock(p.mutex);
    for (netport::Waker* w : p.live) {
        ::close(w->fds[0]);
        ::close(w->fds[1]);
        ::close(w->rescan);
    }
    p.live.clear();
}

}  // namespace hostip::detail

namespace hostnet {

std::string HostMap::address_of(uint8_t iface) const {
    switch (iface) {
        case ipport::kInterfaceWifi:
            return wifi_address;
        case ipport::kInterfaceUsb:
            return usb_address;
        default:
            return "127.0.0.1";
    }
}

void set_host_map(const HostMap& map) {
    NetAddr parsed;
    tamo_check(map.port_offset >= 0 && map.port_offset <= kMaxPortOffset);
    tamo_check(net_addr_parse(map.wifi_address, &parsed) && !parsed.is_ip6);
    tamo_check(net_addr_parse(map.usb_address, &parsed) && !parsed.is_ip6);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        tamo_check(s.sockets.empty());
        s.map = map;
        s.mapped = true;
    }
}

void clear_host_map() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    tamo_check(s.sockets.empty());
    s.map = HostMap{};
    s.mapped = false;
}

HostMap host_map() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.map;
}

std::optional<uint16_t> host_port(uint16_t device_port) {
    return map_port(host_map(), device_port);
}

void set_lookup(LookupFn lookup) {
    g_lookup.store(lookup);
}

}  // namespace hostnet

namespace netport {

namespace {

// A TCP listener or a datagram socket on every interface the device address `addr` covers.
Socket bind_on_interfaces(const NetAddr& addr, bool datagram) {
    HostSocket hs;
    hs.listener = true;
    hs.datagram = datagram;
    hs.device_addr = addr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.mapped) {
        hs.fds[kNetInterfaceLoopback] = open_listener(addr, datagram);
        if (hs.fds[kNetInterfaceLoopback] < 0) return kNoSocket;
    } else {
        const std::array<bool, kInterfaces> reachable = reachable_interfaces();
        bool bound = false;  // the address is one of the device's
        for (uint8_t i = 0; i < kInterfaces; i++) {
            if (!reachable[i] || !listens_on(hs, i)) continue;
            bound = true;
            hs.fds[i] = open_interface_listener(s, hs, i);
            if (hs.fds[i] < 0) {
                for (uint8_t open = 0; open < i; open++)
                    if (hs.fds[open] >= 0) close_bound_fd(hs, open);
                return kNoSocket;
            }
        }
        if (!bound && !is_zero(addr)) return kNoSocket;
    }
    const Socket h = s.next_handle++;
    s.sockets.emplace(h, std::move(hs));
    return h;
}

}  // namespace

Socket tcp_listen(const NetAddr& addr) {
    return bind_on_interfaces(addr, false);
}

Socket tcp_accept(Socket listener, NetAddr* local, NetAddr* remote, uint8_t* iface) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.sockets.find(listener);
    if (it == s.sockets.end() || !it->second.listener || it->second.datagram) return kNoSocket;
    const HostSocket& ls = it->second;
    bool exhausted = false;
    for (uint8_t i = 0; i < kInterfaces; i++) {
        if (ls.fds[i] < 0) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept(ls.fds[i], reinterpret_cast<sockaddr*>(&ss), &len);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                exhausted = true;
            }
            continue;
        }
        set_nonblocking(fd);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        HostSocket conn;
        conn.fd = fd;
        conn.iface = i;
        NetAddr peer = from_sockaddr(ss);
        if (!s.mapped) {
            sockaddr_storage local_ss{};
            socklen_t local_len = sizeof local_ss;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local_ss), &local_len);
            conn.local = from_sockaddr(local_ss);
        } else {
            const bool own =
                s.own_outbound_ports.contains(peer.port) && !peer.is_ip6 && peer.ip[0] == 127;
            if (i == kNetInterfaceLoopback && !own) {
                // Only the firmware itself may reach the device's loopback.
                ::close(fd);
                continue;
            }
            conn.local = device_address(i);
            conn.local.port = ls.device_addr.port != 0 ? ls.device_addr.port : local_port(fd);
            const uint16_t peer_port = peer.port;
            peer = own ? device_address(i) : peer_address(i, peer);
            peer.port = peer_port;
        }
        *local = conn.local;
        *remote = peer;
        *iface = i;
        const Socket h = s.next_handle++;
        s.sockets.emplace(h, std::move(conn));
        return h;
    }
    return exhausted ? kNoResources : kNoSocket;
}

namespace {

// Where a connection of the firmware to `addr` goes on the host (mapped mode): the device's own
// listeners for its own addresses, else the host network through "WL". False: no route.
bool route(const State& s, const NetAddr& addr, bool datagram, NetAddr* target, uint8_t* iface,
           bool* own) {
    const std::array<bool, kInterfaces> reachable = reachable_interfaces();
    for (uint8_t i = 0; i < kInterfaces; i++) {
        const bool is_own = i == kNetInterfaceLoopback
                                ? is_device_loopback(addr)
                                : reachable[i] && net_addr_equal_ip(addr, device_address(i));
        if (!is_own) continue;
        for (const auto& [handle, hs] : s.sockets) {
            if (!hs.listener || hs.datagram != datagram || hs.fds[i] < 0 ||
                hs.device_addr.port != addr.port)
                continue;
            net_addr_parse(s.map.address_of(i), target);
            target->port = hs.host_ports[i];
            *iface = i;
            *own = true;
            return true;
        }
        return false;  // nothing listens there: refused
    }
    if (!reachable[ipport::kInterfaceWifi]) return false;
    *target = addr;
    *iface = ipport::kInterfaceWifi;
    *own = false;
    return true;
}

}  // namespace

Socket tcp_connect(const NetAddr& addr) {
    NetAddr target = addr;
    uint8_t iface = kNetInterfaceLoopback;
    bool own = false;
    bool mapped;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        mapped = s.mapped;
        if (mapped && !route(s, addr, false, &target, &iface, &own)) return kNoSocket;
    }
    int fd = ::socket(target.is_ip6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return kNoSocket;
    set_nonblocking(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(target, &ss);
    // Bind first so that the local port is known before the peer can accept.
    sockaddr_storage any{};
    any.ss_family = ss.ss_family;
    ::bind(fd, reinterpret_cast<sockaddr*>(&any),
           ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    HostSocket hs;
    hs.fd = fd;
    hs.iface = iface;
    hs.outbound = true;
    hs.outbound_local_port = local_port(fd);
    if (mapped) {
        hs.local = device_address(iface);
        hs.local.port = hs.outbound_local_port;
    }
    if (own) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.own_outbound_ports.insert(hs.outbound_local_port);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
        if (own) {
            State& s = state();
            std::lock_guard lock(s.mutex);
            s.own_outbound_ports.erase(hs.outbound_local_port);
        }
        ::close(fd);
        return kNoSocket;
    }
    Socket h = add_socket(std::move(hs));
    notify_activity();
    return h;
}

int connect_result(Socket s) {
    int fd = fd_of(s);
    if (fd < 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err == EINPROGRESS || err == EALREADY) return 1;
    if (err != 0) return -1;
    sockaddr_storage ss{};
    socklen_t plen = sizeof ss;
    // Connected only when the peer is known; a refused connection has no peer.
    return getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &plen) == 0 ? 0 : -1;
}

namespace {

// The host socket that carries a datagram of `hs` to the device address `to`, and where on the
// host it goes: a socket of the device's own goes through the datagram socket's loopback host
// socket, the outside through a host socket of its own while "WL" is up. -1: no route.
int datagram_route(const State& s, HostSocket& hs, const NetAddr& to, NetAddr* target) {
    if (!s.mapped) {
        *target = to;
        return hs.fds[kNetInterfaceLoopback];
    }
    uint8_t iface;
    bool own;
    if (!route(s, to, true, target, &iface, &own)) return -1;
    if (own) {
        for (int fd : hs.fds)
            if (fd >= 0) return fd;
        return -1;
    }
    if (hs.outbound_fd < 0) {
        NetAddr any;
        any.is_ip6 = target->is_ip6;
        hs.outbound_fd = open_listener(any, true);
    }
    return hs.outbound_fd;
}

HostSocket* find_datagram(State& s, Socket socket) {
    auto it = s.sockets.find(socket);
    return it == s.sockets.end() || !it->second.datagram ? nullptr : &it->second;
}

}  // namespace

Socket udp_open(const NetAddr& local) {
    return bind_on_interfaces(local, true);
}

bool udp_connect(Socket s, const NetAddr& remote) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    HostSocket* hs = find_datagram(st, s);
    NetAddr target;
    const int fd = hs ? datagram_route(st, *hs, remote, &target) : -1;
    if (fd < 0) return false;
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(target, &ss);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return false;
    hs->connected_fd = fd;
    return true;
}

long udp_send(Socket s, const void* data, size_t length, const NetAddr* to) {
    ssize_t n;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        HostSocket* hs = find_datagram(st, s);
        if (hs == nullptr) return kFailed;
        if (to == nullptr) {
            if (hs->connected_fd < 0) return kFailed;
            n = ::send(hs->connected_fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // An answer leaves where the last datagram came in, to where the host saw its sender
            // (which the device may know under another address).
            NetAddr target;
            int fd;
            if (net_addr_equal_ip(*to, hs->last_peer) && to->port == hs->last_peer.port) {
                fd = hs->last_source < kInterfaces ? hs->fds[hs->last_source] : hs->outbound_fd;
                target = hs->last_peer_host;
            } else {
                fd = datagram_route(st, *hs, *to, &target);
            }
            if (fd < 0) return kFailed;
            sockaddr_storage ss;
            socklen_t len = to_sockaddr(target, &ss);
            n = ::sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&ss), len);
        }
    }
    if (n >= 0) {
        notify_activity();
        return long(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? kWouldBlock : kFailed;
}

long udp_recv(Socket s, void* data, size_t length, NetAddr* from) {
    State& st = state();
    std::unique_lock lock(st.mutex);
    HostSocket* hs = find_datagram(st, s);
    if (hs == nullptr) return kFailed;
    for (uint8_t source = 0; source <= kOutboundSource; source++) {
        const int fd = source < kInterfaces ? hs->fds[source] : hs->outbound_fd;
        if (fd < 0) continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const ssize_t n = ::recvfrom(fd, data, length, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return errno == ECONNREFUSED ? kClosed : kFailed;
        }
        const NetAddr host_peer = from_sockaddr(ss);
        // Peers on the Wi-Fi or USB network are seen there; the outside and the device itself
        // as they are.
        const NetAddr peer = st.mapped && source < kInterfaces && source != kNetInterfaceLoopback
                                 ? peer_address(source, host_peer)
                                 : host_peer;
        hs->last_source = source;
        hs->last_peer = peer;
        hs->last_peer_host = host_peer;
        lock.unlock();
        if (from) *from = peer;
        notify_activity();
        return long(std::min(size_t(n), length));
    }
    return kWouldBlock;
}

bool local_address(Socket s, NetAddr* local, uint8_t* iface) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    auto it = st.sockets.find(s);
    if (it == st.sockets.end()) return false;
    const HostSocket& hs = it->second;
    if (st.mapped) {
        *local = hs.listener ? hs.device_addr : hs.local;
        *iface = hs.listener ? kNetInterfaceLoopback : hs.iface;
        // A datagram socket on any port has the one its outside or loopback host socket got.
        const int bound = hs.outbound_fd >= 0 ? hs.outbound_fd : hs.fds[kNetInterfaceLoopback];
        if (hs.datagram && local->port == 0 && bound >= 0) local->port = local_port(bound);
        if (hs.datagram && hs.connected_fd >= 0 && hs.connected_fd == hs.outbound_fd)
            *iface = ipport::kInterfaceWifi;
        return true;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = hs.listener ? hs.fds[kNetInterfaceLoopback] : hs.fd;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    *local = from_sockaddr(ss);
    *iface = kNetInterfaceLoopback;
    return true;
}

long send(Socket s, const void* data, size_t length) {
    int fd = fd_of(s);
    if (fd < 0) return kFailed;
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        notify_activity();
        return long(n);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return errno == EPIPE || errno == ECONNRESET ? kClosed : kFailed;
}

long recv(Socket s, void* data, size_t length) {
    int fd = fd_of(s);
    if (fd < 0) return kFailed;
    ssize_t n = ::recv(fd, data, length, MSG_DONTWAIT);
    if (n > 0) {
        notify_activity();
        return long(n);
    }
    if (n == 0) return kClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

void shutdown_send(Socket s) {
    int fd = fd_of(s);
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void close(Socket s) {
    HostSocket hs;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        auto it = st.sockets.find(s);
        if (it == st.sockets.end()) return;
        hs = std::move(it->second);
        st.sockets.erase(it);
        if (hs.outbound) st.own_outbound_ports.erase(hs.outbound_local_port);
    }
    hs.for_each_fd([](int fd) { ::close(fd); });
    notify_activity();
}

Waker* waker_open() {
    auto w = std::make_unique<Waker>();
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, w->fds) != 0) {
        return nullptr;
    }
    w->rescan = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->rescan < 0) {
        ::close(w->fds[0]);
        ::close(w->fds[1]);
        return nullptr;
    }
    int size = 256 * 1024;
    setsockopt(w->fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    w->sem = kport::semaphore_create_binary_static(&w->sem_block);
    // Attached at every open: a kernel run that ended may have cleared its lines.
    hostkernel::irq_attach(hostnet::kIrqLine, "NetPort", wake_all_from_isr, nullptr);
    Pollers& p = pollers();
    std::lock_guard lock(p.mutex);
    p.irq_attached = true;
    w->serial = p.next_serial++;
    p.live.push_back(w.get());
    return w.release();
}

void waker_close(Waker* waker) {
    {
        Pollers& p = pollers();
        std::lock_guard lock(p.mutex);
        std::erase(p.live, waker);
    }
    ::close(waker->fds[0]);
    ::close(waker->fds[1]);
    ::close(waker->rescan);
    kport::semaphore_delete(waker->sem);
    delete waker;
}

bool waker_send(Waker* waker, const void* head, size_t head_length, const void* payload,
                size_t payload_length) {
    iovec parts[2] = {{const_cast<void*>(head), head_length},
                      {const_cast<void*>(payload), payload_length}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    if (::sendmsg(waker->fds[1], &msg, MSG_DONTWAIT | MSG_NOSIGNAL) !=
        ssize_t(head_length + payload_length)) {
        return false;
    }
    if (virtual_clock_on_cpu()) {
        kport::semaphore_give(waker->sem);
    } else if (!hostkernel::on_simulated_cpu() &&
               kport::scheduler_state() != kport::SchedulerState::NotStarted) {
        hostkernel::irq_raise(hostnet::kIrqLine);
    }
    return true;
}

long waker_receive(Waker* waker, void* buf, size_t size) {
    if (!waker->messages_seen) return -1;
    ssize_t n = ::recv(waker->fds[0], buf, size, MSG_DONTWAIT);
    if (n < 0) waker->messages_seen = false;
    return n < 0 ? -1 : long(n);
}

namespace {

struct PollCall {
    std::vector<pollfd>* fds;
    int timeout;
    int result;
};

void run_poll(void* context) {
    auto* call = static_cast<PollCall*>(context);
    call->result = ::poll(call->fds->data(), call->fds->size(), call->timeout);
}

}  // namespace

bool poll(std::span<PollItem> items, Waker* waker, uint32_t timeout_ms) {
    thread_local std::vector<pollfd> fds;
    thread_local std::vector<size_t> owner;  // item index of each pollfd
    fds.clear();
    owner.clear();
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        for (size_t i = 0; i < items.size(); i++) {
            items[i].ready = 0;
            auto it = st.sockets.find(items[i].socket);
            if (it == st.sockets.end()) continue;
            short events = 0;
            if (items[i].want & kPollRead) events |= POLLIN;
            if (items[i].want & kPollWrite) events |= POLLOUT;
            it->second.for_each_fd([&](int fd) {
                fds.push_back({fd, events, 0});
                owner.push_back(i);
            });
        }
    }
    fds.push_back({waker->rescan, POLLIN, 0});
    fds.push_back({waker->fds[0], POLLIN, 0});

    PollCall call{&fds, 0, 0};
    if (virtual_clock_on_cpu()) {
        // Virtual time: look without waiting, then block in the kernel so that time can move
        // on; socket activity of other tasks and host threads gives the semaphore.
        uint64_t deadline = kport::tick_count() + uint64_t(timeout_ms);
        while (true) {
            run_poll(&call);
            if (call.result != 0) break;
            uint64_t now = kport::tick_count();
            if (now >= deadline) break;
            {
                std::lock_guard lock(pollers().mutex);
                waker->waiting = true;
            }
            kport::semaphore_take(waker->sem, kport::Tick(deadline - now));
            std::lock_guard lock(pollers().mutex);
            waker->waiting = false;
        }
    } else {
        // A look without waiting first: when something is ready already (a busy server), the
        // CPU is not given away and taken back for nothing.
        run_poll(&call);
        call.timeout = int(std::min<uint32_t>(timeout_ms, 0x7FFFFFFF));
        if (call.result != 0 || call.timeout == 0) {
        } else if (kport::scheduler_state() == kport::SchedulerState::NotStarted) {
            run_poll(&call);
        } else {
            kport::run_blocking_host_call(run_poll, &call);
        }
    }
    waker->messages_seen = call.result > 0 && fds.back().revents != 0;
    if (call.result <= 0) return false;
    bool any = waker->messages_seen;
    if (fds[fds.size() - 2].revents != 0) {
        uint64_t count;
        (void)!::read(waker->rescan, &count, sizeof count);
        any = true;  // the caller polls again, with the new host sockets
    }
    for (size_t k = 0; k + 2 < fds.size(); k++) {
        short r = fds[k].revents;
        if (r == 0) continue;
        PollItem& item = items[owner[k]];
        if (r & POLLIN) item.ready |= kPollRead;
        if (r & POLLOUT) item.ready |= kPollWrite;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) item.ready |= kPollError;
        any = true;
    }
    return any;
}

bool resolve_start(Waker* waker, unsigned long conn_id, const char* host) {
    resolver().submit({waker->serial, conn_id, host});
    return true;
}

uint64_t now_ms() {
    if (kport::scheduler_state() != kport::SchedulerState::NotStarted) {
        return kport::time_us() / 1000u;
    }
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void random_fill(void* out, size_t length) {
    tamo_hal_random_fill(out, length);
}

}  // namespace netport
