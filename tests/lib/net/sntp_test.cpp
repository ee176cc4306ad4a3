// Datagram connections and the SNTP client against a responder speaking NTP on a bound datagram
// connection of the same manager, on 127.0.0.1, in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/sntp.h"
#include "net_test_util.h"
#include "sim_harness.h"

namespace {

constexpr uint64_t kNtpEpochOffset = 2208988800u;

// An NTP timestamp of `unix_ms`, rounded up so that the client's truncation gives `unix_ms` back.
uint64_t ntp_time(uint64_t unix_ms) {
    const uint64_t seconds = (unix_ms / 1000 + kNtpEpochOffset) & 0xFFFFFFFFu;
    const uint64_t fraction = ((unix_ms % 1000) << 32) / 1000 + 1;
    return seconds << 32 | fraction;
}

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++)
        p[i] = uint8_t(v >> (56 - 8 * i));
}

uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

// What the responder answers to a request.
struct Answer {
    uint8_t first = 0x24;  // LI 0, version 4, mode 4 (server)
    uint8_t stratum = 2;
    const char* reference = "GPS ";
    uint64_t time_ms = 1700000000123;
    bool echo_originate = true;
};

struct Responder {
    std::vector<Answer> answers;  // one datagram per entry for each request
    std::vector<std::array<uint8_t, 48>> requests;
    size_t request_size = 0;

    static void handler(NetConn* c, int ev, void*) {
        auto* self = static_cast<Responder*>(c->fn_data);
        if (ev != NetEventRead) return;
        self->request_size = c->recv.size();
        if (c->recv.size() < 48) return;
        std::array<uint8_t, 48> request;
        std::copy_n(c->recv.data(), 48, request.begin());
        self->requests.push_back(request);
        for (const Answer& a : self->answers) {
            std::array<uint8_t, 48> reply{};
            reply[0] = a.first;
            reply[1] = a.stratum;
            std::copy_n(a.reference, 4, reply.begin() + 12);
            uint64_t originate = get64(request.data() + 40);
            put64(reply.data() + 24, a.echo_originate ? originate : originate ^ 1);
            put64(reply.data() + 32, ntp_time(a.time_ms));
            put64(reply.data() + 40, ntp_time(a.time_ms));
            EXPECT_TRUE(net_send(c, reply.data(), reply.size()));
        }
    }
};

struct Outcome {
    uint64_t time_ms = 0;
    std::string error;
    bool closed = false;

    static void handler(NetConn* c, int ev, void* ev_data) {
        auto* self = static_cast<Outcome*>(c->fn_data);
        if (ev == NetEventSntpTime) self->time_ms = *static_cast<const uint64_t*>(ev_data);
        if (ev == NetEventError) self->error = static_cast<const char*>(ev_data);
        if (ev == NetEventClose) self->closed = true;
    }
};

// One SNTP exchange with `responder` (or with a port nobody listens on).
Outcome exchange(Responder& responder, bool listening = true) {
    Outcome outcome;
    sim::run([&] {
        NetMgr* mgr = net_mgr_alloc();
        NetConn* server = net_listen(mgr, "udp://127.0.0.1:0", Responder::handler, &responder);
        EXPECT_NE(server, nullptr);
        std::string url = "udp://127.0.0.1:" + std::to_string(net_conn_local_port(server));
        if (!listening) net_close(server);
        net_mgr_poll(mgr, 0);
        EXPECT_NE(net_sntp_connect(mgr, url.c_str(), 3000, Outcome::handler, &outcome), nullptr);
        EXPECT_TRUE(poll_until(
            mgr, [&] { return outcome.closed; }, 10000, 100));
        net_mgr_free(mgr);
        return 0;
    });
    return outcome;
}

TEST(Sntp, TimeOfAnAnsweringServerReply) {
    Responder responder;
    responder.answers = {Answer{}};
    Outcome o = exchange(responder);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.time_ms, 1700000000123u);
    // The request: 48 bytes, version 4, client mode, a transmit timestamp to echo.
    ASSERT_EQ(responder.requests.size(), 1u);
    EXPECT_EQ(responder.request_size, 48u);
    EXPECT_EQ(responder.requests[0][0], 0x23);
    EXPECT_NE(get64(responder.requests[0].data() + 40), 0u);
}

// Seconds with the top bit clear belong to the era after the 32-bit wrap in 2036.
TEST(Sntp, TimeAfterTheEraWrap) {
    Responder responder;
    Answer later;
    later.time_ms = 2208988800000 + 123;  // 2040-01-01 00:00:00.123
    responder.answers = {later};
    EXPECT_EQ(exchange(responder).time_ms, later.time_ms);
}

// A datagram that does not answer our request is ignored: the right answer after it counts, and
// without one the request times out.
TEST(Sntp, ReplyWithAnotherOriginateIsIgnored) {
    Answer forged;
    forged.echo_originate = false;
    forged.time_ms = 1000000000000;
    Responder both;
    both.answers = {forged, Answer{}};
    Outcome o = exchange(both);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.time_ms, 1700000000123u);

    Responder only_forged;
    only_forged.answers = {forged};
    o = exchange(only_forged);
    EXPECT_EQ(o.time_ms, 0u);
    EXPECT_EQ(o.error, "SNTP timed out");
}

TEST(Sntp, RepliesThatGiveNoTimeAreErrors) {
    struct Case {
        const char* name;
        Answer answer;
        const char* error;
    };
    Answer kiss;
    kiss.stratum = 0;
    kiss.reference = "RATE";
    Answer unsynchronised;
    unsynchronised.stratum = 16;
    Answer alarm;
    alarm.first = 0xE4;  // LI 3
    Answer client_mode;
    client_mode.first = 0x23;
    const Case cases[] = {
        {"kiss-o'-death", kiss, "SNTP kiss-o'-death RATE"},
        {"stratum 16", unsynchronised, "SNTP server not synchronised"},
        {"leap alarm", alarm, "SNTP server not synchronised"},
        {"not a server", client_mode, "SNTP reply not from a server"},
    };
    for (const Case& c : cases) {
        Responder responder;
        responder.answers = {c.answer};
        Outcome o = exchange(responder);
        EXPECT_EQ(o.error, c.error) << c.name;
        EXPECT_EQ(o.time_ms, 0u) << c.name;
    }
}

TEST(Sntp, SilentOrClosedServer) {
    Responder silent;  // reads, never answers
    EXPECT_EQ(exchange(silent).error, "SNTP timed out");
    Responder absent;
    EXPECT_EQ(exchange(absent, false).error, "UDP peer unreachable");
}

}  // namespace
