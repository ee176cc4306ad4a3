// The network library's event manager: connections, listeners, outbound connections, timers and
// wake-ups, driven by one thread that polls it.
//
// Thread context: a manager and its connections are single-threaded. Every call in this header
// is for the thread that polls the manager (its owner), except net_wakeup(), which any thread may
// call. Event handlers run on the owner thread inside net_mgr_poll().
//
// Event model: each connection has an event handler and a protocol handler (HTTP, WebSocket, TLS
// are protocol handlers the library installs). For every event the protocol handler runs first,
// then the connection's handler. Handlers must not block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/buffer.h"

struct NetMgr;
struct NetConn;
struct NetConnState;
struct NetTimer;

// An IPv4 or IPv6 address with a port (host byte order).
struct NetAddr {
    uint8_t ip[16] = {};  // IPv4 in the first four bytes
    uint16_t port = 0;
    bool is_ip6 = false;
};
bool net_addr_equal_ip(const NetAddr& a, const NetAddr& b);
// Parses "a.b.c.d" or an IPv6 literal (no brackets); the port is left at 0.
bool net_addr_parse(std::string_view text, NetAddr* out);
// Writes "a.b.c.d" or the IPv6 text (no port) into `buf`; returns `buf`.
const char* net_addr_format(const NetAddr& addr, char* buf, size_t size);
inline NetAddr net_addr_ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
    NetAddr addr;
    addr.ip[0] = a;
    addr.ip[1] = b;
    addr.ip[2] = c;
    addr.ip[3] = d;
    addr.port = port;
    return addr;
}

// Events. `ev_data` is given per event.
enum NetEvent : int {
    NetEventError,         // const char* message; the connection closes afterwards
    NetEventOpen,          // nullptr; first event of every connection, listeners included
    NetEventPoll,          // const uint64_t* now in ms; once per poll for every connection
    NetEventResolve,       // nullptr; the host name of an outbound connection was resolved
    NetEventConnect,       // nullptr; an outbound TCP connection is up (before any TLS)
    NetEventAccept,        // nullptr; an inbound connection was accepted
    NetEventTlsHandshake,  // nullptr; the TLS handshake completed
    NetEventRead,          // const long* bytes received; they are at the end of c->recv
    NetEventWrite,         // const long* bytes handed to the network
    NetEventClose,         // nullptr; last event, the connection is freed afterwards
    NetEventHttpHeaders,   // NetHttpMessage*; the head of a request or response has arrived
    NetEventHttpMessage,   // NetHttpMessage*; the whole request or response has arrived
    NetEventWsOpen,        // NetHttpMessage* of the upgrade request (server) or response
    NetEventWsMessage,     // NetWsMessage*; a complete data message
    NetEventWsControl,     // NetWsMessage*; a ping, pong or close frame
    NetEventWakeup,        // NetWakeup*; a wake-up from another thread
    NetEventUser,          // first number free for users
};

using NetEventHandler = void (*)(NetConn* c, int ev, void* ev_data);

struct NetWakeup {
    std::span<const uint8_t> payload;
};

// Interface numbers a connection can run on. The port numbers the device's interfaces; 0 is always
// the device's own loopback.
inline constexpr uint8_t kNetInterfaceLoopback = 0;

struct NetConn {
    NetMgr* mgr = nullptr;
    unsigned long id = 0;                   // unique per manager, never reused, never 0
    NetAddr loc;                            // local address (as the device sees it)
    NetAddr rem;                            // remote address (as the device sees it)
    uint8_t iface = kNetInterfaceLoopback;  // the interface the connection runs on
    NetBuffer recv;                         // received (decrypted) bytes not yet consumed
    NetBuffer send;                         // bytes queued for sending
    NetEventHandler fn = nullptr;
    void* fn_data = nullptr;
    NetEventHandler pfn = nullptr;  // protocol handler; handlers may detach it (set to nullptr)
    void* pfn_data = nullptr;
    // Free for the connection's owner (handlers overlay their own context); zeroed at creation.
    // Room for five pointers of a 64-bit host.
    alignas(8) uint8_t data[40] = {};

    bool is_listening = false;
    bool is_client = false;      // outbound connection
    bool is_accepted = false;    // accepted by a listener
    bool is_resolving = false;   // waiting for DNS
    bool is_connecting = false;  // TCP connect in progress
    bool is_tls = false;
    bool is_tls_hs = false;  // TLS handshake in progress
    bool is_websocket = false;
    bool is_udp = false;     // a datagram socket (URL scheme "udp")
    bool is_pseudo = false;  // no socket: receives wake-ups and timers only
    // Set by handlers: send what is queued, then close. Nothing more is read.
    bool is_draining = false;
    // Set by handlers (or net_close): close at the end of this poll without sending more.
    bool is_closing = false;

    NetConnState* state = nullptr;  // library-internal
};

// ---------------------------------------------------------------------------------------------
// Manager.

struct NetMgrConfig {
    // A connection stops reading while its receive buffer holds this many bytes, or while as
    // many wait to be sent (a peer that does not read its replies gets no more); for protocols
    // that need a whole message (HTTP without take-over, WebSocket) a message that does not fit
    // is an error (413, or WebSocket close 1009), never an allocation the heap cannot serve.
    // Keep it well below the free heap: a message may be held twice (received and echoed).
    size_t max_recv_size = 256 * 1024;
    // Bytes read from a socket at a time.
    size_t read_chunk = 16 * 1024;
    // Outbound connections: each of the host-name lookup, the TCP connect and the TLS handshake
    // must finish within this long, else NetEventError ("DNS lookup timed out", "connect timed
    // out", "TLS handshake timed out") and the connection closes.
    uint32_t connect_timeout_ms = 10000;
};

// Creates a manager with its wake-up channel. Returns nullptr when the port has no resources.
NetMgr* net_mgr_alloc(const NetMgrConfig& config = {});
// Closes every connection (NetEventClose delivered; handlers cannot open new connections from
// here on), frees timers and the manager.
void net_mgr_free(NetMgr* mgr);
// Runs one iteration: waits up to `timeout_ms` (less when a timer is due or work is pending) for
// network activity or a wake-up, then delivers the events. Blocks only inside the port's poll.
void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms);
// The manager's time base: milliseconds since an arbitrary start, from the port.
uint64_t net_millis();
// Fills `out` with random bytes from the board's generator (as the library uses for WebSocket keys
// and TLS). Any thread.
void net_random(void* out, size_t length);
// Finds a live connection by id, or nullptr.
NetConn* net_conn_find(NetMgr* mgr, unsigned long id);
// Number of live connections (listeners and pseudo-connections included).
size_t net_mgr_conn_count(NetMgr* mgr);

// ---------------------------------------------------------------------------------------------
// Connections. URLs are "scheme://host:port"; "udp" means datagrams, and "tcp", "http", "ws" and
// the other schemes all mean TCP here (TLS is started by net_tls_init() on NetEventConnect).
// Hosts that are not address literals are resolved through the port's resolver (NetEventResolve,
// or NetEventError "DNS lookup failed").
//
// Datagram connections have the same events as TCP ones. An outbound one ("udp://host:port") is
// up at once (NetEventConnect, from within net_connect() when the host is an address literal)
// and exchanges datagrams with that peer only; a bound one (net_listen("udp://0.0.0.0:port"))
// receives from anyone and answers the sender of the last datagram (c->rem). Each datagram
// arrives as one NetEventRead with exactly its bytes in c->recv, emptied after the event;
// net_send() sends one datagram at once and returns false when the network cannot take it (it is
// dropped, as datagrams are). A peer port that refuses gives NetEventError "UDP peer
// unreachable".

// Listens on `url` ("tcp://0.0.0.0:80", "http://127.0.0.1:0", "udp://0.0.0.0:123"). Accepted
// connections inherit the handler and fn_data. Returns nullptr when the address cannot be bound
// (the reason is lost).
NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
// Starts an outbound connection. Returns nullptr only for a malformed URL (or while the manager
// is being freed); failures to connect arrive as NetEventError followed by NetEventClose.
NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);
// A connection without a socket: it receives NetEventOpen, NetEventPoll, wake-ups and
// NetEventClose (at net_close or when the manager is freed).
NetConn* net_conn_alloc_pseudo(NetMgr* mgr, NetEventHandler fn, void* fn_data);
// The port of a listener after binding (useful for port 0).
uint16_t net_conn_local_port(const NetConn* c);

// Queues bytes for sending (encrypted first when TLS runs). Returns false when the connection is
// closing or has no socket.
bool net_send(NetConn* c, const void* data, size_t length);
inline bool net_send(NetConn* c, std::string_view text) {
    return net_send(c, text.data(), text.size());
}
// printf into the send queue. Returns the number of bytes queued.
size_t net_printf(NetConn* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Closes at the end of this poll (queued data is dropped).
void net_close(NetConn* c);

// ---------------------------------------------------------------------------------------------
// Wake-ups: the only cross-thread entry. Any thread (not interrupts); the manager must outlive
// every thread that may still wake it. Delivers NetEventWakeup with
// a copy of `payload` (at most kNetWakeupMaxPayload bytes) to the connection `conn_id` on the
// owner thread. Returns false when the payload is too long or the channel is full; a wake-up for a
// connection that has closed meanwhile is dropped silently.
inline constexpr size_t kNetWakeupMaxPayload = 4096;
bool net_wakeup(NetMgr* mgr, unsigned long conn_id, const void* payload, size_t length);

// ---------------------------------------------------------------------------------------------
// Timers, run on the owner thread inside net_mgr_poll(), in order of their deadlines. A timer may
// free itself (or others) from its callback.
enum NetTimerFlags : unsigned {
    NetTimerOnce = 0,
    NetTimerRepeat = 1,    // runs every period until freed
    NetTimerRunNow = 2,    // first run at the next poll instead of one period from now
    NetTimerAutoFree = 4,  // a one-shot timer frees itself after running
};
using NetTimerCallback = void (*)(void* arg);
// Adds a timer owned by the manager. Never returns nullptr.
NetTimer* net_timer_add(NetMgr* mgr, uint64_t period_ms, unsigned flags, NetTimerCallback fn,
                        void* arg);
// Frees a timer. One-shot timers without NetTimerAutoFree stay allocated after running until
// freed here or with the manager.
void net_timer_free(NetMgr* mgr, NetTimer* timer);
// Whether a one-shot timer is still waiting to run.
bool net_timer_pending(const NetTimer* timer);
