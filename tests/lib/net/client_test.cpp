// Client side of the library against the library's own server, on the simulated CPU: streamed
// responses, raw request replay, per-connection request limits, resolution failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_net.h"
#include "net/http.h"
#include "net/net.h"
#include "net/tls.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

// Just over 256 KiB, large enough that the client receives it in several reads; the test asserts
// more than one chunk.
constexpr size_t kBodySize = 256 * 1024 + 7;

// Server handler: it acts only on complete HTTP messages, answers "/big" with kBodySize bytes
// cycling a to z, and echoes any other URI as the body, so "/pieces" gets a 7 byte body.
void big_reply(NetConn* c, int ev, void* ev_data) {
    if (ev != NetEventHttpMessage) return;
    auto* hm = static_cast<NetHttpMessage*>(ev_data);
    std::string body(kBodySize, 'x');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = char('a' + i % 26);
    if (hm->uri == "/big") {
        net_http_reply_body(c, 200, nullptr, body);
    } else {
        net_http_reply(c, 200, nullptr, "%.*s", int(hm->uri.size()), hm->uri.data());
    }
}

std::string url_of(NetConn* listener, const char* path = "") {
    return "http://127.0.0.1:" + std::to_string(net_conn_local_port(listener)) + path;
}

// Once the headers arrive, the client takes the connection over and counts the body itself in raw
// reads.
TEST(NetHttpClient, HeadersThenBodyInChunks) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", big_reply, nullptr);
        struct Stream {
            long total = -1;
            std::string head;
            size_t received = 0;
            int chunks = 0;
            bool ordered = true;
            bool closed = false;
        } s;
        NetConn* c = net_http_connect(
            mgr, url_of(l).c_str(),
            [](NetConn* conn, int ev, void* ev_data) {
                // fn_data is the &s passed to net_http_connect.
                auto* st = static_cast<Stream*>(conn->fn_data);
                if (ev == NetEventConnect) {
                    net_printf(conn, "GET /big HTTP/1.1\r\nConnection: close\r\n\r\n");
                } else if (ev == NetEventHttpHeaders) {
                    auto* hm = static_cast<NetHttpMessage*>(ev_data);
                    st->total = hm->content_length;
                    st->head = hm->head;
                    // After net_http_take_over the rest of the response is not parsed into a
                    // message, so the body arrives through the read events below.
                    net_http_take_over(conn, hm);
                } else if (ev == NetEventRead && conn->pfn == nullptr) {
                    // Each byte is compared with 'a' + offset % 26, using the running total, so
                    // ordering is checked across chunk borders: byte 26 must be 'a' again.
                    for (size_t i = 0; i < conn->recv.size(); i++) {
                        if (conn->recv.data()[i] != uint8_t('a' + (st->received + i) % 26)) {
                            st->ordered = false;
                        }
                    }
                    st->received += conn->recv.size();
                    st->chunks++;
                    // Clearing the buffer keeps each read event to new bytes only, which keeps the
                    // received offset right.
                    conn->recv.clear();
                } else if (ev == NetEventClose) {
                    st->closed = true;
                }
            },
            &s);
        EXPECT_NE(c, nullptr);
        EXPECT_TRUE(poll_until(mgr, [&] { return s.closed; }));
        EXPECT_EQ(s.total, long(kBodySize));
        // rfind at position 0 returning 0 means the head starts with this status line.
        EXPECT_EQ(s.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(s.received, kBodySize);
        EXPECT_GT(s.chunks, 1);
        EXPECT_TRUE(s.ordered);
        net_mgr_free(mgr);
        return 0;
    });
}

// The server sends no Content-Length, so the client can only know the body has ended when the
// connection closes.
TEST(NetHttpClient, WholeResponseWithAndWithoutLength) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        // A server that answers HTTP/1.0 style: no length, the body ends with the connection.
        NetConn* l = net_listen(
            mgr, "tcp://127.0.0.1:0",
            [](NetConn* c, int ev, void*) {
                // Replies only once the request's blank line is in the buffer, however many reads
                // that takes.
                if (ev == NetEventRead && c->recv.view().find("\r\n\r\n") != std::string::npos) {
                    net_send(c, "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nuntil close");
                    // Marked draining after the send, so the connection closes and that close ends
                    // the body.
                    c->is_draining = true;
                }
            },
            nullptr);
        std::string got;
        net_http_connect(
            mgr, url_of(l).c_str(),
            [](NetConn* conn, int ev, void* ev_data) {
                if (ev == NetEventConnect) net_send(conn, "GET / HTTP/1.0\r\n\r\n");
                if (ev == NetEventHttpMessage) {
                    auto* hm = static_cast<NetHttpMessage*>(ev_data);
                    *static_cast<std::string*>(conn->fn_data) = hm->message;
                }
            },
            &got);
        // The message, head included, is handed over whole only after the connection ends.
        EXPECT_TRUE(poll_until(mgr, [&] { return !got.empty(); }));
        EXPECT_EQ(got, "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\nuntil close");
        net_mgr_free(mgr);
        return 0;
    });
}

// The way a repeater replays a request stream that arrives in pieces and forwards the reply as
// it comes.
TEST(NetHttpClient, RawReplayToALocalServer) {
    // A plain net_connect with raw bytes: the request goes out in three pieces, split even between
    // "\r" and "\n", with a poll after each so the server sees them separately.
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", big_reply, nullptr);
        std::string got;
        NetConn* c = net_connect(
            mgr, url_of(l).c_str(),
            [](NetConn* conn, int ev, void*) {
                if (ev == NetEventRead) {
                    static_cast<std::string*>(conn->fn_data)->append(conn->recv.view());
                    conn->recv.clear();
                }
            },
            &got);
        for (const char* piece : {"GET /pie", "ces HTTP/1.1\r", "\n\r\n"}) {
            net_send(c, piece, std::strlen(piece));
            net_mgr_poll(mgr, 10);
        }
        // Waits for the body's end, since the reply may arrive over several reads.
        EXPECT_TRUE(poll_until(mgr, [&] { return got.ends_with("/pieces"); }));
        EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n/pieces");
        net_mgr_free(mgr);
        return 0;
    });
}

// A repeater reopens its connection whenever it closes; freeing the manager still ends.
TEST(NetHttpClient, ReconnectOnClose) {
    // Each close opens a new connection with the same handler and the same Repeater, so connects
    // keeps counting across the whole chain.
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", big_reply, nullptr);
        struct Repeater {
            std::string url;
            int connects = 0;
            static void handler(NetConn* c, int ev, void*) {
                auto* r = static_cast<Repeater*>(c->fn_data);
                if (ev == NetEventConnect) {
                    r->connects++;
                    net_send(c, "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n");
                }
                if (ev == NetEventClose) net_connect(c->mgr, r->url.c_str(), handler, r);
            }
        } rep{url_of(l), 0};
        net_connect(mgr, rep.url.c_str(), Repeater::handler, &rep);
        // Three connects means the connection was reopened at least twice.
        EXPECT_TRUE(poll_until(mgr, [&] { return rep.connects >= 3; }));
        net_mgr_free(mgr);
        return 0;
    });
}

// Three requests go out pipelined in one send, while the server allows two per connection.
TEST(NetHttpServer, RequestLimitPerConnection) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        NetHttpServerOptions options;
        options.max_requests = 2;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", big_reply, nullptr, options);
        struct Raw {
            std::string got;
            bool closed = false;
        } r;
        NetConn* c = net_connect(
            mgr, url_of(l).c_str(),
            [](NetConn* conn, int ev, void*) {
                auto* raw = static_cast<Raw*>(conn->fn_data);
                if (ev == NetEventRead) {
                    raw->got.append(conn->recv.view());
                    conn->recv.clear();
                }
                if (ev == NetEventClose) raw->closed = true;
            },
            &r);
        net_send(c, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\nGET /3 HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(poll_until(mgr, [&] { return r.closed; }));
        // /1 and /2 are answered and the server then closes, so /3 never gets a reply.
        EXPECT_NE(r.got.find("/2"), std::string::npos);
        EXPECT_EQ(r.got.find("/3"), std::string::npos);
        net_mgr_free(mgr);
        return 0;
    });
}

// A host under ".invalid" cannot resolve, and port 1 on loopback has no listener; both should
// report an error string and then close.
TEST(NetConnect, FailuresArriveAsErrorThenClose) {
    for (const char* url : {"http://x.invalid:80", "http://127.0.0.1:1"}) {
        sim::run(
            [&] {
                NetMgr* mgr = net_mgr_alloc();
                struct Result {
                    std::string error;
                    bool closed = false;
                } res;
                net_connect(
                    mgr, url,
                    [](NetConn* conn, int ev, void* ev_data) {
                        auto* r = static_cast<Result*>(conn->fn_data);
                        if (ev == NetEventError) r->error = static_cast<const char*>(ev_data);
                        if (ev == NetEventClose) r->closed = true;
                    },
                    &res);
                EXPECT_TRUE(poll_until(
                    mgr, [&] { return res.closed; }, 20000, 50))
                    << url;
                EXPECT_EQ(res.error, url[7] == 'x' ? "DNS lookup failed" : "connect failed");
                net_mgr_free(mgr);
                return 0;
            },
            SimClockReal);
    }
}

// Outbound connections that get stuck end with an error at the connect timeout: a TCP connect
// that is never accepted (the listener's queue is full) and a TLS handshake nobody answers.
TEST(NetConnect, StuckConnectsAndHandshakesTimeOut) {
    // A listener with the shortest queue that never accepts: once it is full, SYNs go unanswered.
    int full = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0, so bind picks a free port that getsockname then reads back.
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(full, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(full, 0);
    socklen_t len = sizeof sin;
    getsockname(full, reinterpret_cast<sockaddr*>(&sin), &len);
    std::vector<int> fillers;
    // Non-blocking connects do not wait; the two fillers stay open until the end so the queue
    // stays full.
    for (int i = 0; i < 2; i++) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        fillers.push_back(fd);
    }
    struct Case {
        bool tls;
        const char* error;
    };
    // Plain TCP goes to the full listener; TLS goes to the silent listener, which accepts but
    // never answers.
    for (Case tc : {Case{false, "connect timed out"}, Case{true, "TLS handshake timed out"}}) {
        sim::run([&] {
            NetMgr* mgr = net_mgr_alloc();
            // Accepts and never answers: a TLS client waits for the server's hello.
            NetConn* silent = net_listen(mgr, "tcp://127.0.0.1:0", nullptr, nullptr);
            struct Outcome {
                bool tls;
                std::string error;
                bool closed = false;
            } out{tc.tls, {}};
            // The port follows the case: silent's for TLS, the full listener's otherwise.
            std::string url =
                "tcp://127.0.0.1:" +
                std::to_string(tc.tls ? net_conn_local_port(silent) : ntohs(sin.sin_port));
            uint64_t start = net_millis();
            net_connect(
                mgr, url.c_str(),
                [](NetConn* c, int ev, void* ev_data) {
                    auto* o = static_cast<Outcome*>(c->fn_data);
                    // TLS starts only after the TCP connect succeeds, so the wait that times out
                    // is the handshake.
                    if (ev == NetEventConnect && o->tls) net_tls_init(c, {});
                    if (ev == NetEventError) o->error = static_cast<const char*>(ev_data);
                    if (ev == NetEventClose) o->closed = true;
                },
                &out);
            EXPECT_TRUE(poll_until(
                mgr, [&] { return out.closed; }, 60000, 1000))
                << tc.error;
            EXPECT_EQ(out.error, tc.error);
            // Both kinds of stall end between 10 and 11 seconds after the connect started,
            // measured with net_millis.
            EXPECT_GE(net_millis() - start, 10000u);
            EXPECT_LE(net_millis() - start, 11000u);
            net_mgr_free(mgr);
            return 0;
        });
    }
    // The fillers are closed only after both cases have run.
    for (int fd : fillers)
        ::close(fd);
    ::close(full);
}

// One slow lookup does not hold up the others: they are answered while it still waits. The slow
// one waits long enough that a loaded machine still answers the fast ones first.
TEST(NetConnect, SlowLookupDelaysNoOther) {
    // Every host resolves to loopback, but "slow.test" first blocks its lookup for 4 seconds of
    // real time.
    hostnet::set_lookup([](const char* host, NetAddr* out) {
        if (std::strcmp(host, "slow.test") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        }
        *out = net_addr_ip4(127, 0, 0, 1);
        return true;
    });
    struct Lookups {
        unsigned long slow_id = 0;
        std::vector<std::string> resolved;
    } lookups;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", big_reply, nullptr);
            std::string port = std::to_string(net_conn_local_port(l));
            for (const char* host : {"slow.test", "fast1.test", "fast2.test"}) {
                NetConn* c = net_connect(
                    mgr, ("tcp://" + std::string(host) + ":" + port).c_str(),
                    [](NetConn* conn, int ev, void*) {
                        if (ev != NetEventResolve) return;
                        auto* self = static_cast<Lookups*>(conn->fn_data);
                        // Tagged by connection id and closed at once after resolving, so no
                        // connect is ever made.
                        self->resolved.push_back(conn->id == self->slow_id ? "slow" : "fast");
                        net_close(conn);
                    },
                    &lookups);
                // The first connection opened is for "slow.test"; this relies on connection ids
                // never being 0.
                if (lookups.slow_id == 0) lookups.slow_id = c->id;
            }
            EXPECT_TRUE(poll_until(
                mgr, [&] { return lookups.resolved.size() == 3; }, 10000, 20));
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    hostnet::set_lookup(nullptr);
    // Slow was requested first but resolved last, so the fast lookups were answered while it was
    // still sleeping.
    EXPECT_EQ(lookups.resolved, (std::vector<std::string>{"fast", "fast", "slow"}));
}

// Interim and bodiless responses have no body whatever their headers say (found by fuzzing: a
// 1xx response with a chunked header was "de-chunked" past the end of the buffer).
TEST(NetHttpClient, BodilessResponsesIgnoreTheirFraming) {
    // The server answers the first read with a 199 response carrying a chunked header, followed at
    // once by a normal 200.
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        NetConn* l = net_listen(
            mgr, "tcp://127.0.0.1:0",
            [](NetConn* c, int ev, void*) {
                if (ev != NetEventRead) return;
                c->recv.clear();
                net_send(c,
                         "HTTP/1.1 199 Odd\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            nullptr);
        std::vector<std::string> got;
        net_http_connect(
            mgr, url_of(l).c_str(),
            [](NetConn* c, int ev, void* ev_data) {
                if (ev == NetEventConnect) net_printf(c, "GET / HTTP/1.1\r\n\r\n");
                if (ev == NetEventHttpMessage) {
                    auto* hm = static_cast<NetHttpMessage*>(ev_data);
                    // For responses hm->uri holds the status code, so the expected entries read
                    // "199:" with no body and "200:ok".
                    static_cast<std::vector<std::string>*>(c->fn_data)
                        ->push_back(std::string(hm->uri) + ":" + std::string(hm->body));
                }
            },
            &got);
        EXPECT_TRUE(poll_until(mgr, [&] { return got.size() == 2; }));
        EXPECT_EQ(got, (std::vector<std::string>{"199:", "200:ok"}));
        net_mgr_free(mgr);
        return 0;
    });
}

}  // namespace
