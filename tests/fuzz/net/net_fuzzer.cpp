// Fuzz target of the network library's receive paths: the first byte picks the target.
//   0: the HTTP server and WebSocket pipeline, fed through a manager over an in-memory port,
//      with the input cut into reads at positions taken from the input itself;
//   1: the request parser; 2: the response parser; 3: the WebSocket frame header decoder;
//   4: JSON paths; 5: query variables and URL parsing.
// Any crash, sanitizer report or hang is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_port.h"
#include "net/http.h"
#include "net/json.h"
#include "net/net.h"
#include "net/port.h"
#include "net/text.h"
#include "net/ws.h"
#include "ws_frame.h"

namespace {

void handler(NetConn* c, int ev, void* ev_data) {
    if (ev == NetEventHttpHeaders) {
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        if (hm->uri == "/upload") net_http_take_over(c, hm);
    } else if (ev == NetEventRead && c->pfn == nullptr && !c->is_websocket) {
        c->recv.consume(c->recv.size() / 2 + 1);  // an upload that consumes slowly
    } else if (ev == NetEventHttpMessage) {
        auto* hm = static_cast<NetHttpMessage*>(ev_data);
        char buf[8];
        net_http_get_var(hm, "a", buf, sizeof buf);
        if (hm->uri == "/ws") {
            net_ws_upgrade(c, hm, nullptr);
        } else {
            net_http_reply(c, 200, nullptr, "%zu", hm->body.size());
        }
    } else if (ev == NetEventWsMessage) {
        auto* m = static_cast<NetWsMessage*>(ev_data);
        net_ws_send(c, m->data.data(), m->data.size(), m->opcode());
    }
}

void fuzz_pipeline(const uint8_t* data, size_t size) {
    if (size < 1) return;
    fake_net_reset(data + 1, size - 1, size_t(data[0] % 64) + 1);
    NetMgrConfig config;
    config.max_recv_size = 4096;  // small, so that the limits are reached
    NetMgr* mgr = net_mgr_alloc(config);
    NetHttpServerOptions options;
    options.max_head_size = 512;
    options.max_requests = 8;
    net_http_listen(mgr, "http://127.0.0.1:80", handler, nullptr, options);
    for (int i = 0; i < 4096 && net_mgr_conn_count(mgr) > 0; i++) {
        net_mgr_poll(mgr, 0);
        if (fake_net_drained() && net_mgr_conn_count(mgr) == 1) break;
    }
    net_mgr_free(mgr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0:
            fuzz_pipeline(data + 1, size - 1);
            break;
        case 1:
        case 2: {
            NetHttpMessage hm;
            long n = net_http_parse(text, data[0] % 6 == 2, &hm);
            if (n > 0 && size_t(n) > text.size()) __builtin_trap();
            break;
        }
        case 3: {
            WsFrameHeader fh;
            long n = ws_decode_header({data + 1, size - 1}, &fh);
            if (n > 0 && (size_t(n) > size - 1 || size_t(n) != fh.header_length)) __builtin_trap();
            break;
        }
        case 4: {
            size_t length = 0;
            long off = net_json_get(text, "$.a[1].b", &length);
            if (off >= 0 && size_t(off) + length > text.size()) __builtin_trap();
            std::string_view key, value;
            for (size_t o = 0; (o = net_json_next(text, o, &key, &value)) != 0;) {
                if (o > text.size()) __builtin_trap();
            }
            break;
        }
        default: {
            char buf[16];
            long n = net_query_var(text, "a", buf, sizeof buf);
            if (n >= long(sizeof buf)) __builtin_trap();
            NetUrl url;
            net_url_parse(text, &url);
            net_glob_match(text, "*a?b*");
            net_path_is_sane(text);
            break;
        }
    }
    return 0;
}
