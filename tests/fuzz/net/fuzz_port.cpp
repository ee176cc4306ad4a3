/*
 * Implements the netport calls over one file-scope FakeNet. fake_net_reset arms it with the input;
 * tcp_accept or tcp_connect opens the single connection once; recv then hands out the input piece
 * by piece until it reports kClosed. Sends and polls succeed at once, so the manager's loop is
 * driven only by what recv gives.
 */
#include "fuzz_port.h"

#include <algorithm>
#include <cstring>

#include "net/port.h"

namespace {

struct FakeNet {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    // Cap on the bytes one recv hands out, so that a message arrives split across several reads.
    size_t piece = 1;
    bool opened = false;  // the one connection exists
} g_net;

constexpr netport::Socket kListener = 1;
constexpr netport::Socket kConnection = 2;

}  // namespace

void fake_net_reset(const uint8_t* data, size_t size, size_t piece) {
    g_net = FakeNet{data, size, 0, piece, false};
}

bool fake_net_drained() {
    return g_net.opened && g_net.pos >= g_net.size;
}

namespace netport {

struct Waker {};

Socket tcp_listen(const NetAddr&) {
    return kListener;
}
Socket tcp_accept(Socket, NetAddr* local, NetAddr* remote, uint8_t* iface) {
    // A second accept finds no connection, so the listener yields exactly one for the whole run.
    if (g_net.opened) return kNoSocket;
    g_net.opened = true;
    *local = net_addr_ip4(127, 0, 0, 1, 80);
    *remote = net_addr_ip4(127, 0, 0, 1, 5000);
    *iface = 0;
    return kConnection;
}
Socket tcp_connect(const NetAddr&) {
    if (g_net.opened) return kNoSocket;
    g_net.opened = true;
    return kConnection;
}
int connect_result(Socket) {
    return 0;
}
bool local_address(Socket, NetAddr* local, uint8_t* iface) {
    *local = net_addr_ip4(127, 0, 0, 1, 80);
    *iface = 0;
    return true;
}
long send(Socket, const void*, size_t length) {
    return long(length);
}
long recv(Socket s, void* data, size_t length) {
    if (s != kConnection) return kWouldBlock;
    if (g_net.pos >= g_net.size) return kClosed;
    // Example: length 512, piece 7 and 3 bytes left give n = 3; the next call then reports
    // kClosed.
    size_t n = std::min({length, g_net.piece, g_net.size - g_net.pos});
    std::memcpy(data, g_net.data + g_net.pos, n);
    g_net.pos += n;
    return long(n);
}
// The targets fuzz TCP protocols: there are no datagram sockets.
Socket udp_open(const NetAddr&) {
    return kNoSocket;
}
bool udp_connect(Socket, const NetAddr&) {
    return false;
}
long udp_send(Socket, const void*, size_t, const NetAddr*) {
    return kFailed;
}
long udp_recv(Socket, void*, size_t, NetAddr*) {
    return kFailed;
}
void shutdown_send(Socket) {}
void close(Socket) {}
Waker* waker_open() {
    static Waker w;
    return &w;
}
void waker_close(Waker*) {}
bool waker_send(Waker*, const void*, size_t, const void*, size_t) {
    return false;
}
long waker_receive(Waker*, void*, size_t) {
    return -1;
}
// Every item is marked ready for what it wants, so the manager never waits and each poll tries its
// reads and writes.
bool poll(std::span<PollItem> items, Waker*, uint32_t) {
    for (PollItem& item : items)
        item.ready = item.want;
    return true;
}
bool resolve_start(Waker*, unsigned long, const char*) {
    return false;
}
uint64_t now_ms() {
    static uint64_t t = 0;
    // The clock advances 10 ms per reading, so 100 readings make one second and timers fire after
    // enough polls.
    return t += 10;
}
void random_fill(void* out, size_t length) {
    std::memset(out, 0x5a, length);
}

}  // namespace netport
