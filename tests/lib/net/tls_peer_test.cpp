// The HTTP client over TLS against openssl s_server with a test CA made for each run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "host_tools.h"
#include "net/http.h"
#include "net/net.h"
#include "net/tls.h"
#include "net_test_util.h"
#include "sim_harness.h"
#include "test_pki.h"

namespace {

// A TLS server that answers one request with a response that ends with the connection, and
// cuts the connection without close_notify.
constexpr char kCuttingServer[] = R"(import os, socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2] + "/srv.pem", sys.argv[2] + "/srv.key")
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", int(sys.argv[1])))
ls.listen(1)
conn, _ = ls.accept()
tls = ctx.wrap_socket(conn, server_side=True)
tls.recv(4096)
tls.sendall(b"HTTP/1.1 200 OK\r\n\r\npartial")
os.close(tls.detach())  # no close_notify
)";

struct Fetch {
    NetTlsOptions tls;
    std::string host;
    int status = 0;
    std::string body;
    std::string error;
    bool handshake = false;
    bool closed = false;
    size_t pad = 0;  // bytes of an extra header, to queue a request larger than the receive limit

    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* f = static_cast<Fetch*>(c->fn_data);
        if (ev == NetEventConnect) {
            net_tls_init(c, f->tls);
            net_printf(c, "GET / HTTP/1.0\r\nHost: %s\r\n", f->host.c_str());
            if (f->pad > 0) net_printf(c, "X-Pad: %s\r\n", std::string(f->pad, 'p').c_str());
            net_printf(c, "\r\n");
        } else if (ev == NetEventTlsHandshake) {
            f->handshake = true;
        } else if (ev == NetEventHttpMessage) {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            f->status = net_http_status(hm);
            f->body = hm->body;
        } else if (ev == NetEventError) {
            f->error = static_cast<const char*>(ev_data);
        } else if (ev == NetEventClose) {
            f->closed = true;
        }
    }
};

class TlsPeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = make_temp_dir();
        {
            std::ofstream f(dir_ + "/make.sh");
            std::ofstream cut(dir_ + "/cut.py");
            cut << kCuttingServer;
        }
        std::string failure = make_test_pki(dir_);
        ASSERT_TRUE(failure.empty()) << failure;
    }
    static void TearDownTestSuite() {
        HostCommand rm("rm -rf " + dir_, "/dev/null");
        while (!rm.done())
            usleep(10000);
    }

    // Starts s_server with `options`, runs one fetch of https://localhost:PORT/.
    Fetch fetch(const std::string& server_options, const std::string& ca,
                const std::string& cert = "", const std::string& key = "", size_t pad = 0,
                const std::string& server_name = "localhost") {
        uint16_t port = free_port();
        std::string command =
            "cd " + dir_ + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) +
            " -cert srv.pem -key srv.key -www " + server_options;
        if (server_options == "cut") {
            command = "exec python3 " + dir_ + "/cut.py " + std::to_string(port) + " " + dir_;
        }
        HostCommand server(command, dir_ + "/server.out");
        Fetch f;
        std::string ca_text = ca.empty() ? "" : read_file(dir_ + "/" + ca);
        std::string cert_text = cert.empty() ? "" : read_file(dir_ + "/" + cert);
        std::string key_text = key.empty() ? "" : read_file(dir_ + "/" + key);
        f.tls = {ca_text, cert_text, key_text, server_name};
        f.host = "localhost";
        f.pad = pad;
        std::string url = "https://localhost:" + std::to_string(port) + "/";
        sim::run(
            [&] {
                NetMgr* mgr = net_mgr_alloc();
                // s_server needs a moment to listen: retry refused connections for a while.
                uint64_t end = net_millis() + 20000;
                do {
                    f.closed = false;
                    f.error.clear();
                    net_http_connect(mgr, url.c_str(), Fetch::handler, &f);
                    EXPECT_TRUE(poll_until(
                        mgr, [&] { return f.closed; }, 30000, 20));
                    if (f.error != "connect failed") break;
                    uint64_t pause = net_millis() + 100;
                    poll_until(
                        mgr, [&] { return net_millis() >= pause; }, 200, 20);
                } while (net_millis() < end);
                net_mgr_free(mgr);
                return 0;
            },
            SimClockReal);
        return f;
    }

    static std::string dir_;
};
std::string TlsPeerTest::dir_;

TEST_F(TlsPeerTest, VerifiedRequestWithServerName) {
    Fetch f = fetch("", "root.pem");
    EXPECT_TRUE(f.handshake) << f.error;
    EXPECT_EQ(f.status, 200) << f.error;
    EXPECT_NE(f.body.find("s_server"), std::string::npos);
}

// A request queued before the handshake that is larger than the receive limit must not keep
// the connection from reading the handshake.
TEST_F(TlsPeerTest, HandshakeCompletesBehindALargeRequest) {
    Fetch f = fetch("", "root.pem", "", "", 300 * 1024);
    EXPECT_TRUE(f.handshake) << f.error;
}

TEST_F(TlsPeerTest, WrongCaIsReportedNotIgnored) {
    Fetch f = fetch("", "other.pem");
    EXPECT_FALSE(f.handshake);
    EXPECT_EQ(f.status, 0);
    EXPECT_NE(f.error.find("verification failed"), std::string::npos) << f.error;
}

// The server name goes out in the handshake: a server that insists on another name refuses.
TEST_F(TlsPeerTest, ServerNameIndicationIsSent) {
    Fetch match =
        fetch("-servername localhost -servername_fatal -cert2 srv.pem -key2 srv.key", "root.pem");
    EXPECT_EQ(match.status, 200) << match.error;
    Fetch other = fetch("-servername other.example -servername_fatal -cert2 srv.pem -key2 srv.key",
                        "root.pem");
    EXPECT_EQ(other.status, 0);
    EXPECT_NE(other.error.find("TLS handshake"), std::string::npos) << other.error;
}

TEST_F(TlsPeerTest, ClientCertificateChain) {
    Fetch with = fetch("-Verify 3 -verify_return_error -CAfile root.pem", "root.pem", "chain.pem",
                       "dev.key");
    EXPECT_EQ(with.status, 200) << with.error;
    Fetch without = fetch("-Verify 3 -verify_return_error -CAfile root.pem", "root.pem");
    EXPECT_EQ(without.status, 0);
    EXPECT_FALSE(without.error.empty());
}

// Without a server name the certificate must name the URL's host: a certificate the CA made
// for another name is refused.
TEST_F(TlsPeerTest, UrlHostIsCheckedWithoutAServerName) {
    Fetch right = fetch("", "root.pem", "", "", 0, "");
    EXPECT_EQ(right.status, 200) << right.error;
    Fetch wrong = fetch("-cert away.pem -key away.key", "root.pem", "", "", 0, "");
    EXPECT_EQ(wrong.status, 0);
    EXPECT_NE(wrong.error.find("verification failed"), std::string::npos) << wrong.error;
}

// A response that ends with the connection is complete only with the server's close_notify.
TEST_F(TlsPeerTest, ResponseCutWithoutCloseNotifyIsAnError) {
    Fetch f = fetch("cut", "root.pem");
    EXPECT_TRUE(f.handshake) << f.error;
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.error, "response cut short");
}

}  // namespace
