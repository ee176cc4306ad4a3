// The MQTT 5 client against the mosquitto broker on 127.0.0.1: TLS with client certificates from
// a test PKI made for the run, mosquitto_pub and mosquitto_sub as the other clients.
#include <pwd.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_tools.h"
#include "net/mqtt.h"
#include "net/net.h"
#include "net/tls.h"
#include "net_test_util.h"
#include "sim_harness.h"
#include "test_pki.h"

namespace {

// A broker that answers CONNECT, then sends a packet whose length has five bytes, and prints
// in hex what the client sent after that.
constexpr char kBadBroker[] = R"(import socket, sys
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", int(sys.argv[1])))
ls.listen(1)
c, _ = ls.accept()
c.recv(4096)
c.sendall(bytes([0x20, 3, 0, 0, 0]))
c.sendall(bytes([0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F]))
data = b""
while True:
    d = c.recv(4096)
    if not d:
        break
    data += d
print("after:" + data.hex())
)";

// One delivered message, copied from the event's fields into std::string members so the test can
// still read it after the handler has returned and the manager is freed.
struct Received {
    std::string topic;
    std::string payload;
    uint8_t qos = 0;
    std::string response_topic;
    std::string correlation;
    std::string content_type;
    // Message expiry in seconds as the client reported it; the receive test accepts 50 to 60 for a
    // publish sent with 60.
    uint32_t expiry = 0;
    std::string users;  // "k=v;" per user property
};

// State of one MQTT connection, filled only by Client::handler and polled by the tests. connect()
// passes &client as fn_data and the handler casts it back, so a Client must stay at the same
// address while its connection exists.
struct Client {
    NetMqttConnectOptions options;
    NetTlsOptions tls;
    // Chooses the mqtts scheme and the TLS port in connect(). It also decides whether the handler
    // starts TLS on NetEventConnect; false means the plain listener or the Python broker.
    bool use_tls = true;
    // Becomes null on NetEventClose, so code that still wants to send checks it first, as the
    // publish test does before disconnecting.
    NetConn* conn = nullptr;
    bool open = false;
    bool closed = false;
    // -1 means no CONNACK has arrived. connect() resets it on every attempt, and the handshake
    // tests assert it stays -1.
    int connack = -1;
    bool session_present = false;
    // Last text from NetEventError; connect() retries only when it equals "connect failed".
    std::string error;
    std::vector<Received> messages;
    std::vector<NetMqttMessage> cmds;  // views cleared: cmd, id, reason only
    // Data of the most recent SUBACK; subscribe() clears it and waits until it is non-empty.
    std::string last_suback;
    // Optional hook run for every non-PUBLISH packet after it is recorded; the restart test uses
    // it to act at the moment PUBREC arrives.
    std::function<void(NetConn*, const NetMqttMessage&)> on_cmd;

    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<Client*>(c->fn_data);
        // TLS is started on the connect event with the client's own CA, certificate and key,
        // before the MQTT exchange.
        if (ev == NetEventConnect && self->use_tls) {
            net_tls_init(c, self->tls);
        } else if (ev == NetEventMqttOpen) {
            auto* m = static_cast<NetMqttMessage*>(ev_data);
            // The CONNACK reason is stored even when non-zero, but only reason 0 marks the
            // connection open.
            self->connack = m->reason;
            self->session_present = m->session_present;
            self->open = m->reason == 0;
        } else if (ev == NetEventMqttMsg) {
            auto* m = static_cast<NetMqttMessage*>(ev_data);
            Received r{std::string(m->topic),
                       std::string(m->data),
                       m->qos,
                       std::string(m->response_topic),
                       std::string(m->correlation_data),
                       std::string(m->content_type),
                       m->message_expiry,
                       ""};
            // User properties can repeat, so they are not single fields; every property is walked
            // in order and each user pair is appended, e.g. "k=v1;k=again;".
            size_t offset = 0;
            NetMqttProp p;
            while (net_mqtt_next_prop(m, &offset, &p)) {
                if (p.id == NetMqttPropUserProperty) {
                    r.users += std::string(p.key) + "=" + std::string(p.value) + ";";
                }
            }
            self->messages.push_back(r);
        } else if (ev == NetEventMqttCmd) {
            auto* m = static_cast<NetMqttMessage*>(ev_data);
            // Only cmd, id and reason are copied into a fresh message; nothing else from the
            // event's message is kept past this call.
            NetMqttMessage kept;
            kept.cmd = m->cmd;
            kept.id = m->id;
            kept.reason = m->reason;
            self->cmds.push_back(kept);
            // The SUBACK payload is kept as bytes; subscribe() expects a single byte for its one
            // filter.
            if (m->cmd == NetMqttCmdSuback) self->last_suback = std::string(m->data);
            // The hook sees the full message, not the trimmed copy.
            if (self->on_cmd) self->on_cmd(c, *m);
        } else if (ev == NetEventError) {
            self->error = static_cast<const char*>(ev_data);
        } else if (ev == NetEventClose) {
            // A close ends any wait in connect() and poll_until, and clears conn so nothing sends
            // on a connection that is gone.
            self->closed = true;
            self->open = false;
            self->conn = nullptr;
        }
    }
};

// The broker config's "user" line needs an account name; the current user is used, or "root" when
// getpwuid finds no entry.
std::string user_name() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

// Only lines that end in a newline are returned, so a partly written last line is not counted. For
// example, "a\nb" gives {"a"}. This lets the publish test count complete mosquitto_sub lines while
// the file is still growing.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Keeps empty fields and the text after the last separator: "a||b" gives {"a", "", "b"}. The
// publish test relies on this to get exactly 8 fields from each output line.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = line.find(sep, start)) != std::string::npos; start = end + 1)
        parts.push_back(line.substr(start, end - start));
    parts.push_back(line.substr(start));
    return parts;
}

class MqttPeerTest : public ::testing::Test {
  protected:
    // Runs once per suite. `command -v` looks for the three programs; exit status 0 is taken to
    // mean all of them are installed.
    static void SetUpTestSuite() {
        HostCommand probe("command -v mosquitto mosquitto_sub mosquitto_pub", "/dev/null");
        while (!probe.done())
            usleep(10000);
        have_mosquitto_ = probe.status() == 0;
        if (!have_mosquitto_) return;
        // One temp dir and one PKI are shared by every test. A PKI failure is kept as text so each
        // test reports it in SetUp instead of the suite crashing.
        dir_ = make_temp_dir();
        pki_failure_ = make_test_pki(dir_);
        std::ofstream bad(dir_ + "/bad_broker.py");
        bad << kBadBroker;
    }
    static void TearDownTestSuite() {
        // An empty dir_ means the probe failed and nothing was created.
        if (dir_.empty()) return;
        HostCommand rm("rm -rf " + dir_, "/dev/null");
        while (!rm.done())
            usleep(10000);
    }

    void SetUp() override {
        if (!have_mosquitto_) {
            GTEST_SKIP() << "mosquitto, mosquitto_sub or mosquitto_pub not installed "
                            "(Debian packages mosquitto, mosquitto-clients): skipped";
        }
        ASSERT_TRUE(pki_failure_.empty()) << pki_failure_;
        // Fresh ports for each test, so a broker from an earlier test cannot still hold them.
        tls_port_ = free_port();
        plain_port_ = free_port();
        // Each test gets its own folder named after the test, so persisted sessions and logs never
        // carry over between tests.
        db_ = dir_ + "/db_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(db_.c_str(), 0700);
    }
    // Destroying the HostCommand ends the broker, as stop_broker notes.
    void TearDown() override { broker_.reset(); }

    // The broker with a TLS listener that requires a client certificate from the test CA and a
    // plain one for the command-line peers; sessions persist in the test's own folder.
    void start_broker() {
        // "log_type all" is needed because the tests search broker.log for SUBACK, PUBREL, PUBLISH
        // and DISCONNECT lines. allow_anonymous lets both the device and the command-line peers
        // connect without credentials. The second listener has no TLS options.
        std::ofstream conf(db_ + "/broker.conf");
        conf << "user " << user_name() << "\n"
             << "allow_anonymous true\n"
             << "persistence true\n"
             << "persistence_location " << db_ << "/\n"
             << "log_dest file " << db_ << "/broker.log\n"
             << "log_type all\n"
             << "listener " << tls_port_ << " 127.0.0.1\n"
             << "cafile " << dir_ << "/root.pem\n"
             << "certfile " << dir_ << "/srv.pem\n"
             << "keyfile " << dir_ << "/srv.key\n"
             << "require_certificate true\n"
             << "listener " << plain_port_ << " 127.0.0.1\n";
        // Flushed and closed before mosquitto is started to read it.
        conf.close();
        // With exec the shell is replaced by mosquitto, so signals sent through broker_ (SIGSTOP,
        // SIGCONT, the stop) reach the broker itself rather than a shell.
        broker_ = std::make_unique<HostCommand>("exec mosquitto -c " + db_ + "/broker.conf",
                                                db_ + "/broker.out");
    }
    // SIGTERM: the broker saves its sessions and ends.
    void stop_broker() { broker_.reset(); }
    // Reads the whole log again on every call; poll loops use it to wait for the broker to reach a
    // given step.
    bool broker_log_has(const std::string& text) {
        return read_file(db_ + "/broker.log").find(text) != std::string::npos;
    }

    // The PEM texts are kept in fixture members and the id in client_ids_, so the strings outlive
    // this call and the returned Client.
    Client make_client(const std::string& id) {
        ca_ = read_file(dir_ + "/root.pem");
        cert_ = read_file(dir_ + "/chain.pem");
        key_ = read_file(dir_ + "/dev.key");
        Client client;
        client_ids_.push_back(id);
        client.options.client_id = client_ids_.back();
        client.tls = {ca_, cert_, key_, "localhost"};
        return client;
    }

    // Connects (retrying while the broker is still starting) and waits for the CONNACK or the
    // close.
    void connect(NetMgr* mgr, Client& client) {
        // The port comes from the fixture at call time, which is why the malformed-packet test can
        // redirect it by overwriting plain_port_.
        uint16_t port = client.use_tls ? tls_port_ : plain_port_;
        std::string url =
            std::string(client.use_tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port);
        // Retrying is bounded to about 10 s in total while a freshly started broker is not yet
        // listening.
        uint64_t end = net_millis() + 10000;
        do {
            // Reset on each attempt so the close or error of a failed attempt does not end the
            // next wait at once.
            client.closed = false;
            client.error.clear();
            client.connack = -1;
            client.conn =
                net_mqtt_connect(mgr, url.c_str(), client.options, Client::handler, &client);
            // ASSERT_NE returns from this void helper, so a failed allocation stops the retry
            // loop.
            ASSERT_NE(client.conn, nullptr);
            poll_until(
                mgr, [&] { return client.closed || client.connack >= 0; }, 15000, 10);
            // Only a refused TCP connect is retried. A CONNACK, a TLS failure or any other error
            // returns so the caller can check it. After a refusal the loop waits 100 ms with
            // polling before the next try.
            if (client.error != "connect failed") return;
            poll_until(
                mgr, [] { return false; }, 100, 10);
        } while (net_millis() < end);
    }

    // Runs one connection until it closes (the test expects it to fail).
    void connect_until_closed(Client& client) {
        // The connection runs on the simulated CPU with the real clock. The manager is allocated
        // and freed inside, so the caller inspects only the Client afterwards.
        sim::run(
            [&] {
                NetMgr* mgr = net_mgr_alloc();
                connect(mgr, client);
                poll_until(
                    mgr, [&] { return client.closed; }, 5000, 10);
                net_mgr_free(mgr);
                return 0;
            },
            SimClockReal);
    }

    void subscribe(NetMgr* mgr, Client& client, std::string_view filter) {
        // A single filter requesting up to QoS 2; the other fields are left at the values shown.
        const NetMqttSubscription subs[] = {{filter, 2, false, false, 0}};
        client.last_suback.clear();
        // net_mqtt_sub returns 0 on failure, and the ASSERT then leaves the helper.
        ASSERT_NE(net_mqtt_sub(client.conn, subs), 0);
        ASSERT_TRUE(poll_until(
            mgr, [&] { return !client.last_suback.empty(); }, 5000, 10));
        EXPECT_EQ(client.last_suback, std::string(1, '\x02'));  // QoS 2 granted
    }

    // Suite-wide state set once in SetUpTestSuite; the rest is per test.
    static bool have_mosquitto_;
    static std::string dir_;
    static std::string pki_failure_;
    uint16_t tls_port_ = 0;
    uint16_t plain_port_ = 0;
    std::string db_;
    std::string ca_, cert_, key_;
    std::vector<std::string> client_ids_;
    std::unique_ptr<HostCommand> broker_;
};
bool MqttPeerTest::have_mosquitto_ = false;
std::string MqttPeerTest::dir_;
std::string MqttPeerTest::pki_failure_;

TEST_F(MqttPeerTest, DevicePublishesWithPropertiesAtEachQos) {
    start_broker();
    const std::string out = db_ + "/sub.out";
    // Declared outside sim::run so the mosquitto_sub process keeps running until the test ends.
    std::unique_ptr<HostCommand> sub;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            Client client = make_client("dev-out");
            NetMqttSession* session = net_mqtt_session_alloc();
            client.options.session = session;
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            // The broker is up now.
            sub = std::make_unique<HostCommand>(
                "exec mosquitto_sub -V mqttv5 -h 127.0.0.1 -p " + std::to_string(plain_port_) +
                    " -i peer-sub -q 2 -t 'dev/out/#' -F '%t|%q|%p|%R|%D|%C|%E|%P'",
                out);
            // Waits until the broker logs its SUBACK to peer-sub, so the subscription exists
            // before any publish; otherwise the QoS 0 message could be dropped.
            EXPECT_TRUE(poll_until(
                mgr, [&] { return broker_log_has("Sending SUBACK to peer-sub"); }, 10000, 20));
            // The loop stops early if the connection closed, so a failure does not publish on a
            // null conn.
            for (uint8_t qos = 0; qos <= 2 && client.open; qos++) {
                std::string q = std::to_string(qos);
                std::string correlation = "c-" + q;
                std::string value = "v" + q;
                // The same five properties go with each QoS, with the correlation data and user
                // value varying by QoS, e.g. "c-1" and "v1" for QoS 1.
                const NetMqttProp props[] = {
                    {NetMqttPropResponseTopic, 0, {}, "dev/reply"},
                    {NetMqttPropCorrelationData, 0, {}, correlation},
                    {NetMqttPropContentType, 0, {}, "text/plain"},
                    {NetMqttPropMessageExpiry, 120, {}, {}},
                    {NetMqttPropUserProperty, 0, "k", value},
                };
                std::string topic = "dev/out/q" + q;
                std::string payload = "payload " + q;
                uint16_t id = 0;
                EXPECT_TRUE(net_mqtt_pub(client.conn, {topic, payload, qos, false, props}, &id));
                // A packet id is assigned only for QoS 1 and 2.
                EXPECT_EQ(id != 0, qos > 0);
            }
            EXPECT_TRUE(poll_until(
                mgr,
                [&] {
                    // Both conditions are needed: no handshake still in flight in the session, and
                    // all three lines written by the subscriber.
                    return net_mqtt_session_inflight(session) == 0 &&
                           lines_of(read_file(out)).size() >= 3;
                },
                10000, 20));
            // Every QoS 1 and 2 handshake finished: PUBACK, PUBREC and PUBCOMP came.
            std::vector<uint8_t> acks;
            for (const NetMqttMessage& m : client.cmds)
                acks.push_back(m.cmd);
            EXPECT_NE(std::find(acks.begin(), acks.end(), NetMqttCmdPuback), acks.end());
            EXPECT_NE(std::find(acks.begin(), acks.end(), NetMqttCmdPubcomp), acks.end());
            // A proper DISCONNECT is sent so the broker logs it, which is checked at the end of
            // the test.
            if (client.conn) net_mqtt_disconnect(client.conn);
            poll_until(
                mgr, [&] { return client.closed; }, 5000, 10);
            net_mgr_free(mgr);
            // The session is freed after the manager that used it.
            net_mqtt_session_free(session);
            return 0;
        },
        SimClockReal);
    std::vector<std::string> lines = lines_of(read_file(out));
    ASSERT_EQ(lines.size(), 3u) << read_file(out);
    for (int qos = 0; qos <= 2; qos++) {
        std::vector<std::string> f = split(lines[size_t(qos)], '|');
        ASSERT_EQ(f.size(), 8u) << lines[size_t(qos)];
        std::string q = std::to_string(qos);
        EXPECT_EQ(f[0], "dev/out/q" + q);
        EXPECT_EQ(f[1], q);
        EXPECT_EQ(f[2], "payload " + q);
        EXPECT_EQ(f[3], "dev/reply");
        EXPECT_EQ(f[4], "c-" + q);
        EXPECT_EQ(f[5], "text/plain");
        // The broker counts the expiry down while it holds the message, so anything from 110 to
        // the 120 that was sent is accepted.
        EXPECT_GE(std::stoi(f[6]), 110);
        EXPECT_LE(std::stoi(f[6]), 120);
        // The subscriber prints a user property as "key:value".
        EXPECT_EQ(f[7], "k:v" + q);
    }
    EXPECT_TRUE(broker_log_has("Received DISCONNECT from dev-out"));
}

TEST_F(MqttPeerTest, DeviceReceivesWithPropertiesAtEachQos) {
    start_broker();
    std::vector<Received> got;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            Client client = make_client("dev-in");
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            // The device subscribes before the first mosquitto_pub starts, so every publish finds
            // a matching subscription.
            if (client.open) subscribe(mgr, client, "dev/in/#");
            for (int qos = 0; qos <= 2 && client.open; qos++) {
                std::string q = std::to_string(qos);
                // Two user properties with the same key are sent to check that both arrive, in
                // order.
                HostCommand pub("exec mosquitto_pub -V mqttv5 -h 127.0.0.1 -p " +
                                    std::to_string(plain_port_) + " -q " + q + " -t dev/in/q" + q +
                                    " -m 'hello " + q +
                                    "' -D publish response-topic dev/in/reply"
                                    " -D publish correlation-data corr" +
                                    q +
                                    " -D publish content-type text/x"
                                    " -D publish message-expiry-interval 60"
                                    " -D publish user-property k v" +
                                    q + " -D publish user-property k again",
                                db_ + "/pub.out");
                // Waits for both this QoS's message and the exit of mosquitto_pub, so the next
                // publish starts only after this one is finished.
                EXPECT_TRUE(poll_until(
                    mgr, [&] { return client.messages.size() > size_t(qos) && pub.done(); }, 10000,
                    10))
                    << read_file(db_ + "/pub.out");
            }
            // Copied out because the Client is local to the lambda.
            got = client.messages;
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    ASSERT_EQ(got.size(), 3u);
    for (int qos = 0; qos <= 2; qos++) {
        const Received& r = got[size_t(qos)];
        std::string q = std::to_string(qos);
        EXPECT_EQ(r.topic, "dev/in/q" + q);
        EXPECT_EQ(r.payload, "hello " + q);
        EXPECT_EQ(r.qos, qos);
        EXPECT_EQ(r.response_topic, "dev/in/reply");
        EXPECT_EQ(r.correlation, "corr" + q);
        EXPECT_EQ(r.content_type, "text/x");
        EXPECT_GE(r.expiry, 50u);
        EXPECT_LE(r.expiry, 60u);
        EXPECT_EQ(r.users, "k=v" + q + ";k=again;");
    }
}

// The broker goes down after its PUBREC and before the client's PUBREL: the resumed session
// finishes the handshake and the message arrives exactly once.
TEST_F(MqttPeerTest, Qos2CompletesAcrossABrokerRestart) {
    start_broker();
    // Allocated outside sim::run so the same session serves both connections and is freed only at
    // the end.
    NetMqttSession* session = net_mqtt_session_alloc();
    std::vector<Received> got;
    bool present = false;
    std::string first_error;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            Client client = make_client("dev-restart");
            // No clean start and a 600 s expiry, so the broker keeps the session. Because
            // persistence is on, it is saved to db_ when the broker stops.
            client.options.clean_start = false;
            client.options.session_expiry_s = 600;
            client.options.session = session;
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            if (client.open) subscribe(mgr, client, "dev/r/#");
            bool stopped = false;
            // Installed after the SUBACK so only the publish handshake can trigger it; `stopped`
            // makes it act only on the first PUBREC.
            client.on_cmd = [&](NetConn*, const NetMqttMessage& m) {
                if (m.cmd == NetMqttCmdPubrec && !stopped) {
                    stopped = true;
                    stop_broker();
                }
            };
            if (client.open) {
                // "across" is published at QoS 2 on a topic the client itself subscribed to, so
                // the resumed session has to deliver it back.
                EXPECT_TRUE(net_mqtt_pub(client.conn, {"dev/r/x", "across", 2, false, {}}));
            }
            EXPECT_TRUE(poll_until(
                mgr, [&] { return client.closed; }, 10000, 10));
            EXPECT_TRUE(stopped);
            first_error = client.error;
            EXPECT_EQ(net_mqtt_session_inflight(session), 1u);  // the PUBREL is still owed

            // Same db_ and ports, so the new broker loads the saved session.
            start_broker();
            // The hook is removed so a PUBREC on the resumed session leaves the broker running.
            client.on_cmd = nullptr;
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            // Session-present from the second CONNACK, checked after the run.
            present = client.session_present;
            EXPECT_TRUE(poll_until(
                mgr,
                [&] { return net_mqtt_session_inflight(session) == 0 && !client.messages.empty(); },
                10000, 10));
            poll_until(
                mgr, [] { return false; }, 300, 10);  // no second delivery
            got = client.messages;
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    net_mqtt_session_free(session);
    // The broker resumed the saved session rather than starting a new one.
    EXPECT_TRUE(present);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "across");
    EXPECT_EQ(got[0].qos, 2);
    // The owed PUBREL reached the restarted broker.
    EXPECT_TRUE(broker_log_has("Received PUBREL from dev-restart"));
}

// A PUBLISH that was sent but never acknowledged goes out again with DUP set on the resumed
// session.
TEST_F(MqttPeerTest, UnacknowledgedPublishIsRepeatedWithDup) {
    start_broker();
    NetMqttSession* session = net_mqtt_session_alloc();
    std::vector<Received> got;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            Client client = make_client("dev-dup");
            client.options.clean_start = false;
            client.options.session_expiry_s = 600;
            client.options.session = session;
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            if (client.open) {
                subscribe(mgr, client, "dev/d/#");
                // Lost with the connection before it left.
                EXPECT_TRUE(net_mqtt_pub(client.conn, {"dev/d/x", "again", 2, false, {}}));
                // Closed right after queueing, so the publish stays unacknowledged in the session.
                net_close(client.conn);
            }
            EXPECT_TRUE(poll_until(
                mgr, [&] { return client.closed; }, 5000, 10));
            EXPECT_EQ(net_mqtt_session_inflight(session), 1u);
            // The same Client and session are reused, so the unacknowledged publish is sent again
            // on the new connection.
            connect(mgr, client);
            EXPECT_TRUE(client.session_present);
            EXPECT_TRUE(poll_until(
                mgr,
                [&] { return net_mqtt_session_inflight(session) == 0 && !client.messages.empty(); },
                10000, 10));
            got = client.messages;
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    net_mqtt_session_free(session);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "again");
    // The log entry shows the repeated PUBLISH with d1 and q2.
    EXPECT_TRUE(broker_log_has("Received PUBLISH from dev-dup (d1, q2"));
}

// A broker that stops answering is given up after the keep-alive time.
TEST_F(MqttPeerTest, FrozenBrokerIsGivenUp) {
    start_broker();
    std::string error;
    bool closed = false;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            Client client = make_client("dev-frozen");
            // A 1 s keep-alive makes the timeout fit well inside the 6 s wait below.
            client.options.keep_alive_s = 1;
            connect(mgr, client);
            EXPECT_TRUE(client.open) << client.error;
            // SIGSTOP freezes the broker so it answers nothing while its socket stays open; only
            // the keep-alive timer can end the connection.
            broker_->signal(SIGSTOP);
            poll_until(
                mgr, [&] { return client.closed; }, 6000, 20);
            // The broker is resumed so the stop in TearDown can end it; a stopped process does not
            // act on SIGTERM until continued.
            broker_->signal(SIGCONT);
            error = client.error;
            closed = client.closed;
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    EXPECT_TRUE(closed);
    EXPECT_EQ(error, "MQTT keep-alive timed out");
}

TEST_F(MqttPeerTest, HandshakeFailuresAreReported) {
    start_broker();
    struct Case {
        const char* name;
        const char* ca;
        bool client_cert;
        const char* error;
    };
    // other.pem does not verify the broker, so the client's own check fails. Without a client
    // certificate, the broker's require_certificate rejects the handshake, and the error only has
    // to mention TLS.
    const Case cases[] = {
        {"wrong CA", "other.pem", true, "verification failed"},
        {"no client certificate", "root.pem", false, "TLS"},
    };
    for (const Case& c : cases) {
        Client client = make_client(c.name);
        std::string ca = read_file(dir_ + "/" + c.ca);
        client.tls.ca = ca;
        // Clearing both certificate and key makes the client offer no certificate.
        if (!c.client_cert) client.tls.cert = client.tls.key = {};
        // Each case gets its own manager and simulated run.
        connect_until_closed(client);
        // The failure happened before any CONNACK.
        EXPECT_EQ(client.connack, -1) << c.name;
        EXPECT_TRUE(client.closed) << c.name;
        EXPECT_NE(client.error.find(c.error), std::string::npos) << c.name << ": " << client.error;
    }
}

// A malformed packet ends the connection with DISCONNECT "malformed packet" (0x81).
TEST_F(MqttPeerTest, MalformedPacketEndsTheConnection) {
    // No mosquitto here: the Python script from the suite's dir_ plays the broker on a fresh port.
    uint16_t port = free_port();
    HostCommand broker("exec python3 " + dir_ + "/bad_broker.py " + std::to_string(port),
                       db_ + "/bad.out");
    Client client = make_client("dev-bad");
    client.use_tls = false;
    // connect() reads plain_port_, so overwriting it sends the plain client to the script.
    plain_port_ = port;
    connect_until_closed(client);
    // The script exits only after the client closes its socket, so its output then holds
    // everything the client sent.
    while (!broker.done())
        usleep(10000);
    // The script's first reply was a successful CONNACK, so the failure comes from the packet
    // after it.
    EXPECT_EQ(client.connack, 0);
    EXPECT_EQ(client.error, "MQTT malformed packet: variable-length integer longer than 4 bytes");
    // The hex after "after:" is exactly what the client wrote once it rejected the packet.
    EXPECT_NE(broker.output().find("after:e0028100"), std::string::npos) << broker.output();
}

}  // namespace
