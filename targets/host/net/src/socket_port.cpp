// Host implementation of the network library's socket port: host sockets, a poll that gives the
// simulated CPU away while it waits, wake-up channels, and a resolver thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_kernel.h"
#include "host_net.h"
#include "kernel_port.h"
#include "net/port.h"

namespace {

struct Iface {
    std::string name;
    NetAddr device_ip;
    std::string host_ip;
    int32_t port_offset;
    NetAddr peer_ip;
};

// One port socket: a listener may stand for several host sockets (one per interface).
struct HostSocket {
    std::vector<int> fds;
    std::vector<uint8_t> ifaces;  // interface of each fd
    uint16_t device_port = 0;     // listeners: the device port they were asked for
    bool datagram = false;        // a UDP socket (bound: one host socket per interface)
    size_t last_fd = 0;           // datagram: index of the fd the last datagram came in on
    NetAddr last_peer;            // datagram: its sender as the device saw it ...
    NetAddr last_peer_host;       // ... and as the host saw it
    bool outbound = false;
    uint16_t outbound_local_port = 0;
};

struct State {
    std::mutex mutex;
    std::vector<Iface> ifaces;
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

bool is_loopback(const NetAddr& a) {
    if (!a.is_ip6) return a.ip[0] == 127;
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

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A bound host socket: a TCP listener, or a datagram socket.
int open_listener(const NetAddr& host_addr, bool datagram = false) {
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

netport::Socket add_socket(HostSocket hs) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    netport::Socket h = s.next_handle++;
    s.sockets.emplace(h, std::move(hs));
    return h;
}

int fd_of(netport::Socket h) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.sockets.find(h);
    return it == s.sockets.end() || it->second.fds.empty() ? -1 : it->second.fds.front();
}

// Where a connection or datagram to the device address `addr` goes on the host: an interface's
// device address goes to its host socket (true); every other address is the host's as is.
bool map_destination(const NetAddr& addr, NetAddr* target, uint8_t* index) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (size_t i = 0; i < s.ifaces.size(); i++) {
        const Iface& ifc = s.ifaces[i];
        bool hit = net_addr_equal_ip(addr, ifc.device_ip) ||
                   (i == kNetInterfaceLoopback && is_loopback(addr));
        NetAddr host;
        if (hit && net_addr_parse(ifc.host_ip, &host)) {
            host.port = uint16_t(addr.port + ifc.port_offset);
            *target = host;
            *index = uint8_t(i);
            return true;
        }
    }
    return false;
}

bool virtual_clock_on_cpu() {
    return hostkernel::on_simulated_cpu() && hostkernel::clock() == hostkernel::Clock::Virtual;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wakers and the pollers waiting in virtual time.

struct netport::Waker {
    int fds[2] = {-1, -1};  // [0] read end (owner), [1] write end (any thread)
    uint64_t serial = 0;
    kport::SemaphoreBlock sem_block;
    kport::SemaphoreHandle sem = nullptr;
    bool waiting = false;  // blocked on `sem` in a virtual-time poll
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

namespace hostnet {

void set_interfaces(std::span<const Interface> interfaces) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ifaces.clear();
    for (const Interface& i : interfaces) {
        s.ifaces.push_back({i.name, i.device_ip, i.host_ip, i.port_offset, i.peer_ip});
    }
}

void set_lookup(LookupFn lookup) {
    g_lookup.store(lookup);
}

void clear_interfaces() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ifaces.clear();
}

}  // namespace hostnet

namespace netport {

namespace {

// One bound host socket per interface the device address `addr` covers (TCP or UDP).
Socket bind_on_interfaces(const NetAddr& addr, bool datagram) {
    HostSocket hs;
    hs.device_port = addr.port;
    hs.datagram = datagram;
    std::vector<Iface> ifaces;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        ifaces = s.ifaces;
    }
    if (ifaces.empty()) {
        int fd = open_listener(addr, datagram);
        if (fd < 0) return kNoSocket;
        hs.fds.push_back(fd);
        hs.ifaces.push_back(kNetInterfaceLoopback);
    } else {
        for (size_t i = 0; i < ifaces.size(); i++) {
            if (!is_zero(addr) && !net_addr_equal_ip(addr, ifaces[i].device_ip)) continue;
            NetAddr host;
            if (!net_addr_parse(ifaces[i].host_ip, &host)) continue;
            host.port = addr.port == 0 ? 0 : uint16_t(addr.port + ifaces[i].port_offset);
            int fd = open_listener(host, datagram);
            if (fd < 0) {
                for (int open_fd : hs.fds)
                    ::close(open_fd);
                return kNoSocket;
            }
            hs.fds.push_back(fd);
            hs.ifaces.push_back(uint8_t(i));
        }
        if (hs.fds.empty()) return kNoSocket;
    }
    return add_socket(std::move(hs));
}

}  // namespace

Socket tcp_listen(const NetAddr& addr) {
    return bind_on_interfaces(addr, false);
}

Socket tcp_accept(Socket listener, NetAddr* local, NetAddr* remote, uint8_t* iface) {
    State& s = state();
    std::vector<int> fds;
    std::vector<uint8_t> fd_ifaces;
    uint16_t device_port = 0;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.sockets.find(listener);
        if (it == s.sockets.end()) return kNoSocket;
        fds = it->second.fds;
        fd_ifaces = it->second.ifaces;
        device_port = it->second.device_port;
    }
    bool exhausted = false;
    for (size_t i = 0; i < fds.size(); i++) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept(fds[i], reinterpret_cast<sockaddr*>(&ss), &len);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                exhausted = true;
            }
            continue;
        }
        set_nonblocking(fd);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        NetAddr peer = from_sockaddr(ss);
        sockaddr_storage ls{};
        socklen_t llen = sizeof ls;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ls), &llen);
        NetAddr loc = from_sockaddr(ls);
        uint8_t index = fd_ifaces[i];
        {
            std::lock_guard lock(s.mutex);
            if (!s.ifaces.empty()) {
                const Iface& ifc = s.ifaces[index];
                if (index == kNetInterfaceLoopback && !s.own_outbound_ports.contains(peer.port)) {
                    // Only the firmware itself may reach the device's loopback.
                    ::close(fd);
                    continue;
                }
                uint16_t port = device_port != 0 ? device_port : loc.port;
                loc = ifc.device_ip;
                loc.port = port;
                if (!is_zero(ifc.peer_ip)) {
                    uint16_t peer_port = peer.port;
                    peer = ifc.peer_ip;
                    peer.port = peer_port;
                }
            }
        }
        *local = loc;
        *remote = peer;
        *iface = index;
        HostSocket hs;
        hs.fds.push_back(fd);
        hs.ifaces.push_back(index);
        return add_socket(std::move(hs));
    }
    return exhausted ? kNoResources : kNoSocket;
}

Socket tcp_connect(const NetAddr& addr) {
    NetAddr target = addr;
    uint8_t index = kNetInterfaceLoopback;
    bool mapped = map_destination(addr, &target, &index);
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
    sockaddr_storage ls{};
    socklen_t llen = sizeof ls;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ls), &llen);
    HostSocket hs;
    hs.fds.push_back(fd);
    hs.ifaces.push_back(index);
    hs.outbound = true;
    hs.outbound_local_port = from_sockaddr(ls).port;
    if (mapped) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.own_outbound_ports.insert(hs.outbound_local_port);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 && errno != EINPROGRESS) {
        if (mapped) {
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

Socket udp_open(const NetAddr& local) {
    return bind_on_interfaces(local, true);
}

bool udp_connect(Socket s, const NetAddr& remote) {
    NetAddr target = remote;
    uint8_t index = kNetInterfaceLoopback;
    map_destination(remote, &target, &index);
    int fd = fd_of(s);
    if (fd < 0) return false;
    sockaddr_storage ss;
    socklen_t len = to_sockaddr(target, &ss);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return false;
    State& st = state();
    std::lock_guard lock(st.mutex);
    auto it = st.sockets.find(s);
    if (it != st.sockets.end()) it->second.ifaces.front() = index;
    return true;
}

long udp_send(Socket s, const void* data, size_t length, const NetAddr* to) {
    int fd = -1;
    NetAddr reply_to;
    bool mapped_reply = false;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        auto it = st.sockets.find(s);
        if (it == st.sockets.end() || it->second.fds.empty()) return kFailed;
        // A bound socket answers on the interface the last datagram came in on, and its sender
        // (which the device may see under another address) where the host saw it.
        const HostSocket& hs = it->second;
        fd = hs.fds[std::min(hs.last_fd, hs.fds.size() - 1)];
        if (to != nullptr && net_addr_equal_ip(*to, hs.last_peer) &&
            to->port == hs.last_peer.port) {
            reply_to = hs.last_peer_host;
            to = &reply_to;
            mapped_reply = true;
        }
    }
    ssize_t n;
    if (to == nullptr) {
        n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        NetAddr target = *to;
        uint8_t index = kNetInterfaceLoopback;
        if (!mapped_reply) map_destination(*to, &target, &index);
        sockaddr_storage ss;
        socklen_t len = to_sockaddr(target, &ss);
        n = ::sendto(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&ss), len);
    }
    if (n >= 0) {
        notify_activity();
        return long(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? kWouldBlock : kFailed;
}

long udp_recv(Socket s, void* data, size_t length, NetAddr* from) {
    std::vector<int> fds;
    std::vector<uint8_t> fd_ifaces;
    {
        State& st = state();
        std::lock_guard lock(st.mutex);
        auto it = st.sockets.find(s);
        if (it == st.sockets.end()) return kFailed;
        fds = it->second.fds;
        fd_ifaces = it->second.ifaces;
    }
    for (size_t i = 0; i < fds.size(); i++) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ssize_t n = ::recvfrom(fds[i], data, length, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&ss), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return errno == ECONNREFUSED ? kClosed : kFailed;
        }
        NetAddr peer = from_sockaddr(ss);
        {
            State& st = state();
            std::lock_guard lock(st.mutex);
            auto it = st.sockets.find(s);
            const NetAddr host_peer = peer;
            if (fd_ifaces[i] < st.ifaces.size() && !is_zero(st.ifaces[fd_ifaces[i]].peer_ip)) {
                peer = st.ifaces[fd_ifaces[i]].peer_ip;
                peer.port = host_peer.port;
            }
            if (it != st.sockets.end()) {
                it->second.last_fd = i;
                it->second.last_peer = peer;
                it->second.last_peer_host = host_peer;
            }
        }
        if (from) *from = peer;
        notify_activity();
        return long(std::min(size_t(n), length));
    }
    return kWouldBlock;
}

bool local_address(Socket s, NetAddr* local, uint8_t* iface) {
    State& st = state();
    int fd;
    uint8_t index;
    uint16_t device_port;
    {
        std::lock_guard lock(st.mutex);
        auto it = st.sockets.find(s);
        if (it == st.sockets.end() || it->second.fds.empty()) return false;
        fd = it->second.fds.front();
        index = it->second.ifaces.front();
        device_port = it->second.device_port;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    NetAddr loc = from_sockaddr(ss);
    {
        std::lock_guard lock(st.mutex);
        if (!st.ifaces.empty() && index < st.ifaces.size()) {
            uint16_t port = device_port != 0 ? device_port : loc.port;
            loc = st.ifaces[index].device_ip;
            loc.port = port;
        }
    }
    *local = loc;
    *iface = index;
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
    for (int fd : hs.fds)
        ::close(fd);
    notify_activity();
}

Waker* waker_open() {
    auto w = std::make_unique<Waker>();
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, w->fds) != 0) {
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
    ssize_t n = ::recv(waker->fds[0], buf, size, MSG_DONTWAIT);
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
            for (int fd : it->second.fds) {
                fds.push_back({fd, events, 0});
                owner.push_back(i);
            }
        }
    }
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
    if (call.result <= 0) return false;
    bool any = fds.back().revents != 0;
    for (size_t k = 0; k + 1 < fds.size(); k++) {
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
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
        ssize_t n = getrandom(p, length, 0);
        if (n <= 0) continue;
        p += n;
        length -= size_t(n);
    }
}

}  // namespace netport
