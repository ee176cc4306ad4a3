// Socket port of the network library: what a target provides so that the manager can run on it.
// The host build implements it with host sockets (targets/host/net/), a board build on its IP
// stack. Only the network library calls these functions.
//
// All sockets are non-blocking. Every call is made by the thread that owns the socket (the
// manager's owner), except waker_send(), which any thread may call. The only call that blocks is
// poll(), and it must release the processor to other threads while it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/net.h"

namespace netport {

using Socket = int32_t;
inline constexpr Socket kNoSocket = -1;

// Results of send() and recv() other than a byte count.
inline constexpr long kWouldBlock = -1;
inline constexpr long kClosed = -2;  // the peer closed (recv) or reset the connection
inline constexpr long kFailed = -3;

// Opens a TCP listener bound to `addr` (0.0.0.0 or :: meaning every interface of the device).
// Returns kNoSocket on failure.
Socket tcp_listen(const NetAddr& addr);
// Accepts one pending connection, or kNoSocket when none is pending, or kNoResources when the
// system has no socket (descriptor) left for it. Fills the local and remote addresses as the
// device sees them and the interface the connection arrived on.
inline constexpr Socket kNoResources = -2;
Socket tcp_accept(Socket listener, NetAddr* local, NetAddr* remote, uint8_t* iface);
// Starts connecting to `addr`; completion is reported by poll() as writable, and
// connect_result() tells the outcome. Returns kNoSocket when the connection cannot be started.
Socket tcp_connect(const NetAddr& addr);
// 0 when the connection is established, 1 while still in progress, -1 when it failed.
int connect_result(Socket s);
// Local address of a socket (TCP or UDP) as the device sees it, and the interface it runs on.
bool local_address(Socket s, NetAddr* local, uint8_t* iface);
// Sends up to `length` bytes: the count sent, or kWouldBlock / kClosed / kFailed.
long send(Socket s, const void* data, size_t length);
// Receives up to `length` bytes: the count, or kWouldBlock / kClosed / kFailed.
long recv(Socket s, void* data, size_t length);
// Shuts the sending side down (FIN after what is queued); receiving goes on.
void shutdown_send(Socket s);
void close(Socket s);

// Datagram sockets. Opens a UDP socket bound to `local` (0.0.0.0 or :: meaning every interface
// of the device, port 0 meaning any); kNoSocket on failure.
Socket udp_open(const NetAddr& local);
// Fixes the peer of a datagram socket: sends without an address go to `remote`, and only its
// datagrams are received. False when the peer cannot be reached (no route or interface for it).
bool udp_connect(Socket s, const NetAddr& remote);
// Sends one datagram to `to` (nullptr: the connected peer): the byte count, kWouldBlock or
// kFailed.
long udp_send(Socket s, const void* data, size_t length, const NetAddr* to);
// Receives one datagram into `data` (cut at `length`) with its sender as the device sees it: its
// length, kWouldBlock, kClosed (a connected peer refused: nobody listens at its port) or kFailed.
long udp_recv(Socket s, void* data, size_t length, NetAddr* from);

// Cross-thread wake-up channel of one manager: message-oriented and non-blocking on both ends.
struct Waker;
Waker* waker_open();
void waker_close(Waker* waker);
// Any thread. Queues one message made of `head` and `payload` (either may be empty); false when
// the channel is full or the message too long. Uses little stack: callers run on small ones.
bool waker_send(Waker* waker, const void* head, size_t head_length, const void* payload,
                size_t payload_length);
// Owner, after poll(). Takes the next message into `buf` (longer ones are cut); returns its
// length, or -1 when no message is waiting. A message that arrived after poll() looked may wait
// for the next poll(), which then returns at once.
long waker_receive(Waker* waker, void* buf, size_t size);

// Readiness flags of poll().
inline constexpr uint8_t kPollRead = 1;
inline constexpr uint8_t kPollWrite = 2;
inline constexpr uint8_t kPollError = 4;
struct PollItem {
    Socket socket = kNoSocket;
    uint8_t want = 0;   // kPollRead | kPollWrite
    uint8_t ready = 0;  // set by poll(): what is ready (kPollError included when the socket failed)
};
// Waits until one of `items` is ready, a message is waiting on `waker`, or `timeout_ms` passed.
// Returns true when something is ready (items or waker), false on timeout.
bool poll(std::span<PollItem> items, Waker* waker, uint32_t timeout_ms);

// Host-name resolution off the manager's thread. The answer arrives as a waker message with
// kind kWakeResolved: a ResolveAnswer. Returns false when the request cannot be started.
struct WakeHeader {
    uint32_t kind;    // kWakeUser or kWakeResolved
    uint32_t length;  // payload bytes after the header
    unsigned long conn_id;
};
inline constexpr uint32_t kWakeUser = 1;
inline constexpr uint32_t kWakeResolved = 2;
struct ResolveAnswer {
    bool ok;
    NetAddr addr;
};
bool resolve_start(Waker* waker, unsigned long conn_id, const char* host);

// Milliseconds since an arbitrary start (the kernel tick on the device and on the host).
uint64_t now_ms();
// Fills `out` from the board's random generator.
void random_fill(void* out, size_t length);

}  // namespace netport
