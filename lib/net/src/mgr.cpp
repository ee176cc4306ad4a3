/*
 * Runs an event loop over non-blocking sockets on behalf of a manager that owns every connection
 * and timer. Each net_mgr_poll builds a poll set from each connection's state and waits until a
 * socket is ready, a timer or deadline is due, or the waker has a message. It then accepts,
 * completes connects, reads and flushes. After that it drains waker messages (user wakeups and DNS
 * answers), expires connect deadlines, runs timers, sends NetEventPoll, flushes what handlers
 * queued and frees finished connections. Handlers only mark a connection closing, so every pointer
 * stays valid until close_finished or net_mgr_free releases it.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"
#include "net/text.h"

// A timer is due once deadline <= now in net_millis() time; a fired one-shot stays in the list,
// never due again, until freed.
struct NetTimer {
    uint64_t period_ms;
    uint64_t deadline;
    unsigned flags;
    NetTimerCallback fn;
    void* arg;
    // Set on the first firing and never cleared, so net_timer_pending reports false afterwards
    // even for repeating timers.
    bool fired = false;
    // Marks a timer for deletion at the end of run_timers, so deletion never happens while the
    // round still holds its pointer.
    bool dead = false;
};

struct NetMgr {
    NetMgrConfig config;
    netport::Waker* waker = nullptr;
    std::vector<NetConn*> conns;
    std::vector<NetTimer*> timers;
    // Ids start at 1 and only grow, so ids are not reused while the manager lives.
    unsigned long next_id = 1;
    // While true, net_timer_free only marks a timer dead instead of erasing it from `timers`.
    bool running_timers = false;
    bool freeing = false;                  // no new connections while the manager is being freed
    std::vector<netport::PollItem> items;  // kept to avoid a fresh allocation per poll
    // Parallel to `items`: item_conns[i] is the connection whose socket items[i] polls.
    std::vector<NetConn*> item_conns;
    // Scratch space for wake-up messages and ciphertext, off the owner thread's (small) stack.
    std::vector<uint8_t> scratch;
};

namespace {

// Both limits bound the work one busy socket gets per poll, so others are not starved.
constexpr int kMaxAcceptsPerPoll = 64;
constexpr int kMaxReadsPerPoll = 4;
// A listener that found no descriptor left waits this long before it accepts again: the pending
// connection keeps it readable, and polling it meanwhile would only spin.
constexpr uint64_t kAcceptPauseMs = 100;
// How long a closing server connection reads and discards what its peer still sends after the
// last reply, so that unread input does not turn the close into a reset that destroys the reply.
constexpr uint64_t kLingerMs = 2000;
constexpr size_t kKeptBufferSize = 64 * 1024;  // idle buffers larger than this are released
// The largest payload a UDP length field allows.
constexpr size_t kMaxDatagram = 65535;

// Creates the connection and its state with the next id and appends it to mgr->conns; no event is
// sent, so callers set the socket and flags before NetEventOpen.
NetConn* conn_alloc(NetMgr* mgr, NetEventHandler fn, void* fn_data) {
    auto* c = new NetConn;
    c->state = new NetConnState;
    c->mgr = mgr;
    c->id = mgr->next_id++;
    c->fn = fn;
    c->fn_data = fn_data;
    mgr->conns.push_back(c);
    return c;
}

// Both callers remove the connection from mgr->conns before this, so no dangling pointer is left
// in the list.
void conn_free(NetConn* c) {
    if (c->state->socket != netport::kNoSocket) netport::close(c->state->socket);
    delete c->state;
    delete c;
}

// Ciphertext or plaintext queue the socket writes from.
NetBuffer* wire_output(NetConn* c) {
    return c->state->tls ? net_tls_output(c) : &c->send;
}

// Output is pending when plaintext is queued, a file is being sent, or TLS ciphertext waits.
bool output_pending(NetConn* c) {
    if (!c->send.empty() || c->state->file) return true;
    return c->state->tls && !net_tls_output(c)->empty();
}

// Whether the peer leaves so much of what it was sent unread that the connection must not read
// (nor serve) more for now: its replies would otherwise pile up in memory without bound.
size_t output_queued(NetConn* c) {
    // Without TLS wire_output is c->send itself, so it is counted once; with TLS ciphertext and
    // unencrypted plaintext are added.
    NetBuffer* out = wire_output(c);
    return out == &c->send ? out->size() : out->size() + c->send.size();
}

bool output_backlogged(NetConn* c) {
    // Nothing queued can leave before the handshake, which needs reading.
    if (c->is_tls_hs) return false;
    // For example, with max_recv_size 65536, 40000 bytes of ciphertext plus 30000 of plaintext
    // (70000) stop both reading and read polling.
    return output_queued(c) >= c->mgr->config.max_recv_size;
}

// The error handlers see the message first; the connection is freed later by close_finished at the
// end of the poll.
void report_error(NetConn* c, const char* message) {
    net_call(c, NetEventError, const_cast<char*>(message));
    c->is_closing = true;
}

// Writes until the queue empties or the socket would block; any other result, including 0, marks
// the connection closing. NetEventWrite receives the bytes sent by this call.
void flush(NetConn* c) {
    if (c->state->socket == netport::kNoSocket || c->is_connecting || c->is_closing) return;
    NetBuffer* out = wire_output(c);
    long total = 0;
    while (!out->empty()) {
        long n = netport::send(c->state->socket, out->data(), out->size());
        if (n > 0) {
            out->consume(size_t(n));
            total += n;
        } else if (n == netport::kWouldBlock) {
            break;
        } else {
            c->is_closing = true;
            break;
        }
    }
    if (out->empty() && out->capacity() > kKeptBufferSize) out->shrink();
    if (total > 0) net_call(c, NetEventWrite, &total);
}

// A lingering connection only waits for its peer's FIN: what arrives is read and dropped.
void discard_input(NetConn* c) {
    // Reads into the manager's scratch buffer at most kMaxReadsPerPoll times; end of stream or an
    // error marks the connection closing, which ends the linger before its deadline.
    NetMgr* mgr = c->mgr;
    for (int round = 0; round < kMaxReadsPerPoll; round++) {
        long n = netport::recv(c->state->socket, mgr->scratch.data(), mgr->scratch.size());
        if (n == netport::kWouldBlock) return;
        if (n <= 0) {
            c->is_closing = true;
            return;
        }
    }
}

void peer_finished(NetConn* c) {
    c->state->peer_closed = true;
    // Unless net_http_peer_closed returns true, the connection drains: close_finished frees it
    // once its output is gone.
    if (!net_http_peer_closed(c)) c->is_draining = true;
}

// A datagram socket: each datagram is the whole of c->recv during its NetEventRead, and a bound
// connection answers whoever sent the last one.
void read_datagrams(NetConn* c) {
    NetMgr* mgr = c->mgr;
    // Each datagram is read whole into at most this many bytes, whichever of the two limits is
    // smaller.
    const size_t room = std::min(kMaxDatagram, mgr->config.max_recv_size);
    for (int round = 0; round < kMaxReadsPerPoll; round++) {
        if (c->is_closing || c->is_draining) return;
        // Cleared before each receive so c->recv holds only this datagram.
        c->recv.clear();
        std::span<uint8_t> tail = c->recv.tail(room);
        NetAddr from;
        long n = netport::udp_recv(c->state->socket, tail.data(), tail.size(), &from);
        if (n == netport::kWouldBlock) return;
        if (n < 0) {
            report_error(c, n == netport::kClosed ? "UDP peer unreachable" : "UDP receive failed");
            return;
        }
        c->recv.commit(size_t(n));
        // A client socket is connected to its peer and sends without an address; a bound one
        // records the sender so net_send replies to it.
        if (!c->is_client) c->rem = from;
        net_call(c, NetEventRead, &n);
        // Cleared again after the handlers so no datagram lingers in recv between polls.
        c->recv.clear();
    }
}

// Reads in up to kMaxReadsPerPoll rounds, stopping early once recv is full, the connection closes
// or drains, the peer has finished, or unread replies are backlogged.
void read_socket(NetConn* c) {
    NetMgr* mgr = c->mgr;
    if (c->is_udp) return read_datagrams(c);
    if (c->state->linger_until_ms != 0) return discard_input(c);
    for (int round = 0; round < kMaxReadsPerPoll; round++) {
        if (c->recv.size() >= mgr->config.max_recv_size || c->is_closing || c->is_draining ||
            c->state->peer_closed || output_backlogged(c)) {
            return;
        }
        // For example, read_chunk 16384, max_recv_size 65536 and 60000 bytes already buffered give
        // room 5536.
        size_t room = std::min(mgr->config.read_chunk, mgr->config.max_recv_size - c->recv.size());
        long n;
        long plain;
        // With TLS the socket yields ciphertext into scratch; net_tls_on_ciphertext returns how
        // many plaintext bytes it made, which may be 0 (no read event), and a negative result ends
        // this read here.
        if (c->state->tls) {
            uint8_t* chunk = mgr->scratch.data();
            n = netport::recv(c->state->socket, chunk, std::min(room, mgr->scratch.size()));
            if (n <= 0) {
                plain = 0;
            } else {
                plain = net_tls_on_ciphertext(c, chunk, size_t(n));
                if (plain < 0) return;
            }
        } else {
            // Plaintext is read straight into the free tail of recv and committed only on success.
            std::span<uint8_t> tail = c->recv.tail(room);
            n = netport::recv(c->state->socket, tail.data(), tail.size());
            if (n > 0) c->recv.commit(size_t(n));
            plain = n > 0 ? n : 0;
        }
        if (n == netport::kWouldBlock) return;
        if (n <= 0) {
            // The peer closed: send what is still queued (and what is owed), then close. A reset
            // ends it at once.
            if (n == netport::kClosed) {
                // A clean end of stream keeps the connection so queued replies still go out; any
                // other failure closes it at once.
                peer_finished(c);
            } else {
                c->is_closing = true;
            }
            return;
        }
        if (plain > 0) net_call(c, NetEventRead, &plain);
        // A short read means the socket is drained, e.g. 3000 bytes for room 5536, so no further
        // recv is tried this poll.
        if (size_t(n) < room) return;
    }
}

// Accepts up to kMaxAcceptsPerPoll pending connections. kNoResources pauses the listener, and
// kNoSocket ends the loop. Each child takes the listener's handlers, id and pfn and gets
// NetEventOpen then NetEventAccept.
void accept_pending(NetConn* listener) {
    NetMgr* mgr = listener->mgr;
    for (int i = 0; i < kMaxAcceptsPerPoll; i++) {
        NetAddr local;
        NetAddr remote;
        uint8_t iface = kNetInterfaceLoopback;
        netport::Socket s = netport::tcp_accept(listener->state->socket, &local, &remote, &iface);
        if (s == netport::kNoResources) {
            listener->state->accept_paused_until_ms = net_millis() + kAcceptPauseMs;
            return;
        }
        if (s == netport::kNoSocket) return;
        NetConn* c = conn_alloc(mgr, listener->fn, listener->fn_data);
        c->state->socket = s;
        c->state->listener_id = listener->id;
        // Makes the child close gracefully through start_linger once it has nothing more to send.
        c->state->lingers = true;
        c->loc = local;
        c->rem = remote;
        c->iface = iface;
        c->is_accepted = true;
        c->pfn = listener->pfn;
        c->pfn_data = listener->pfn_data;
        net_call(c, NetEventOpen, nullptr);
        net_call(c, NetEventAccept, nullptr);
    }
}

// Gives an outbound connection's next step (lookup, connect, handshake) its deadline.
void arm_connect_deadline(NetConn* c) {
    // A deadline of 0 means none in expire_connects and poll_timeout, so this arms one for the
    // current step.
    c->state->connect_deadline_ms = net_millis() + c->mgr->config.connect_timeout_ms;
}

// Ends outbound connections whose lookup, connect or handshake has run out of time.
void expire_connects(NetMgr* mgr, uint64_t now) {
    // Index loop; report_error only marks, so the list is not changed while walking it.
    for (size_t i = 0; i < mgr->conns.size(); i++) {
        NetConn* c = mgr->conns[i];
        if (c->state->connect_deadline_ms == 0 || c->is_closing ||
            now < c->state->connect_deadline_ms) {
            continue;
        }
        if (c->is_resolving) {
            report_error(c, "DNS lookup timed out");
        } else if (c->is_connecting) {
            report_error(c, "connect timed out");
        } else if (c->is_tls_hs) {
            report_error(c, "TLS handshake timed out");
        }
        // Cleared in every case so each deadline fires once, including for connections no longer
        // in any of the three states.
        c->state->connect_deadline_ms = 0;
    }
}

// A datagram "connection" is up as soon as its socket has its peer.
void start_datagrams(NetConn* c, const NetAddr& addr) {
    // Opens an unbound socket of the peer's address family, fixes its peer with udp_connect and
    // reports NetEventConnect at once, with no deadline.
    c->rem = addr;
    c->state->connect_deadline_ms = 0;
    NetAddr any;
    any.is_ip6 = addr.is_ip6;
    c->state->socket = netport::udp_open(any);
    if (c->state->socket == netport::kNoSocket || !netport::udp_connect(c->state->socket, addr)) {
        report_error(c, "connect failed");
        return;
    }
    netport::local_address(c->state->socket, &c->loc, &c->iface);
    net_call(c, NetEventConnect, nullptr);
}

// Starts a non-blocking connect; write readiness later leads to finish_connect.
void start_connect(NetConn* c, const NetAddr& addr) {
    if (c->is_udp) return start_datagrams(c, addr);
    c->rem = addr;
    arm_connect_deadline(c);
    c->state->socket = netport::tcp_connect(addr);
    if (c->state->socket == netport::kNoSocket) {
        report_error(c, "connect failed");
        return;
    }
    c->is_connecting = true;
}

void finish_connect(NetConn* c) {
    // A positive result means the connect is still in progress, a negative one that it failed, and
    // 0 that it completed.
    int result = netport::connect_result(c->state->socket);
    if (result > 0) return;
    c->is_connecting = false;
    if (result < 0) {
        report_error(c, "connect failed");
        return;
    }
    netport::local_address(c->state->socket, &c->loc, &c->iface);
    // The handshake, if TLS is started here, gets a deadline of its own.
    arm_connect_deadline(c);
    net_call(c, NetEventConnect, nullptr);
    // A handler that started TLS during NetEventConnect keeps the fresh deadline for the
    // handshake; otherwise no deadline remains.
    if (!c->is_tls_hs) c->state->connect_deadline_ms = 0;
    if (c->state->tls) net_tls_drive(c);
}

void handle_wake_message(NetMgr* mgr, const uint8_t* msg, long length) {
    netport::WakeHeader header;
    // A message is used only when its length is exactly the header plus header.length, e.g. sizeof
    // header + 10 for a 10-byte payload.
    if (length < long(sizeof header)) return;
    std::memcpy(&header, msg, sizeof header);
    if (header.length != size_t(length) - sizeof header) return;
    NetConn* c = net_conn_find(mgr, header.conn_id);
    // Messages for connections that are gone or closing are dropped.
    if (c == nullptr || c->is_closing) return;
    const uint8_t* payload = msg + sizeof header;
    if (header.kind == netport::kWakeUser) {
        NetWakeup wakeup{{payload, header.length}};
        net_call(c, NetEventWakeup, &wakeup);
    } else if (header.kind == netport::kWakeResolved && c->is_resolving &&
               header.length == sizeof(netport::ResolveAnswer)) {
        netport::ResolveAnswer answer;
        std::memcpy(&answer, payload, sizeof answer);
        c->is_resolving = false;
        if (!answer.ok) {
            report_error(c, "DNS lookup failed");
            return;
        }
        // The answer carries no port, so the one from the URL is applied.
        answer.addr.port = c->state->connect_port;
        c->rem = answer.addr;
        net_call(c, NetEventResolve, nullptr);
        if (!c->is_closing) start_connect(c, answer.addr);
    }
}

// Collects the due timers first, so timers added by callbacks wait for a later round. They are run
// in deadline order, and stable_sort keeps insertion order among equal deadlines.
void run_timers(NetMgr* mgr, uint64_t now) {
    mgr->running_timers = true;
    std::vector<NetTimer*> due;
    for (NetTimer* t : mgr->timers) {
        if (!t->dead && !(t->fired && !(t->flags & NetTimerRepeat)) && t->deadline <= now) {
            due.push_back(t);
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const NetTimer* a, const NetTimer* b) {
        return a->deadline < b->deadline;
    });
    for (NetTimer* t : due) {
        if (t->dead) continue;  // freed by an earlier callback of this round
        t->fired = true;
        if (t->flags & NetTimerRepeat) {
            // A repeating timer that fell behind restarts from now instead of firing a burst:
            // period 100, deadline 1000 and now 1350 give 1100, which is still past, so 1450.
            t->deadline += t->period_ms;
            if (t->deadline <= now) t->deadline = now + t->period_ms;
        }
        t->fn(t->arg);
        // An auto-freed one-shot is marked here and deleted just below with the other dead timers,
        // including those its callbacks freed.
        if (!(t->flags & NetTimerRepeat) && (t->flags & NetTimerAutoFree)) t->dead = true;
    }
    mgr->running_timers = false;
    std::erase_if(mgr->timers, [](NetTimer* t) {
        if (!t->dead) return false;
        delete t;
        return true;
    });
}

// How long the poll may wait: until the next timer, and not at all when connections have work.
uint32_t poll_timeout(NetMgr* mgr, uint32_t timeout_ms, uint64_t now) {
    uint64_t wait = timeout_ms;
    for (const NetTimer* t : mgr->timers) {
        if (t->dead || (t->fired && !(t->flags & NetTimerRepeat))) continue;
        wait = std::min(wait, t->deadline > now ? t->deadline - now : 0);
    }
    auto until = [&](uint64_t deadline) {
        if (deadline != 0) wait = std::min(wait, deadline > now ? deadline - now : 0);
    };
    for (NetConn* c : mgr->conns) {
        if (c->state->linger_until_ms != 0) {
            until(c->state->linger_until_ms);
        } else if (c->is_closing || (c->is_draining && !output_pending(c))) {
            wait = 0;
        }
        until(c->state->accept_paused_until_ms);
        until(c->state->connect_deadline_ms);
    }
    return uint32_t(wait);
}

// Starts the graceful close of a server connection whose peer has not closed yet: a FIN after
// the last reply, then input is discarded until the peer's FIN or a deadline. Returns false when
// the connection closes at once.
bool start_linger(NetConn* c, uint64_t now) {
    NetConnState* st = c->state;
    if (!st->lingers || st->peer_closed || st->socket == netport::kNoSocket) return false;
    // Cleared so the linger starts once; shutdown_send sends the FIN while the socket keeps
    // reading.
    st->lingers = false;
    st->linger_until_ms = now + kLingerMs;
    netport::shutdown_send(st->socket);
    return true;
}

// A connection is done when closing, or when draining with no output. A draining server connection
// first lingers; a lingering one is done on closing or once its deadline passes. It is erased from
// the list before NetEventClose, so net_conn_find no longer returns it then.
void close_finished(NetMgr* mgr) {
    uint64_t now = net_millis();
    for (size_t i = 0; i < mgr->conns.size();) {
        NetConn* c = mgr->conns[i];
        bool done = c->is_closing || (c->is_draining && !output_pending(c));
        if (c->state->linger_until_ms != 0) {
            done = c->is_closing || now >= c->state->linger_until_ms;
        } else if (done && !c->is_closing && start_linger(c, now)) {
            done = false;
        }
        if (!done) {
            i++;
            continue;
        }
        mgr->conns.erase(mgr->conns.begin() + long(i));
        if (c->state->tls) {
            // Tell the peer the session ends here (not cut short), as far as the socket takes it;
            // plaintext still queued on a connection closed at once is dropped.
            if (c->is_closing) c->send.clear();
            net_tls_close_notify(c);
            NetBuffer* out = net_tls_output(c);
            // A single send attempt whose result is ignored; the socket is closed right after in
            // conn_free.
            if (!out->empty()) netport::send(c->state->socket, out->data(), out->size());
        }
        net_call(c, NetEventClose, nullptr);
        conn_free(c);
    }
}

}  // namespace

// Returns null while the manager is being freed, for a bad URL, for a listener whose host is not a
// literal address, or when the socket fails. An outbound connection is returned even if its
// connect or lookup failed at once; it is then closing and freed at the end of the next poll.
NetConn* net_open(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data, bool listen,
                  NetEventHandler pfn, void* pfn_data) {
    if (mgr->freeing) return nullptr;
    NetUrl parsed;
    if (!net_url_parse(url, &parsed)) return nullptr;
    NetAddr addr;
    // `literal` is true when the host parses as an IP address; the port is set either way.
    bool literal = net_addr_parse(parsed.host, &addr);
    addr.port = parsed.port;
    const bool udp = net_equal_nocase(parsed.scheme, "udp");
    if (listen && udp) {
        if (!literal) return nullptr;
        netport::Socket s = netport::udp_open(addr);
        if (s == netport::kNoSocket) return nullptr;
        NetConn* c = conn_alloc(mgr, fn, fn_data);
        c->pfn = pfn;
        c->pfn_data = pfn_data;
        c->state->socket = s;
        c->is_udp = true;
        netport::local_address(s, &c->loc, &c->iface);
        net_call(c, NetEventOpen, nullptr);
        return c;
    }
    if (listen) {
        if (!literal) return nullptr;
        netport::Socket s = netport::tcp_listen(addr);
        if (s == netport::kNoSocket) return nullptr;
        NetConn* c = conn_alloc(mgr, fn, fn_data);
        c->pfn = pfn;
        c->pfn_data = pfn_data;
        c->state->socket = s;
        c->is_listening = true;
        netport::local_address(s, &c->loc, &c->iface);
        net_call(c, NetEventOpen, nullptr);
        return c;
    }
    NetConn* c = conn_alloc(mgr, fn, fn_data);
    c->pfn = pfn;
    c->pfn_data = pfn_data;
    c->is_client = true;
    c->is_udp = udp;
    c->state->connect_port = parsed.port;
    c->state->host = parsed.host;
    // The deadline is armed before the lookup, so it bounds DNS as well as connect.
    arm_connect_deadline(c);
    net_call(c, NetEventOpen, nullptr);
    if (literal) {
        start_connect(c, addr);
    } else {
        // A copy that gives resolve_start a NUL-terminated host; the answer comes back tagged with
        // c->id through handle_wake_message.
        std::string host(parsed.host);
        c->is_resolving = true;
        if (!netport::resolve_start(mgr->waker, c->id, host.c_str())) {
            c->is_resolving = false;
            report_error(c, "DNS lookup failed");
        }
    }
    return c;
}

// The protocol handler sees each event before the user handler, with the same ev_data.
void net_call(NetConn* c, int ev, void* ev_data) {
    if (c->pfn != nullptr) c->pfn(c, ev, ev_data);
    if (c->fn != nullptr) c->fn(c, ev, ev_data);
}

// Counts only children that are not yet closing.
size_t net_listener_children(NetMgr* mgr, unsigned long listener_id) {
    return size_t(std::count_if(mgr->conns.begin(), mgr->conns.end(), [&](const NetConn* c) {
        return c->state->listener_id == listener_id && !c->is_closing;
    }));
}

size_t net_max_recv(const NetConn* c) {
    return c->mgr->config.max_recv_size;
}

size_t net_read_chunk(const NetConn* c) {
    return c->mgr->config.read_chunk;
}

NetMgr* net_mgr_alloc(const NetMgrConfig& config) {
    netport::Waker* waker = netport::waker_open();
    if (waker == nullptr) return nullptr;
    auto* mgr = new NetMgr;
    mgr->config = config;
    mgr->waker = waker;
    // Sized for the largest wakeup message; TLS reads and discarded input reuse it with this size
    // as their limit.
    mgr->scratch.resize(sizeof(netport::WakeHeader) + kNetWakeupMaxPayload);
    return mgr;
}

// `freeing` makes net_open and net_conn_alloc_pseudo refuse new connections from close handlers.
// Connections are closed oldest first, each removed before its NetEventClose. Timers are deleted
// without running.
void net_mgr_free(NetMgr* mgr) {
    if (mgr == nullptr) return;
    mgr->freeing = true;
    while (!mgr->conns.empty()) {
        NetConn* c = mgr->conns.front();
        mgr->conns.erase(mgr->conns.begin());
        net_call(c, NetEventClose, nullptr);
        conn_free(c);
    }
    for (NetTimer* t : mgr->timers)
        delete t;
    netport::waker_close(mgr->waker);
    delete mgr;
}

void net_random(void* out, size_t length) {
    netport::random_fill(out, length);
}

uint64_t net_millis() {
    return netport::now_ms();
}

// Linear search over all connections.
NetConn* net_conn_find(NetMgr* mgr, unsigned long id) {
    for (NetConn* c : mgr->conns) {
        if (c->id == id) return c;
    }
    return nullptr;
}

size_t net_mgr_conn_count(NetMgr* mgr) {
    return mgr->conns.size();
}

// Every phase runs each call in a fixed order, and connections are freed only in the last one,
// close_finished.
void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms) {
    uint64_t now = net_millis();
    auto& items = mgr->items;
    auto& item_conns = mgr->item_conns;
    items.clear();
    item_conns.clear();
    for (NetConn* c : mgr->conns) {
        // Resolving or pseudo connections without a socket, and closing ones, are not polled.
        if (c->state->socket == netport::kNoSocket || c->is_closing) continue;
        netport::PollItem item;
        item.socket = c->state->socket;
        if (c->is_listening) {
            // A paused listener is left out until its pause ends; poll_timeout limits the wait to
            // that moment.
            if (now >= c->state->accept_paused_until_ms) item.want = netport::kPollRead;
        } else if (c->state->linger_until_ms != 0) {
            item.want = netport::kPollRead;
        } else if (c->is_connecting) {
            item.want = netport::kPollWrite;
        } else {
            if (!c->is_draining && !c->state->peer_closed &&
                c->recv.size() < mgr->config.max_recv_size && !output_backlogged(c)) {
                item.want |= netport::kPollRead;
            }
            if (!wire_output(c)->empty()) item.want |= netport::kPollWrite;
        }
        // Connections wanting nothing, such as a draining one with nothing to send, are not
        // polled.
        if (item.want == 0) continue;
        items.push_back(item);
        item_conns.push_back(c);
    }
    netport::poll(items, mgr->waker, poll_timeout(mgr, timeout_ms, now));

    // Connections accepted or created while handling events are not in `item_conns`; those that
    // were closed stay allocated until close_finished() below, so the pointers remain valid.
    for (size_t i = 0; i < items.size(); i++) {
        NetConn* c = item_conns[i];
        uint8_t ready = items[i].ready;
        // A handler of an earlier item may have closed this connection in the meantime.
        if (ready == 0 || c->is_closing) continue;
        if (c->is_listening) {
            accept_pending(c);
        } else if (c->is_connecting) {
            finish_connect(c);
        } else {
            // Error readiness goes to read_socket so that recv reports the failure.
            if (ready & (netport::kPollRead | netport::kPollError)) read_socket(c);
            if (ready & netport::kPollWrite) flush(c);
        }
    }

    uint8_t* msg = mgr->scratch.data();
    // Drains every queued message; a negative result means none is left.
    for (long n; (n = netport::waker_receive(mgr->waker, msg, mgr->scratch.size())) >= 0;) {
        handle_wake_message(mgr, msg, n);
    }

    // Refreshed because the poll may have waited.
    now = net_millis();
    expire_connects(mgr, now);
    run_timers(mgr, now);
    // Index loop, since handlers may open connections, which are appended and also get
    // NetEventPoll.
    for (size_t i = 0; i < mgr->conns.size(); i++) {
        NetConn* c = mgr->conns[i];
        if (!c->is_closing) net_call(c, NetEventPoll, &now);
    }
    // Send what the handlers queued during this poll without waiting for the next one, and
    // give back the memory a large message left behind.
    for (size_t i = 0; i < mgr->conns.size(); i++) {
        NetConn* c = mgr->conns[i];
        if (!c->is_listening && !c->is_pseudo && output_pending(c)) flush(c);
        if (c->recv.empty() && c->recv.capacity() > kKeptBufferSize) c->recv.shrink();
    }
    close_finished(mgr);
}

NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    return net_open(mgr, url, fn, fn_data, true, nullptr, nullptr);
}

NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    return net_open(mgr, url, fn, fn_data, false, nullptr, nullptr);
}

// A connection with no socket: never polled, it only receives events and ends through net_close.
NetConn* net_conn_alloc_pseudo(NetMgr* mgr, NetEventHandler fn, void* fn_data) {
    if (mgr->freeing) return nullptr;
    NetConn* c = conn_alloc(mgr, fn, fn_data);
    c->is_pseudo = true;
    net_call(c, NetEventOpen, nullptr);
    return c;
}

uint16_t net_conn_local_port(const NetConn* c) {
    return c->loc.port;
}

// Returns false for closing, pseudo and listening connections. UDP sends immediately and succeeds
// only if the whole datagram went out. Otherwise the data is either taken by HTTP framing or
// appended to c->send, which the end of the poll flushes.
bool net_send(NetConn* c, const void* data, size_t length) {
    if (c->is_closing || c->is_pseudo || c->is_listening) return false;
    if (c->is_udp) {
        if (c->state->socket == netport::kNoSocket) return false;
        const NetAddr* to = c->is_client ? nullptr : &c->rem;
        return netport::udp_send(c->state->socket, data, length, to) == long(length);
    }
    if (c->state->http && net_http_frame_output(c, data, length)) return true;
    c->send.append(data, length);
    return true;
}

// Formats into a 256-byte buffer first, then again into an exact-size vector when it did not fit:
// a 300-character result allocates 301 bytes. va_copy is needed because the first vsnprintf
// consumes its list. Returns the bytes queued, 0 on a format error or refused send.
size_t net_printf(NetConn* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[256];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    size_t queued = 0;
    if (n >= 0 && size_t(n) < sizeof small) {
        if (net_send(c, small, size_t(n))) queued = size_t(n);
    } else if (n >= 0) {
        std::vector<char> big(size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, ap);
        if (net_send(c, big.data(), size_t(n))) queued = size_t(n);
    }
    va_end(ap);
    return queued;
}

// Only marks the connection; the end of the current or next poll sends NetEventClose and frees it
// without lingering.
void net_close(NetConn* c) {
    c->is_closing = true;
}

bool net_wakeup(NetMgr* mgr, unsigned long conn_id, const void* payload, size_t length) {
    // Larger payloads would not fit the scratch buffer the receiving side reads into.
    if (length > kNetWakeupMaxPayload) return false;
    netport::WakeHeader header{netport::kWakeUser, uint32_t(length), conn_id};
    return netport::waker_send(mgr->waker, &header, sizeof header, payload, length);
}

// With NetTimerRunNow the first deadline is now, so the timer fires in the next poll; otherwise
// after one period.
NetTimer* net_timer_add(NetMgr* mgr, uint64_t period_ms, unsigned flags, NetTimerCallback fn,
                        void* arg) {
    uint64_t now = net_millis();
    auto* t =
        new NetTimer{period_ms, (flags & NetTimerRunNow) ? now : now + period_ms, flags, fn, arg};
    mgr->timers.push_back(t);
    return t;
}

// During run_timers only marks the timer dead, to be deleted at the end of that round; otherwise
// removes and deletes it at once.
void net_timer_free(NetMgr* mgr, NetTimer* timer) {
    if (timer == nullptr) return;
    if (mgr->running_timers) {
        timer->dead = true;
        return;
    }
    std::erase(mgr->timers, timer);
    delete timer;
}

bool net_timer_pending(const NetTimer* timer) {
    return !timer->dead && !timer->fired;
}

// Compares the family and 4 or 16 address bytes; ports are ignored.
bool net_addr_equal_ip(const NetAddr& a, const NetAddr& b) {
    if (a.is_ip6 != b.is_ip6) return false;
    return std::memcmp(a.ip, b.ip, a.is_ip6 ? 16 : 4) == 0;
}

bool net_output_pending(NetConn* c) {
    return output_pending(c);
}

size_t net_output_queued(NetConn* c) {
    return output_queued(c);
}

bool net_output_backlogged(NetConn* c) {
    return output_backlogged(c);
}
