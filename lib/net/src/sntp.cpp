#include "net/sntp.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "net/text.h"

namespace {

constexpr size_t kPacketSize = 48;
constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kVersion = 4;
constexpr uint8_t kLeapAlarm = 3;
constexpr uint64_t kUnixEpochInNtp = 2208988800u;  // seconds from 1900 to 1970
constexpr uint64_t kEraSeconds = uint64_t(1) << 32;

struct SntpState {
    uint64_t nonce = 0;    // transmit timestamp of the request, echoed as originate
    uint64_t sent_ms = 0;  // manager time the request went out
    uint64_t deadline_ms = 0;
};

uint64_t read_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

// An NTP timestamp as milliseconds since 1970. Seconds with the top bit clear belong to the era
// that starts in 2036, so that the client keeps working after the 32-bit wrap.
uint64_t ntp_to_unix_ms(uint64_t ntp) {
    uint64_t seconds = ntp >> 32;
    if (!(seconds & 0x80000000u)) seconds += kEraSeconds;
    const uint64_t fraction_ms = ((ntp & 0xFFFFFFFFu) * 1000) >> 32;
    return (seconds - kUnixEpochInNtp) * 1000 + fraction_ms;
}

void send_request(NetConn* c, SntpState* st) {
    std::array<uint8_t, kPacketSize> request{};
    request[0] = kVersion << 3 | kModeClient;
    // A random transmit timestamp: the device's clock is what is being set, and a reply must
    // echo something an off-path sender cannot guess.
    netport::random_fill(&st->nonce, sizeof st->nonce);
    for (int i = 0; i < 8; i++)
        request[40 + i] = uint8_t(st->nonce >> (56 - 8 * i));
    st->sent_ms = net_millis();
    if (!net_send(c, request.data(), request.size())) {
        net_call(c, NetEventError, const_cast<char*>("SNTP request not sent"));
        c->is_closing = true;
    }
}

void fail(NetConn* c, const char* message) {
    net_call(c, NetEventError, const_cast<char*>(message));
    c->is_closing = true;
}

void on_reply(NetConn* c, SntpState* st) {
    if (c->recv.size() < kPacketSize) return;  // not an NTP packet: not ours
    const uint8_t* p = c->recv.data();
    if (read_be64(p + 24) != st->nonce) return;  // answers another request, or forged
    const uint8_t leap = p[0] >> 6;
    const uint8_t mode = p[0] & 7;
    const uint8_t stratum = p[1];
    if (mode != kModeServer) return fail(c, "SNTP reply not from a server");
    if (stratum == 0) {
        char message[48];
        char code[5] = {};
        for (int i = 0; i < 4; i++)
            code[i] = p[12 + i] >= 0x20 && p[12 + i] < 0x7F ? char(p[12 + i]) : '?';
        std::snprintf(message, sizeof message, "SNTP kiss-o'-death %s", code);
        return fail(c, message);
    }
    if (stratum > 15 || leap == kLeapAlarm) return fail(c, "SNTP server not synchronised");
    const uint64_t receive = read_be64(p + 32);
    const uint64_t transmit = read_be64(p + 40);
    if (transmit == 0) return fail(c, "SNTP reply without a time");
    const uint64_t transmit_ms = ntp_to_unix_ms(transmit);
    const uint64_t server_ms =
        receive != 0 && receive <= transmit ? transmit_ms - ntp_to_unix_ms(receive) : 0;
    const uint64_t elapsed_ms = net_millis() - st->sent_ms;
    uint64_t now_ms = transmit_ms + (elapsed_ms > server_ms ? (elapsed_ms - server_ms) / 2 : 0);
    net_call(c, NetEventSntpTime, &now_ms);
    c->is_draining = true;
}

void sntp_handler(NetConn* c, int ev, void* ev_data) {
    auto* st = static_cast<SntpState*>(c->pfn_data);
    if (ev == NetEventConnect) {
        send_request(c, st);
    } else if (ev == NetEventRead) {
        if (!c->is_draining) on_reply(c, st);
    } else if (ev == NetEventPoll) {
        if (st->deadline_ms != 0 && *static_cast<const uint64_t*>(ev_data) >= st->deadline_ms &&
            !c->is_draining) {
            fail(c, "SNTP timed out");
        }
    } else if (ev == NetEventClose) {
        delete st;
        c->pfn_data = nullptr;
        c->pfn = nullptr;
    }
}

}  // namespace

NetConn* net_sntp_connect(NetMgr* mgr, const char* url, uint32_t timeout_ms, NetEventHandler fn,
                          void* fn_data) {
    NetUrl parsed;
    if (!net_url_parse(url, &parsed) || !net_equal_nocase(parsed.scheme, "udp")) return nullptr;
    auto* st = new SntpState;
    if (timeout_ms != 0) st->deadline_ms = net_millis() + timeout_ms;
    NetConn* c = net_open(mgr, url, fn, fn_data, false, sntp_handler, st);
    if (c == nullptr) delete st;
    return c;
}
