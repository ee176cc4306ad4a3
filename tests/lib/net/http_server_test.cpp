// The HTTP server against plain host sockets on loopback, in virtual time: reply order, half-closed
// and slow peers, connection limits, the Connection header, HEAD, graceful closes after errors and
// conditional GETs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host_tools.h"
#include "net/http.h"
#include "net/net.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

// A peer on a host socket: what it sends goes out at once, what arrives is collected by pump().
class Peer {
  public:
    // Connects with a blocking call and only then turns on O_NONBLOCK, so connected() is known at
    // once while later send() and pump() calls never wait; on loopback the connect completes
    // before the server has accepted.
    explicit Peer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    }
    ~Peer() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends what the socket takes now; returns the bytes sent.
    size_t send(std::string_view data) {
        // MSG_NOSIGNAL makes a send on a connection the server has closed fail with an error
        // instead of raising SIGPIPE, which would end the whole test process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        // An error, including a full socket buffer, counts as zero bytes, so callers that ignore
        // the result simply send less.
        return n < 0 ? 0 : size_t(n);
    }
    void shut_sending() { ::shutdown(fd_, SHUT_WR); }
    // Takes what has arrived; true once the server closed (or reset) the connection.
    bool pump() {
        char buf[4096];
        // Reads until the socket has nothing more for now, the server has closed, or it reset;
        // after EOF or a reset, later calls read nothing and just report the close again.
        while (!eof_ && !reset_) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                received_.append(buf, size_t(n));
            } else if (n == 0) {
                eof_ = true;
            } else if (errno == ECONNRESET) {
                reset_ = true;
            } else {
                // Any other error, mostly EAGAIN on this non-blocking socket, means no more data
                // has arrived yet.
                break;
            }
        }
        return eof_ || reset_;
    }
    const std::string& received() const { return received_; }
    bool reset() const { return reset_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    bool reset_ = false;
    // Everything the server sent, all replies run together.
    std::string received_;
};

// Answers "/late" 100 ms later from a timer, everything else at once with its method and URI.
struct Server {
    NetMgr* mgr = nullptr;
    NetConn* listener = nullptr;
    std::vector<std::string> requests;

    // Listens on port 0 so the system picks a free port, read back by port(); this object is the
    // handler's fn_data, so it must stay at one address while the manager lives.
    explicit Server(const NetHttpServerOptions& options = {}) {
        mgr = net_mgr_alloc();
        listener = net_http_listen(mgr, "http://127.0.0.1:0", handler, this, options);
    }
    ~Server() { net_mgr_free(mgr); }
    uint16_t port() const { return net_conn_local_port(listener); }
    bool poll_until(const std::function<bool()>& done, uint64_t limit_ms = 10000) {
        return ::poll_until(mgr, done, limit_ms, 10);
    }

    // Holds the manager and connection id rather than the NetConn pointer, so the timer can look
    // the connection up again 100 ms later and send nothing if it has gone meanwhile.
    struct Late {
        NetMgr* mgr;
        unsigned long id;
    };
    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<Server*>(c->fn_data);
        if (ev != NetEventHttpMessage) return;
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        // Each complete message's URI is recorded before any reply, so tests can check which
        // requests reached the handler at all.
        self->requests.emplace_back(hm->uri);
        if (hm->uri == "/late") {
            auto* late = new Late{c->mgr, c->id};
            // A one-shot timer; the callback deletes its Late itself whether or not the connection
            // still exists.
            net_timer_add(
                c->mgr, 100, NetTimerOnce | NetTimerAutoFree,
                [](void* arg) {
                    auto* l = static_cast<Late*>(arg);
                    if (NetConn* conn = net_conn_find(l->mgr, l->id)) {
                        net_http_reply(conn, 200, nullptr, "late");
                    }
                    delete l;
                },
                late);
            return;
        }
        // Uses %.*s with explicit sizes because method and URI are views that need not end in NUL;
        // a GET of /now gets the body "GET /now".
        net_http_reply(c, 200, "Content-Type: text/plain\r\n", "%.*s %.*s", int(hm->method.size()),
                       hm->method.data(), int(hm->uri.size()), hm->uri.data());
    }
};

// Splits concatenated replies into bodies by their Content-Length: for "...Content-Length:
// 4\r\n\r\nlate..." the 16 characters of "Content-Length: " are skipped, stoul reads 4, "late" is
// taken and the scan moves past it. It stops at a head not yet complete or one without a
// Content-Length before its blank line; a body cut short is returned as far as it arrived.
std::vector<std::string> bodies_of(const std::string& replies) {
    std::vector<std::string> bodies;
    size_t pos = 0;
    while (true) {
        size_t head_end = replies.find("\r\n\r\n", pos);
        size_t cl = replies.find("Content-Length: ", pos);
        if (head_end == std::string::npos || cl == std::string::npos || cl > head_end) break;
        size_t length = std::stoul(replies.substr(cl + 16));
        bodies.push_back(replies.substr(head_end + 4, length));
        pos = head_end + 4 + length;
    }
    return bodies;
}

// /late is answered from a timer 100 ms on while /now could be answered at once; the expected
// order shows the second reply is held until the first has gone out.
TEST(HttpServer, RepliesLeaveInRequestOrder) {
    sim::run([] {
        Server server;
        Peer peer(server.port());
        peer.send("GET /late HTTP/1.1\r\n\r\nGET /now HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(server.poll_until([&] {
            peer.pump();
            return bodies_of(peer.received()).size() == 2;
        }));
        EXPECT_EQ(bodies_of(peer.received()), (std::vector<std::string>{"late", "GET /now"}));
        return 0;
    });
}

TEST(HttpServer, HalfClosedPeerGetsItsRepliesThenTheClose) {
    sim::run([] {
        Server server;
        Peer peer(server.port());
        // "GET /cut" is an unfinished request, so after the peer's half-close the server answers
        // the two complete requests, never hands the partial one to the handler, and then closes.
        peer.send("GET /late HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\nGET /cut");
        peer.shut_sending();
        EXPECT_TRUE(server.poll_until([&] { return peer.pump(); }));
        // pump() returns true on a reset as well, so the close is checked apart to be an orderly
        // one.
        EXPECT_FALSE(peer.reset());
        EXPECT_EQ(bodies_of(peer.received()), (std::vector<std::string>{"late", "GET /after"}));
        EXPECT_EQ(server.requests, (std::vector<std::string>{"/late", "/after"}));
        return 0;
    });
}

TEST(HttpServer, ConnectionHeaderTellsTheConnectionsFate) {
    struct Case {
        const char* name;
        uint32_t max_requests;
        std::string requests;
        std::string last_reply_header;  // in the last reply
        bool closes;
    };
    const Case cases[] = {
        {"last allowed request", 2, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
         "Connection: close\r\n", true},
        {"HTTP/1.0 keep-alive", 0, "GET /1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "Connection: keep-alive\r\n", false},
        {"HTTP/1.0", 0, "GET /1 HTTP/1.0\r\n\r\n", "Connection: close\r\n", true},
        {"asked to close", 0, "GET /1 HTTP/1.1\r\nConnection: close\r\n\r\n",
         "Connection: close\r\n", true},
    };
    for (const Case& tc : cases) {
        sim::run([&] {
            NetHttpServerOptions options;
            options.max_requests = tc.max_requests;
            Server server(options);
            Peer peer(server.port());
            peer.send(tc.requests);
            // Only the first case sends two requests; each of the others expects one reply.
            size_t replies = tc.max_requests == 2 ? 2 : 1;
            EXPECT_TRUE(server.poll_until([&] {
                bool closed = peer.pump();
                // A connection expected to stay open never closes, so that case waits for its
                // reply body instead of the close.
                return tc.closes ? closed : bodies_of(peer.received()).size() == replies;
            })) << tc.name;
            const std::string& got = peer.received();
            // Finds where the last reply starts so the header is searched for in that reply only;
            // replies start with HTTP/1.1 even for HTTP/1.0 requests.
            size_t last = got.rfind("HTTP/1.1 200");
            EXPECT_NE(last, std::string::npos) << tc.name;
            // Stops here, since the header and body checks need a reply to look at.
            if (last == std::string::npos) return 0;
            EXPECT_NE(got.find(tc.last_reply_header, last), std::string::npos) << tc.name << got;
            EXPECT_EQ(bodies_of(got).size(), replies) << tc.name;
            EXPECT_FALSE(peer.reset()) << tc.name;
            return 0;
        });
    }
}

TEST(HttpServer, HeadGetsTheHeadersOfGetWithoutABody) {
    sim::run([] {
        Server server;
        Peer peer(server.port());
        peer.send("HEAD /x HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(server.poll_until([&] {
            peer.pump();
            // Waiting for the GET's body suffices, since the HEAD reply ahead of it has no bytes
            // after its head.
            return peer.received().ends_with("GET /x");
        }));
        // The HEAD reply's Content-Length 7 is the length of "HEAD /x", the body the handler
        // formatted and the server left unsent; the GET's 6 is that of "GET /x".
        EXPECT_EQ(peer.received(),
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\n"
                  "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nGET /x");
        return 0;
    });
}

// Error replies go out before the connection closes, whatever the peer still sends: the close
// is graceful, so no reset destroys the reply.
TEST(HttpServer, ErrorRepliesSurviveInputLeftUnread) {
    struct Case {
        std::string head;
        const char* status_line;
    };
    // Each head declares a body longer than the server takes or carries a header too large for it;
    // the second also asks for 100 Continue, which must not be sent.
    const Case cases[] = {
        {"POST /up HTTP/1.1\r\nContent-Length: 9999999\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9999999\r\n\r\n",
         "HTTP/1.1 413 "},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
    };
    for (const Case& tc : cases) {
        sim::run([&] {
            Server server;
            Peer peer(server.port());
            peer.send(tc.head);
            // The peer goes on sending (a body nobody reads) after the reply was written.
            std::string more(64 * 1024, 'b');
            EXPECT_TRUE(server.poll_until([&] {
                // Sends more on each poll so data keeps arriving after the reply; once buffers
                // fill, send takes little or nothing and its result is ignored.
                peer.send(more);
                return peer.pump();
            })) << tc.status_line;
            EXPECT_FALSE(peer.reset()) << tc.status_line;
            // rfind at position 0 checks that the received bytes begin with the status line.
            EXPECT_EQ(peer.received().rfind(tc.status_line, 0), 0u) << peer.received();
            EXPECT_EQ(peer.received().find("100 Continue"), std::string::npos);
            // A request refused this way never reaches the handler.
            EXPECT_TRUE(server.requests.empty());
            return 0;
        });
    }
}

// A request refused at its head gets one reply that ends the connection: its body and whatever
// the peer pipelined behind it are never handed to the handler.
TEST(HttpServer, RequestRefusedAtItsHeadEndsTheConnection) {
    sim::run([] {
        struct Seen {
            int messages = 0;
        } seen;
        NetMgr* mgr = net_mgr_alloc();
        NetConn* l = net_http_listen(
            mgr, "http://127.0.0.1:0",
            [](NetConn* c, int ev, void*) {
                auto* s = static_cast<Seen*>(c->fn_data);
                // Counts messages before the headers check, so any message that got through would
                // show.
                if (ev == NetEventHttpMessage) s->messages++;
                if (ev != NetEventHttpHeaders) return;
                // Marked to end before replying, which puts Connection: close in the 403 and keeps
                // the body and the pipelined GET /y from being read as messages.
                net_http_end_after_reply(c);
                net_http_reply(c, 403, nullptr, "no\n");
            },
            &seen);
        Peer peer(net_conn_local_port(l));
        peer.send("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nbody!GET /y HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(poll_until(mgr, [&] { return peer.pump(); }));
        EXPECT_FALSE(peer.reset());
        EXPECT_EQ(peer.received(),
                  "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\nConnection: close\r\n\r\nno\n");
        // Neither "body!" nor the pipelined GET /y became a message.
        EXPECT_EQ(seen.messages, 0);
        net_mgr_free(mgr);
        return 0;
    });
}

// Connections beyond the limit are refused at once; the established ones go on.
TEST(HttpServer, ConnectionsBeyondTheLimitAreRefused) {
    sim::run([] {
        NetHttpServerOptions options;
        options.max_connections = 2;
        Server server(options);
        Peer first(server.port());
        Peer second(server.port());
        // Three connections are the listener and both accepted peers; waiting for them makes the
        // third peer the one over the limit.
        EXPECT_TRUE(server.poll_until([&] { return net_mgr_conn_count(server.mgr) == 3; }));
        Peer third(server.port());
        // The refused peer gets a 503 and then the close.
        EXPECT_TRUE(server.poll_until([&] { return third.pump(); }));
        EXPECT_EQ(third.received().rfind("HTTP/1.1 503 ", 0), 0u);
        for (Peer* p : {&first, &second}) {
            p->send("GET /still HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(server.poll_until([&] {
                p->pump();
                return p->received().ends_with("GET /still");
            }));
        }
        return 0;
    });
}

// Out of descriptors, the listener waits before accepting again instead of spinning on the
// connection that keeps it readable; once descriptors are free it accepts it.
TEST(HttpServer, AcceptPausesWhileDescriptorsRunOut) {
    sim::run([] {
        Server server;
        Peer peer(server.port());
        // Leave no descriptor for the accepted socket.
        rlimit saved;
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        // Caps the limit at 4096 so filling it with dup(0) takes a bounded number of calls.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &low);
        std::vector<int> fillers;
        // Dups until it fails, using up every free descriptor; the peer's connection waits
        // unaccepted and keeps the listener readable.
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers.push_back(fd);
        uint64_t start = net_millis();
        int polls = 0;
        // Each poll may wait up to 1000 ms; the loop ends after one second or 1000 polls, so a
        // listener retrying at once would run up hundreds of polls.
        while (net_millis() - start < 1000 && polls < 1000) {
            net_mgr_poll(server.mgr, 1000);
            polls++;
        }
        EXPECT_LE(polls, 20);  // about one try per pause, not a spin
        // Frees the descriptors and restores the old limit before sending, so the paused accept
        // can succeed.
        for (int fd : fillers)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        peer.send("GET /ok HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(server.poll_until([&] {
            peer.pump();
            return peer.received().ends_with("GET /ok");
        }));
        return 0;
    });
}

// 304 carries no body and no length; If-None-Match takes lists, weak tags and "*".
TEST(HttpServer, ConditionalGetMatchesListsWeakTagsAndAny) {
    // Writes a five-byte file, then builds the tag the server is expected to give it: its
    // modification time in hex, a dot and the size 5, all in quotes.
    std::string dir = make_temp_dir();
    std::string path = dir + "/f.txt";
    { std::ofstream(path) << "hello"; }
    struct stat st;
    ::stat(path.c_str(), &st);
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%llx.5\"", static_cast<unsigned long long>(st.st_mtime));
    struct Case {
        std::string if_none_match;
        bool not_modified;
    };
    // The exact tag, the tag inside a list, its weak form and "*" all match; an unrelated tag does
    // not.
    const Case cases[] = {
        {etag, true},
        {std::string("\"other\", ") + etag, true},
        {std::string("W/") + etag, true},
        {"*", true},
        {"\"other\"", false},
    };
    for (const Case& tc : cases) {
        sim::run([&] {
            NetMgr* mgr = net_mgr_alloc();
            // The path reaches the captureless handler through fn_data.
            struct Ctx {
                std::string path;
            } ctx{path};
            NetConn* l = net_http_listen(
                mgr, "http://127.0.0.1:0",
                [](NetConn* c, int ev, void* ev_data) {
                    if (ev != NetEventHttpMessage) return;
                    NetHttpServeOptions options;
                    options.fs = host_fs();
                    net_http_serve_file(c, static_cast<NetHttpMessage*>(ev_data),
                                        static_cast<Ctx*>(c->fn_data)->path.c_str(), options);
                },
                &ctx);
            Peer peer(net_conn_local_port(l));
            // A plain GET follows the conditional one, and its "hello" arriving shows both replies
            // are in.
            peer.send("GET /f HTTP/1.1\r\nIf-None-Match: " + tc.if_none_match +
                      "\r\n\r\nGET /f HTTP/1.1\r\n\r\n");
            EXPECT_TRUE(poll_until(mgr, [&] {
                peer.pump();
                return peer.received().ends_with("hello");
            })) << tc.if_none_match;
            const std::string& got = peer.received();
            // The second reply's status line marks where the first ends; searching from 1 skips
            // the first one's own.
            size_t second = got.find("HTTP/1.1", 1);
            std::string first = got.substr(0, second);
            if (tc.not_modified) {
                EXPECT_EQ(first.rfind("HTTP/1.1 304 ", 0), 0u) << tc.if_none_match;
                EXPECT_EQ(first.find("Content-Length"), std::string::npos) << first;
                // A 304 head ends with its blank line and nothing follows it.
                EXPECT_TRUE(first.ends_with("\r\n\r\n")) << first;
            } else {
                EXPECT_EQ(first.rfind("HTTP/1.1 200 ", 0), 0u) << tc.if_none_match;
            }
            net_mgr_free(mgr);
            return 0;
        });
    }
    ::remove(path.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
