// Fuzz target of the network library's client side: the input is what a server sends back to an
// HTTP client (response framing: lengths, chunks, bodies that end with the connection, 1xx, 204,
// 304) or to a WebSocket client (the upgrade response, then frames). The first byte picks the
// client (bit 6) and the size of the pieces the input arrives in. Any crash, sanitizer report,
// hang or broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_port.h"
#include "net/http.h"
#include "net/net.h"
#include "net/ws.h"

namespace {

// The views a message event carries lie within the message, and the body within what was
// received.
void check_message(NetConn* c, const NetHttpMessage* hm) {
    auto inside = [](std::string_view part, std::string_view whole) {
        return part.empty() || (part.data() >= whole.data() &&
                                part.data() + part.size() <= whole.data() + whole.size());
    };
    if (!inside(hm->body, hm->message) || !inside(hm->head, hm->message)) __builtin_trap();
    if (hm->body.size() > c->recv.size()) __builtin_trap();
}

void http_client(NetConn* c, int ev, void* ev_data) {
    if (ev == NetEventConnect) {
        net_printf(c, "GET / HTTP/1.1\r\nHost: fuzz\r\n\r\n");
    } else if (ev == NetEventHttpHeaders || ev == NetEventHttpMessage) {
        check_message(c, static_cast<NetHttpMessage*>(ev_data));
    }
}

void ws_client(NetConn* c, int ev, void* ev_data) {
    if (ev == NetEventWsMessage) {
        auto* m = static_cast<NetWsMessage*>(ev_data);
        if (m->data.size() > c->recv.size()) __builtin_trap();
        net_ws_send(c, m->data.data(), m->data.size(), m->opcode());  // masked echo
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fake_net_reset(data + 1, size - 1, size_t(data[0] % 64) + 1);
    NetMgrConfig config;
    config.max_recv_size = 4096;  // small, so that the limits are reached
    NetMgr* mgr = net_mgr_alloc(config);
    if (data[0] & 0x40) {
        net_ws_connect(mgr, "ws://127.0.0.1:80/ws", ws_client, nullptr, nullptr);
    } else {
        net_http_connect(mgr, "http://127.0.0.1:80/", http_client, nullptr);
    }
    for (int i = 0; i < 4096 && net_mgr_conn_count(mgr) > 0; i++)
        net_mgr_poll(mgr, 0);
    net_mgr_free(mgr);
    return 0;
}
