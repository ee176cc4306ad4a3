// The receiving side of the classic iperf 2 TCP test.
#include "network/iperf_server.h"

#include <memory>

namespace {

// What the server keeps per connection; the connection's data area points to it.
struct Session {
    uint64_t accepted_ms = 0;
    uint64_t last_read_ms = 0;
    uint64_t bytes = 0;
    bool has_header = false;
    IperfClientHeader header{};
};

int32_t get32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                                uint32_t{p[3]});
}

Session*& session_of(NetConn* c) {
    return *reinterpret_cast<Session**>(c->data);
}

void on_event(NetConn* c, int ev, void*) {
    const auto* config = static_cast<const IperfServerConfig*>(c->fn_data);
    Session*& session = session_of(c);
    if (ev == NetEventAccept) {
        session = new Session;
        session->accepted_ms = session->last_read_ms = net_millis();
    }
    if (session == nullptr) return;  // the listener
    switch (ev) {
        case NetEventRead: {
            // The header may come in pieces: it stays in the buffer until it is whole, and the
            // rest of the stream is counted and dropped as it arrives.
            session->last_read_ms = net_millis();
            if (!session->has_header) {
                session->has_header = iperf_parse_client_header(c->recv.span(), &session->header);
                if (!session->has_header) return;
            }
            session->bytes += c->recv.size();
            c->recv.clear();
            break;
        }
        case NetEventClose: {
            const std::unique_ptr<Session> ended(session);
            session = nullptr;
            const IperfReport report{c->rem,
                                     c->iface,
                                     ended->bytes + c->recv.size(),
                                     ended->last_read_ms - ended->accepted_ms,
                                     ended->has_header,
                                     ended->header};
            config->report(report, config->context);
            break;
        }
        default:
            break;
    }
}

}  // namespace

bool iperf_parse_client_header(std::span<const uint8_t> stream, IperfClientHeader* header) {
    if (stream.size() < kIperfHeaderSize) return false;
    const uint8_t* p = stream.data();
    *header = {static_cast<uint32_t>(get32(p)),
               get32(p + 4),
               get32(p + 8),
               get32(p + 12),
               get32(p + 16),
               get32(p + 20)};
    return true;
}

uint64_t iperf_report_kbits_per_second(const IperfReport& report) {
    return report.duration_ms == 0 ? 0 : report.bytes * 8 / report.duration_ms;
}

NetConn* iperf_server_listen(NetMgr* mgr, const char* url, const IperfServerConfig* config) {
    return net_listen(mgr, url, on_event, const_cast<IperfServerConfig*>(config));
}
