// The manager, HTTP and WebSocket layers against each other on the simulated CPU, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_port.h"
#include "net/http.h"
#include "net/net.h"
#include "net/ws.h"
#include "net_test_util.h"
#include "sim_harness.h"
#include "ws_frame.h"

namespace {

// A server that answers every request with its method, URI and body, and upgrades /ws to an
// echoing WebSocket.
struct EchoServer {
    // Holds the method, URI and body of each plain HTTP request in arrival order, joined by single
    // spaces, so a request without a body ends in a space, as in "GET /a ".
    std::vector<std::string> requests;
    // Text of each WebSocket data message the server received, in order; each is also echoed back
    // with its own opcode.
    std::vector<std::string> ws_messages;
    // Counts close events on accepted connections only, so the listener and the test's own client
    // connections are not counted.
    int closes = 0;

    // One handler serves every accepted connection; fn_data carries the EchoServer, which must
    // outlive the manager's polling.
    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<EchoServer*>(c->fn_data);
        if (ev == NetEventHttpMessage) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            if (hm->uri == "/ws") {
                // After the upgrade this connection gets WebSocket events instead of HTTP
                // messages, so nothing is recorded in requests.
                net_ws_upgrade(c, hm, nullptr);
                return;
            }
            if (hm->uri == "/b64") {
                const uint8_t frame[] = {0, 1, 2, 0xff};
                // The four bytes go out base64-encoded as 8 characters, followed by the given
                // "\r\n", which makes a 10-byte body.
                net_http_reply_base64(c, 200, "Content-Type: image/bmp\r\n", frame, "\r\n");
                return;
            }
            self->requests.emplace_back(std::string(hm->method) + " " + std::string(hm->uri) + " " +
                                        std::string(hm->body));
            // The reply body is method, space, URI, a bar and the body. For "GET /a" with no body
            // that is "GET /a|", 7 bytes, which is the Content-Length the pipelining test expects.
            net_http_reply(c, 200, "Content-Type: text/plain\r\n", "%.*s %.*s|%.*s",
                           int(hm->method.size()), hm->method.data(), int(hm->uri.size()),
                           hm->uri.data(), int(hm->body.size()), hm->body.data());
        } else if (ev == NetEventWsMessage) {
            auto* m = static_cast<NetWsMessage*>(ev_data);
            self->ws_messages.emplace_back(m->text());
            // Sends the payload back with the opcode it arrived with, so text comes back as text
            // and binary as binary.
            net_ws_send(c, m->data.data(), m->data.size(), m->opcode());
        } else if (ev == NetEventClose && c->is_accepted) {
            self->closes++;
        }
    }
};

// A raw client that collects what it receives.
struct RawClient {
    // Everything read so far, appended in arrival order.
    std::string received;
    bool closed = false;
    bool connected = false;
    static void handler(NetConn* c, int ev, void*) {
        auto* self = static_cast<RawClient*>(c->fn_data);
        if (ev == NetEventConnect) self->connected = true;
        if (ev == NetEventRead) {
            self->received.append(c->recv.view());
            // Clearing the buffer after each read keeps the client's receive buffer empty, so the
            // client never stops reading on its own account.
            c->recv.clear();
        }
        if (ev == NetEventClose) self->closed = true;
    }
};

// The listener is bound to port 0, so the real port has to be read back from the connection before
// a client can dial it.
std::string url_of(NetConn* listener, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(net_conn_local_port(listener));
}

TEST(NetMgr, TimersRunInVirtualTime) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        int repeats = 0;
        int once = 0;
        uint64_t start = net_millis();
        // A repeating timer due every 1000 ms fires at 1000, 2000, 3000, 4000 and 5000 within the
        // 5500 ms run, which gives the 5 expected below.
        NetTimer* rep = net_timer_add(
            mgr, 1000, NetTimerRepeat, [](void* arg) { ++*static_cast<int*>(arg); }, &repeats);
        // AutoFree lets the manager release this one-shot timer after it fires at 2500 ms, so the
        // test keeps no handle to it and frees nothing.
        net_timer_add(
            mgr, 2500, NetTimerOnce | NetTimerAutoFree,
            [](void* arg) { ++*static_cast<int*>(arg); }, &once);
        // Each poll is given only the time left until 5500 ms, so virtual time stops at 5500
        // exactly and a sixth repeat, due at 6000, never fires.
        while (net_millis() - start < 5500) {
            net_mgr_poll(mgr, uint32_t(start + 5500 - net_millis()));
        }
        EXPECT_EQ(repeats, 5);
        EXPECT_EQ(once, 1);
        // Once the repeating timer is freed, no timer remains, which is what lets the next poll
        // run out its whole timeout.
        net_timer_free(mgr, rep);
        uint64_t before = net_millis();
        net_mgr_poll(mgr, 3000);  // nothing due: the poll waits its whole timeout
        EXPECT_EQ(net_millis() - before, 3000u);
        EXPECT_EQ(repeats, 5);
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetMgr, WakeupFromAnotherTaskReachesTheConnection) {
    sim::run([] {
        struct Ctx {
            NetMgr* mgr;
            unsigned long id;
            std::string got;
        } ctx{net_mgr_alloc(), 0, {}};
        // A pseudo connection has no socket; here it exists only so a wakeup addressed to its id
        // has a handler to reach.
        NetConn* pseudo = net_conn_alloc_pseudo(
            ctx.mgr,
            [](NetConn* c, int ev, void* ev_data) {
                if (ev == NetEventWakeup) {
                    auto* w = static_cast<NetWakeup*>(ev_data);
                    static_cast<Ctx*>(c->fn_data)
                        ->got.assign(reinterpret_cast<const char*>(w->payload.data()),
                                     w->payload.size());
                }
            },
            &ctx);
        // Only the id crosses over to the other task, and net_wakeup looks the connection up by
        // that id in the manager.
        ctx.id = pseudo->id;
        // Static storage outlives this lambda, as the task created from it needs; the stack length
        // matches the 1024 passed to task_create_static.
        static kport::TaskBlock block;
        static uint32_t stack[1024];
        kport::task_create_static(
            &block,
            [](void* arg) {
                auto* c = static_cast<Ctx*>(arg);
                kport::task_delay(500);
                EXPECT_TRUE(net_wakeup(c->mgr, c->id, "Tick", 4));
                // A payload one byte over kNetWakeupMaxPayload is refused with false, and nothing
                // reaches the handler, so got stays "Tick".
                EXPECT_FALSE(net_wakeup(c->mgr, c->id, nullptr, kNetWakeupMaxPayload + 1));
                kport::task_delete(nullptr);
            },
            "Waker", 1024, &ctx, 10, stack);
        uint64_t start = net_millis();
        EXPECT_TRUE(poll_until(
            ctx.mgr, [&] { return !ctx.got.empty(); }, 5000, 1000));
        EXPECT_EQ(ctx.got, "Tick");
        // 500 ms is exactly the task's delay, so the wakeup ended the poll's wait as soon as it
        // arrived.
        EXPECT_EQ(net_millis() - start, 500u);  // woken at once, not at the poll's timeout
        net_mgr_free(ctx.mgr);
        return 0;
    });
}

TEST(NetHttp, KeepAlivePipeliningAndBodies) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        EXPECT_NE(l, nullptr);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        // Three requests go out in one send on one connection: one without a body, one with a
        // Content-Length body, and one chunked with a chunk extension and a trailer. The server
        // must split them apart and answer them in order.
        net_send(c,
                 "GET /a HTTP/1.1\r\n\r\n"
                 "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
                 "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n");
        EXPECT_TRUE(poll_until(mgr, [&] { return server.requests.size() == 3; }));
        EXPECT_EQ(server.requests,
                  (std::vector<std::string>{"GET /a ", "POST /b xyz", "POST /c Wikipedia"}));
        EXPECT_TRUE(poll_until(
            mgr, [&] { return client.received.find("Wikipedia") != std::string::npos; }));
        // The first reply has to start at offset 0, which shows the replies come back in request
        // order with nothing in front of them.
        EXPECT_EQ(client.received.find("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: 7\r\n\r\nGET /a|"),
                  0u);
        EXPECT_FALSE(client.closed);  // keep-alive

        // Clearing the client's buffer lets the base64 reply be checked on its own.
        client.received.clear();
        net_send(c, "GET /b64 HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(
            poll_until(mgr, [&] { return client.received.ends_with("\r\n\r\nAAEC/w==\r\n"); }));
        // 8 base64 characters plus the trailing "\r\n" give the 10 bytes.
        EXPECT_NE(client.received.find("Content-Length: 10\r\n"), std::string::npos);

        // "Connection: close" closes once the reply is out.
        net_send(c, "GET /d HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(poll_until(mgr, [&] { return client.closed; }));
        EXPECT_NE(client.received.find("GET /d|"), std::string::npos);
        net_mgr_free(mgr);
        return 0;
    });
}

// A client that sends requests but never reads the replies must not make the server queue them
// without bound: the server stops reading (and serving) while a connection's unsent output is
// as large as the receive limit.
TEST(NetHttp, UnreadRepliesStopTheServerReading) {
    sim::run([] {
        NetMgrConfig config;
        // A 64 KB receive limit against 900 replies of 16 KB each, about 14 MB in all, makes the
        // back-pressure visible within a few polls.
        config.max_recv_size = 64 * 1024;
        NetMgr* mgr = net_mgr_alloc(config);
        struct Server {
            int served = 0;
            size_t most_queued = 0;
            int closes = 0;
            uint64_t last_write_ms = 0;
            uint64_t closed_ms = 0;
        } server;
        NetConn* l = net_http_listen(
            mgr, "http://127.0.0.1:0",
            [](NetConn* c, int ev, void*) {
                auto* self = static_cast<Server*>(c->fn_data);
                if (ev == NetEventHttpMessage) {
                    self->served++;
                    net_http_reply_body(c, 200, nullptr, std::string(16 * 1024, 'r'));
                }
                // Records the largest send queue seen on the server side after every event, not
                // only on message events.
                if (c->is_accepted) self->most_queued = std::max(self->most_queued, c->send.size());
                if (ev == NetEventWrite && c->is_accepted) self->last_write_ms = net_millis();
                if (ev == NetEventClose && c->is_accepted) {
                    self->closes++;
                    self->closed_ms = net_millis();
                }
            },
            &server);
        // The client's handler leaves what it receives in its buffer, so it stops reading too.
        NetConn* c = net_connect(mgr, url_of(l).c_str(), nullptr, nullptr);
        std::string requests;
        for (int i = 0; i < 900; i++)
            requests += "GET /r HTTP/1.1\r\n\r\n";
        net_send(c, requests);
        // 200 polls of 10 ms give 2 s of virtual time, enough to fill every buffer while the
        // client reads nothing.
        for (int i = 0; i < 200; i++)
            net_mgr_poll(mgr, 10);
        EXPECT_LT(server.served, 900);
        // The bound is the receive limit plus 17 KB, which leaves room for one more 16 KB reply
        // and its head past the limit.
        EXPECT_LE(server.most_queued, config.max_recv_size + 17 * 1024);
        // A peer that takes nothing for the idle time loses the connection, replies pending or not.
        // The host's socket buffers decide when the last reply bytes move, so the idle time
        // counts from the server's last write.
        EXPECT_TRUE(poll_until(
            mgr, [&] { return server.closes == 1; }, 180000, 1000));
        // The 61000 bound leaves room for the 1000 ms poll step passed above on top of the idle
        // time.
        EXPECT_LE(server.closed_ms - server.last_write_ms, 61000u);
        net_mgr_free(mgr);
        return 0;
    });
}

// Once a client that stopped reading reads again, the rest of its requests is served.
TEST(NetHttp, UnreadRepliesAreServedOnceRead) {
    sim::run([] {
        NetMgrConfig config;
        config.max_recv_size = 64 * 1024;
        NetMgr* mgr = net_mgr_alloc(config);
        int served = 0;
        NetConn* l = net_http_listen(
            mgr, "http://127.0.0.1:0",
            [](NetConn* c, int ev, void*) {
                if (ev != NetEventHttpMessage) return;
                ++*static_cast<int*>(c->fn_data);
                net_http_reply_body(c, 200, nullptr, std::string(16 * 1024, 'r'));
            },
            &served);
        NetConn* c = net_connect(mgr, url_of(l).c_str(), nullptr, nullptr);
        std::string requests;
        for (int i = 0; i < 900; i++)
            requests += "GET /r HTTP/1.1\r\n\r\n";
        net_send(c, requests);
        for (int i = 0; i < 200; i++)
            net_mgr_poll(mgr, 10);
        EXPECT_LT(served, 900);
        EXPECT_TRUE(poll_until(mgr, [&] {
            // Emptying the client's buffer on every check makes it read again, so the server's
            // queue drains and the server goes back to serving the requests it held back.
            c->recv.clear();
            return served == 900;
        }));
        net_mgr_free(mgr);
        return 0;
    });
}

// A request that arrives a byte at a time is the same request as in one piece.
TEST(NetHttp, RequestsArrivingByteByByte) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        EXPECT_TRUE(poll_until(mgr, [&] { return client.connected; }));
        const std::string requests =
            "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
            "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n"
            "POST /b HTTP/1.1\nContent-Length: 4\n\nx\n\ny";
        // Each byte is sent on its own and followed by two zero-timeout polls, so the server sees
        // the requests in many small reads instead of one.
        for (char ch : requests) {
            net_send(c, &ch, 1);
            net_mgr_poll(mgr, 0);
            net_mgr_poll(mgr, 0);
        }
        // The second request uses bare "\n" line ends. Its 4-byte body "x\n\ny" holds a blank
        // line, which must not be taken as the end of a head, because Content-Length already
        // decides where the body ends.
        EXPECT_TRUE(poll_until(mgr, [&] { return server.requests.size() == 2; }));
        EXPECT_EQ(server.requests,
                  (std::vector<std::string>{"POST /c Wikipedia", "POST /b x\n\ny"}));
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetHttp, ExpectContinueIsAnswered) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        // Only the head is sent. The server has to answer "100 Continue" before the 2 body bytes
        // exist, or the client below would wait forever.
        net_send(c, "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
        EXPECT_TRUE(poll_until(mgr, [&] { return !client.received.empty(); }));
        // The check is for equality, not a prefix, so the final reply must not have gone out
        // before the body arrived.
        EXPECT_EQ(client.received, "HTTP/1.1 100 Continue\r\n\r\n");
        net_send(c, "ok");
        EXPECT_TRUE(poll_until(mgr, [&] { return server.requests.size() == 1; }));
        EXPECT_EQ(server.requests[0], "POST /e ok");
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetHttp, MalformedRequestsAreAnsweredAndClosed) {
    struct Case {
        std::string request;
        const char* status_line;
    };
    // Each case pairs a bad input with the status line that must begin the reply; the connection
    // must then close and no request may reach the handler.
    const Case cases[] = {
        {"\x16\x03\x01garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'),  // never completed
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& tc : cases) {
        // Each case runs in its own simulation with its own manager, so the state left by one case
        // cannot affect the next.
        sim::run([&] {
            NetMgr* mgr = net_mgr_alloc();
            EchoServer server;
            NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
            RawClient client;
            NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
            net_send(c, tc.request);
            EXPECT_TRUE(poll_until(mgr, [&] { return client.closed; })) << tc.status_line;
            // rfind with position 0 matches only at the start, so it checks that the reply begins
            // with the status line.
            EXPECT_EQ(client.received.rfind(tc.status_line, 0), 0u) << client.received;
            EXPECT_TRUE(server.requests.empty());
            net_mgr_free(mgr);
            return 0;
        });
    }
}

// A head that trickles in, a byte now and then, is not let hold the connection: it has its own
// deadline, which the bytes do not extend (the idle timeout would never end).
TEST(NetHttp, SlowHeadHitsItsDeadline) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        uint64_t start = net_millis();
        // The request line goes out without the blank line that ends a head, so the head stays
        // open.
        net_send(c, "GET /slow HTTP/1.1\r\n");
        // One more byte every second keeps the connection busy, so the idle timeout alone would
        // never close it.
        NetTimer* trickle = net_timer_add(
            mgr, 1000, NetTimerRepeat,
            [](void* conn) { net_send(static_cast<NetConn*>(conn), "X"); }, c);
        EXPECT_TRUE(poll_until(
            mgr, [&] { return !client.received.empty(); }, 120000, 1000));
        net_timer_free(mgr, trickle);
        // The 408 has to come between 10 and 11 seconds after the start, however many bytes
        // arrived in between.
        EXPECT_GE(net_millis() - start, 10000u);
        EXPECT_LE(net_millis() - start, 11000u);
        EXPECT_EQ(client.received.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u)
            << client.received;
        EXPECT_TRUE(server.requests.empty());
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetHttp, TruncatedBodyClosesWithoutARequest) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        // The body is 5 bytes out of the 100 announced.
        net_send(c, "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort");
        c->is_draining = true;  // the client goes away mid-body
        // The server sees the connection close and hands no request to the handler for the partial
        // body.
        EXPECT_TRUE(poll_until(mgr, [&] { return server.closes == 1; }));
        EXPECT_TRUE(server.requests.empty());
        net_mgr_free(mgr);
        return 0;
    });
}

// Streams a body larger than the receive limit through a taken-over connection.
TEST(NetHttp, TakeOverStreamsLargeBodies) {
    sim::run([] {
        NetMgrConfig config;
        config.max_recv_size = 64 * 1024;
        NetMgr* mgr = net_mgr_alloc(config);
        struct Upload {
            size_t expected = 0;
            size_t received = 0;
            size_t peak = 0;
            uint32_t sum = 0;
        } up;
        NetConn* l = net_http_listen(
            mgr, "http://127.0.0.1:0",
            [](NetConn* c, int ev, void* ev_data) {
                auto* u = static_cast<Upload*>(c->fn_data);
                if (ev == NetEventHttpHeaders) {
                    auto* hm = static_cast<NetHttpMessage*>(ev_data);
                    // The declared length is taken from the head before any body arrives; the
                    // upload is done when this many bytes have been counted.
                    u->expected = size_t(hm->content_length);
                    // From here on this handler reads the raw body itself instead of getting the
                    // whole message in one buffer.
                    net_http_take_over(c, hm);
                } else if (ev == NetEventRead && c->pfn == nullptr) {
                    // Each read is consumed and cleared at once, so the peak shows how much the
                    // layer ever buffered.
                    u->peak = std::max(u->peak, c->recv.size());
                    for (size_t i = 0; i < c->recv.size(); i++)
                        u->sum += c->recv.data()[i];
                    u->received += c->recv.size();
                    c->recv.clear();
                    if (u->received == u->expected) {
                        net_http_reply(c, 200, nullptr, "%zu\n", u->received);
                        // Draining sends the reply and then closes, which the client sees as the
                        // end of the test.
                        c->is_draining = true;
                    }
                }
            },
            &up);
        RawClient client;
        NetConn* c = net_connect(mgr, url_of(l).c_str(), RawClient::handler, &client);
        // 4 MiB is 4194304 bytes, 64 times the receive limit, so the body can pass only if it
        // streams.
        constexpr size_t kSize = 4 * 1024 * 1024;
        net_printf(c, "POST /upload HTTP/1.1\r\nContent-Length: %zu\r\n\r\n", kSize);
        uint32_t sum = 0;
        size_t sent = 0;
        std::vector<uint8_t> chunk(32 * 1024);
        EXPECT_TRUE(poll_until(
            mgr,
            [&] {
                // Feed the body as the connection drains, like a client socket would.
                if (sent < kSize && c->send.size() < chunk.size()) {
                    // Byte i of the chunk is the low 8 bits of its offset in the body, so the sums
                    // catch lost, repeated or reordered bytes.
                    for (size_t i = 0; i < chunk.size(); i++)
                        chunk[i] = uint8_t(sent + i);
                    for (uint8_t b : chunk)
                        sum += b;
                    net_send(c, chunk.data(), chunk.size());
                    sent += chunk.size();
                }
                return client.closed;
            },
            60000, 10));
        EXPECT_EQ(up.received, kSize);
        EXPECT_EQ(up.sum, sum);
        EXPECT_LE(up.peak, config.max_recv_size);
        // The reply body is the count printed with "%zu\n": "4194304\n", 8 characters, taken from
        // the end of what the client received.
        EXPECT_EQ(client.received.substr(client.received.size() - 8), "4194304\n");
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetWs, EchoPingFragmentsAndClose) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        struct Client {
            bool open = false;
            bool closed = false;
            std::vector<std::string> got;
            std::vector<uint8_t> flags;
        } cl;
        NetConn* c = net_ws_connect(
            mgr, (url_of(l, "ws") + "/ws?x=1").c_str(),
            [](NetConn* conn, int ev, void* ev_data) {
                auto* self = static_cast<Client*>(conn->fn_data);
                if (ev == NetEventWsOpen) self->open = true;
                if (ev == NetEventWsMessage || ev == NetEventWsControl) {
                    auto* m = static_cast<NetWsMessage*>(ev_data);
                    self->got.emplace_back(m->text());
                    self->flags.push_back(m->flags);
                }
                if (ev == NetEventClose) self->closed = true;
            },
            &cl, nullptr);
        EXPECT_TRUE(poll_until(mgr, [&] { return cl.open; }));
        net_ws_send(c, "hello", 5, NetWsOpText);
        net_ws_send(c, "p", 1, NetWsOpPing);
        EXPECT_TRUE(poll_until(mgr, [&] { return cl.got.size() == 2; }));
        EXPECT_EQ(cl.got, (std::vector<std::string>{"hello", "p"}));
        // 0x81 is FIN with the text opcode and 0x8A is FIN with the pong opcode. The echo handler
        // ignores pings, so the pong answering "p" comes from the WebSocket layer.
        EXPECT_EQ(cl.flags, (std::vector<uint8_t>{0x81, 0x8A}));  // text, pong

        // A text message in three fragments with a ping between them, written as raw frames.
        const uint8_t mask[4] = {9, 8, 7, 6};
        // Builds frames by hand so that fragmentation and masking can be set freely. The payload
        // is passed by value, so it is masked in its own copy. 14 bytes is the largest header: 2
        // bytes, an 8-byte length and a 4-byte mask.
        auto frame = [&](bool fin, uint8_t op, std::string payload, bool masked = true) {
            uint8_t header[14];
            size_t h = ws_encode_header(header, fin, op, payload.size(), masked ? mask : nullptr);
            net_send(c, header, h);
            if (masked)
                ws_apply_mask(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), mask);
            net_send(c, payload);
        };
        cl.got.clear();
        cl.flags.clear();
        frame(false, NetWsOpText, "Wi");
        // A control frame between fragments is answered at once, so the pong "x" comes before the
        // joined message.
        frame(true, NetWsOpPing, "x");
        frame(false, NetWsOpContinue, "ki");
        frame(true, NetWsOpContinue, "pedia");
        EXPECT_TRUE(poll_until(mgr, [&] { return cl.got.size() == 2; }));
        // The server joins "Wi", "ki" and "pedia" into one message and echoes it whole.
        EXPECT_EQ(cl.got, (std::vector<std::string>{"x", "Wikipedia"}));
        EXPECT_EQ(cl.flags, (std::vector<uint8_t>{0x8A, 0x81}));
        EXPECT_EQ(server.ws_messages.back(), "Wikipedia");

        // An unmasked frame from a client is a protocol error: the server closes with 1002.
        cl.got.clear();
        // Sending the frame unmasked, as a client must not, makes the server close the connection.
        frame(true, NetWsOpText, "bad", false);
        // The server closes gracefully: once the client's FIN has come.
        EXPECT_TRUE(poll_until(mgr, [&] { return cl.closed && server.closes == 1; }));
        // The client records the close frame's payload: the two big-endian bytes of code 1002,
        // with no reason text.
        EXPECT_EQ(cl.got, (std::vector<std::string>{std::string("\x03\xea", 2)}));
        EXPECT_EQ(server.closes, 1);
        net_mgr_free(mgr);
        return 0;
    });
}

TEST(NetWs, ClientCloseIsAnswered) {
    sim::run([] {
        NetMgr* mgr = net_mgr_alloc();
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        bool closed = false;
        NetConn* c = net_ws_connect(
            mgr, (url_of(l, "ws") + "/ws").c_str(),
            [](NetConn* conn, int ev, void*) {
                if (ev == NetEventClose) *static_cast<bool*>(conn->fn_data) = true;
            },
            &closed, nullptr);
        // Closing is tried only after the upgrade has completed.
        EXPECT_TRUE(poll_until(mgr, [&] { return c->is_websocket; }));
        // The client starts the close with code 1000, and both sides must then see the connection
        // end.
        net_ws_close(c, 1000);
        EXPECT_TRUE(poll_until(mgr, [&] { return closed && server.closes == 1; }));
        net_mgr_free(mgr);
        return 0;
    });
}

// A WebSocket client connected to the echo server that records the close frame it gets.
struct WsPeer {
    bool open = false;
    bool closed = false;
    std::string close_payload;
    NetConn* conn = nullptr;
    // this is passed as fn_data, so a WsPeer must stay where it was built for as long as the
    // connection lives.
    WsPeer(NetMgr* mgr, NetConn* listener) {
        conn = net_ws_connect(
            mgr, (url_of(listener, "ws") + "/ws").c_str(),
            [](NetConn* c, int ev, void* ev_data) {
                auto* self = static_cast<WsPeer*>(c->fn_data);
                if (ev == NetEventWsOpen) self->open = true;
                if (ev == NetEventWsControl) {
                    auto* m = static_cast<NetWsMessage*>(ev_data);
                    // Only close frames are kept; pongs and other control frames are ignored.
                    if (m->opcode() == NetWsOpClose) self->close_payload = std::string(m->text());
                }
                if (ev == NetEventClose) self->closed = true;
            },
            this, nullptr);
    }
    uint16_t close_code() const {
        if (close_payload.size() < 2) return 0;
        // The code is read big-endian from the first two bytes. For "\x03\xea" that is 3 × 256 +
        // 234 = 1002. A payload shorter than two bytes carries no code, and 0 is returned.
        return uint16_t(uint8_t(close_payload[0]) << 8 | uint8_t(close_payload[1]));
    }
};

// What a peer sends decides the code the server closes with: codes no peer may send are a
// protocol error, text that is not UTF-8 (in a message or a close reason) is invalid data.
TEST(NetWs, CloseCodesAndUtf8AreChecked) {
    struct Case {
        uint8_t opcode;
        std::string payload;
        uint16_t expected;
    };
    // Makes a close payload: the code in two big-endian bytes, then the reason text.
    auto code = [](uint16_t c, std::string reason = "") {
        return std::string{char(c >> 8), char(c & 0xFF)} + reason;
    };
    // expected 0 means the message is valid, so the server echoes it and does not close.
    const Case cases[] = {
        {NetWsOpClose, code(1000, "bye"), 1000},
        {NetWsOpClose, code(4000), 4000},
        {NetWsOpClose, "", 1000},
        {NetWsOpClose, code(999), 1002},
        {NetWsOpClose, code(1005), 1002},
        {NetWsOpClose, code(1006), 1002},
        {NetWsOpClose, code(1015), 1002},
        {NetWsOpClose, code(5000), 1002},
        {NetWsOpClose, code(1000, "\xC3"), 1007},
        {NetWsOpText, "caf\xC3\xA9", 0},
        {NetWsOpText, "\xC0\xAF", 1007},
        {NetWsOpText, "\xED\xA0\x80", 1007},
    };
    for (const Case& tc : cases) {
        sim::run([&] {
            NetMgr* mgr = net_mgr_alloc();
            EchoServer server;
            NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
            WsPeer peer(mgr, l);
            EXPECT_TRUE(poll_until(mgr, [&] { return peer.open; }));
            net_ws_send(peer.conn, tc.payload.data(), tc.payload.size(), tc.opcode);
            if (tc.expected == 0) {
                EXPECT_TRUE(poll_until(mgr, [&] { return server.ws_messages.size() == 1; }));
                EXPECT_FALSE(peer.closed);
            } else {
                EXPECT_TRUE(poll_until(mgr, [&] { return peer.closed; }));
                EXPECT_EQ(peer.close_code(), tc.expected) << testing::PrintToString(tc.payload);
            }
            net_mgr_free(mgr);
            return 0;
        });
    }
}

// A server pushing messages to a peer that reads nothing queues no more than the receive limit.
TEST(NetWs, PushesToASlowPeerAreBounded) {
    sim::run([] {
        NetMgrConfig config;
        config.max_recv_size = 64 * 1024;
        NetMgr* mgr = net_mgr_alloc(config);
        EchoServer server;
        NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", EchoServer::handler, &server);
        WsPeer peer(mgr, l);
        EXPECT_TRUE(poll_until(mgr, [&] { return peer.open; }));
        NetConn* s = nullptr;
        EXPECT_TRUE(poll_until(mgr, [&] {
            // The server-side connection is found by scanning the first ids for the one that is
            // both accepted and upgraded; the 9-id range is enough for the few connections this
            // test makes.
            for (size_t id = 1; id < 10 && s == nullptr; id++) {
                NetConn* c = net_conn_find(mgr, id);
                if (c != nullptr && c->is_accepted && c->is_websocket) s = c;
            }
            return s != nullptr;
        }));
        std::string frame(1000, 'x');
        size_t refused = 0;
        for (int i = 0; i < 200; i++) {
            // net_ws_send returns 0 for a frame it will not queue.
            if (net_ws_send(s, frame.data(), frame.size(), NetWsOpBinary) == 0) refused++;
        }
        // 200 frames of 1000 bytes make 200 KB. With at most 64 KB queued, at most 65 frames are
        // accepted, so at least 135 are refused.
        EXPECT_GT(refused, 100u);  // 200 KB pushed, 64 KB queued at most
        EXPECT_LE(s->send.size(), config.max_recv_size);
        net_mgr_free(mgr);
        return 0;
    });
}

}  // namespace
