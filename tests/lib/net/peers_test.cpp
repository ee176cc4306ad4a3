// The server and client against real peers on 127.0.0.1, with the kernel in the real clock:
// curl, a WebSocket client from python3-websockets, and openssl s_server with a test CA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_tools.h"
#include "net/http.h"
#include "net/net.h"
#include "net/text.h"
#include "net/tls.h"
#include "net/ws.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

// Upper bound for one external peer command in run_against_server.
constexpr uint64_t kPeerLimitMs = 120000;

// The application under test: files under `root`, streamed uploads, an echo, a WebSocket echo.
struct App {
    std::string root;
    NetHttpServeOptions serve;
    // Progress of one streamed POST /upload; a pointer to it lives in the connection's data area.
    struct Upload {
        void* fd = nullptr;
        size_t remaining = 0;
        // Largest receive buffer seen during the upload; it is sent back in the reply so the test
        // can compare it with the manager's limit.
        size_t peak_recv = 0;
    };

    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* app = static_cast<App*>(c->fn_data);
        // c->data is used as a slot holding an Upload pointer; a null slot means the connection
        // has no upload in progress.
        auto* up = reinterpret_cast<Upload**>(c->data);
        if (ev == NetEventHttpHeaders) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // Only POST /upload is streamed; other requests are handled when the whole message has
            // arrived.
            if (hm->uri != "/upload" || hm->method != "POST") return;
            // Streamed: the body goes to the file as it arrives.
            *up = new Upload;
            (*up)->remaining = size_t(hm->content_length < 0 ? 0 : hm->content_length);
            std::string path = app->root + "/upload.bin";
            ::remove(path.c_str());
            (*up)->fd = host_fs()->open(path.c_str(), NetFsWrite);
            // From here on, the body bytes arrive as NetEventRead in c->recv rather than as one
            // buffered message.
            net_http_take_over(c, hm);
        } else if (ev == NetEventRead && *up != nullptr) {
            Upload* u = *up;
            u->peak_recv = std::max(u->peak_recv, c->recv.size());
            // At most `remaining` bytes are written, so bytes past the declared length are not
            // stored.
            size_t n = std::min(c->recv.size(), u->remaining);
            host_fs()->write(u->fd, c->recv.data(), n);
            u->remaining -= n;
            // Consumed bytes are dropped from the buffer, which keeps it small during a long
            // upload.
            c->recv.consume(n);
            // The reply is sent once; is_draining also stops a later read with nothing remaining
            // from replying again.
            if (u->remaining == 0 && !c->is_draining) {
                net_http_reply(c, 200, nullptr, "stored, peak %zu\n", u->peak_recv);
                c->is_draining = true;
            }
        } else if (ev == NetEventHttpMessage) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            if (hm->uri == "/ws") {
                net_ws_upgrade(c, hm, nullptr);
            } else if (hm->uri == "/echo") {
                // Replies with the body length, a colon, then the body: "abc" gives "3:abc".
                net_http_reply(c, 200, "Content-Type: text/plain\r\n", "%zu:%.*s", hm->body.size(),
                               int(hm->body.size()), hm->body.data());
            } else {
                net_http_serve_dir(c, hm, app->serve);
            }
        } else if (ev == NetEventWsOpen) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // The value of who must fit in 16 bytes; when get_var fails, no greeting is sent.
            char who[16];
            if (net_http_get_var(hm, "who", who, sizeof who) >= 0)
                net_ws_printf(c, NetWsOpText, "hi %s", who);
        } else if (ev == NetEventWsMessage) {
            auto* m = static_cast<NetWsMessage*>(ev_data);
            // Echoes with the received opcode, so text stays text and binary stays binary.
            net_ws_send(c, m->data.data(), m->data.size(), m->opcode());
        } else if (ev == NetEventClose && *up != nullptr) {
            // On close, the upload file is closed and the Upload freed, and the slot is cleared.
            host_fs()->close((*up)->fd);
            delete *up;
            *up = nullptr;
        }
    }
};

class PeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        app_.root = dir_;
        app_.serve.fs = host_fs();
        // root_dir points into app_.root's own buffer, so root must not change after this.
        app_.serve.root_dir = app_.root.c_str();
        // Added to replies from the file server; the file-serving test checks for it.
        app_.serve.extra_headers = "Access-Control-Allow-Origin: *\r\n";
    }
    void TearDown() override { HostCommand("rm -rf " + dir_, "/dev/null").done(); }

    // Runs `command` against a server on the simulated CPU; returns its output.
    std::string run_against_server(const std::string& command_with_port, int* status,
                                   const NetMgrConfig& config = {}) {
        std::string output;
        sim::run(
            [&] {
                // Per-test config lets the WebSocket test raise max_recv_size.
                NetMgr* mgr = net_mgr_alloc(config);
                // Port 0 lets the system choose a free port, which is read back and written into
                // the command.
                NetConn* l = net_http_listen(mgr, "http://127.0.0.1:0", App::handler, &app_);
                EXPECT_NE(l, nullptr);
                std::string cmd = command_with_port;
                std::string port = std::to_string(net_conn_local_port(l));
                // Every PORT in the command is replaced, e.g. both URLs of a two-request curl
                // line.
                for (size_t p; (p = cmd.find("PORT")) != std::string::npos;)
                    cmd.replace(p, 4, port);
                // The peer runs as a host process while the manager is polled, so both sides make
                // progress.
                HostCommand peer(cmd, dir_ + "/peer.out");
                EXPECT_TRUE(poll_until(
                    mgr, [&] { return peer.done(); }, kPeerLimitMs, 20))
                    << cmd;
                *status = peer.status();
                output = peer.output();
                net_mgr_free(mgr);
                return 0;
            },
            SimClockReal);
        return output;
    }

    std::string dir_;
    App app_;
};

TEST_F(PeerTest, CurlKeepAliveAndBodies) {
    int status = -1;
    // The first body is form data "abc" and the second a chunked "12345"; each echo gives
    // length:body. The -w text ends the output.
    std::string out = run_against_server(
        "curl -sS --max-time 30 http://127.0.0.1:PORT/echo -d abc -H 'Content-Type: text/plain' "
        "--next -sS http://127.0.0.1:PORT/echo -H 'Transfer-Encoding: chunked' --data-binary 12345 "
        "-w ' connects=%{num_connects}'",
        &status);
    EXPECT_EQ(status, 0) << out;
    // The second request reused the first one's connection.
    EXPECT_EQ(out, "3:abc5:12345 connects=0");
}

TEST_F(PeerTest, CurlStreamedUploadOf50MiB) {
    std::string src = dir_ + "/src.bin";
    // 52428800 bytes of random data, produced before the server starts.
    HostCommand make("head -c 52428800 /dev/urandom > " + src, "/dev/null");
    while (!make.done())
        usleep(10000);
    int status = -1;
    std::string out = run_against_server(
        "curl -sS --max-time 100 --data-binary @" + src + " http://127.0.0.1:PORT/upload", &status);
    EXPECT_EQ(status, 0) << out;
    // The reply body starts with "stored, peak " followed by the peak receive size.
    EXPECT_EQ(out.rfind("stored, peak ", 0), 0u) << out;
    // It never sat whole in memory: the receive buffer stayed within the manager's limit.
    EXPECT_LE(std::stoul(out.substr(13)), NetMgrConfig{}.max_recv_size);
    // cmp exits 0 only when the stored file matches the source byte for byte.
    HostCommand cmp("cmp " + src + " " + dir_ + "/upload.bin", dir_ + "/cmp.out");
    while (!cmp.done())
        usleep(10000);
    EXPECT_EQ(cmp.status(), 0) << cmp.output();
}

TEST_F(PeerTest, CurlFileServingRangesAndNotModified) {
    {
        // A 20-byte page, so byte ranges and the 416 size are easy to check.
        std::ofstream f(dir_ + "/page.html");
        f << "0123456789abcdefghij";
    }
    int status = -1;
    // Four requests on one curl. Only the second lacks -i, so its "56789" runs straight into the
    // next response's status line.
    std::string out = run_against_server(
        "curl -sS -i --max-time 30 http://127.0.0.1:PORT/page.html "
        "--next -sS -r 5-9 http://127.0.0.1:PORT/page.html "
        "--next -sS -i http://127.0.0.1:PORT/missing.html "
        "--next -sS -i -r 100-200 http://127.0.0.1:PORT/page.html",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(out.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\n\r\n0123456789abcdefghij56789HTTP/1.1 404 Not Found\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\r\n\r\nNot found\n"), std::string::npos);
    // The 416 reply gives the file's total size, 20 bytes.
    EXPECT_NE(out.find("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */20\r\n"),
              std::string::npos);

    // A second run with the ETag of the first reply gets 304.
    size_t at = out.find("Etag: ");
    ASSERT_NE(at, std::string::npos);
    // The ETag value runs from after "Etag: " to the end of that header line.
    std::string etag = out.substr(at + 6, out.find("\r\n", at) - at - 6);
    out = run_against_server("curl -sS -i --max-time 30 -H 'If-None-Match: " + etag +
                                 "' http://127.0.0.1:PORT/page.html",
                             &status);
    EXPECT_EQ(out.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << out;

    // A Range header that is no byte range at all is ignored; an empty suffix is unsatisfiable.
    out = run_against_server(
        "curl -sS -i --max-time 30 -H 'Range: bytes=-x' http://127.0.0.1:PORT/page.html "
        "--next -sS -i -H 'Range: bytes=-0' http://127.0.0.1:PORT/page.html",
        &status);
    // The malformed Range is ignored, so the whole file comes back with 200; the empty suffix then
    // gets 416.
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n\r\n0123456789abcdefghijHTTP/1.1 416 Range Not Satisfiable\r\n"),
              std::string::npos)
        << out;
}

TEST_F(PeerTest, CurlMalformedRequestsNeverHang) {
    int status = -1;
    // A method with characters outside the token set, and a 20000-byte header value of 'a's; both
    // must get an error reply.
    std::string out = run_against_server(
        "curl -sS -i --max-time 30 -X 'G(T' http://127.0.0.1:PORT/ "
        "--next -sS -i -H \"X-Big: $(head -c 20000 /dev/zero | tr '\\0' a)\" "
        "http://127.0.0.1:PORT/echo",
        &status);
    EXPECT_NE(out.find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HTTP/1.1 431 Request Header Fields Too Large\r\n"), std::string::npos);
}

TEST_F(PeerTest, PythonWebSocketClient) {
    std::string script = dir_ + "/ws.py";
    {
        std::ofstream f(script);
        f << R"(import asyncio, sys, websockets
async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/ws?who=py", max_size=None) as ws:
        assert await ws.recv() == "hi py"
        await ws.send("hello"); assert await ws.recv() == "hello"
        await ws.send(["frag", "ment", "ed"]); assert await ws.recv() == "fragmented"
        pong = await ws.ping(b"pp"); await asyncio.wait_for(pong, 10)
        big = bytes(range(256)) * 4096
        await ws.send(big); assert await ws.recv() == big
        await ws.close(); assert ws.close_code == 1000
    print("ok")
asyncio.run(asyncio.wait_for(main(sys.argv[1]), 60))
)";
    }
    int status = -1;
    NetMgrConfig config;
    config.max_recv_size = 1024 * 1024 + 64 * 1024;  // room for the 1 MiB message
    // The script's assertions make it exit non-zero on any mismatch; "ok" is printed only if every
    // step passed.
    std::string out = run_against_server("/usr/bin/python3 " + script + " PORT", &status, config);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "ok\n");
}

TEST_F(PeerTest, PythonInvalidWebSocketFrameIsClosed) {
    std::string script = dir_ + "/raw.py";
    {
        std::ofstream f(script);
        // An upgrade, then an unmasked frame (forbidden from clients): the server must answer
        // with a close frame carrying 1002 and end the connection.
        f << R"(import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall(b"GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
data = b""
while b"\r\n\r\n" not in data: data += s.recv(4096)
assert b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=" in data, data
s.sendall(b"\x81\x03abc")
rest = data.split(b"\r\n\r\n", 1)[1]
while True:
    chunk = s.recv(4096)
    if not chunk: break
    rest += chunk
assert rest == b"\x88\x02\x03\xea", rest
print("ok")
)";
    }
    int status = -1;
    // The server must answer the unmasked frame with close code 1002 and end the connection, or
    // the script's assertion fails.
    std::string out = run_against_server("/usr/bin/python3 " + script + " PORT", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "ok\n");
}

}  // namespace
