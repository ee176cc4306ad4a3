// The web server's thread: the top-level routes, the connection events and the poll loop.
#include "web_server/web_server.h"

#include <atomic>

#include "api_root.h"
#include "check/tamo_check.h"
#include "log/tamo_log.h"
#include "network_service/network.h"
#include "record/tamo_record.h"
#include "usb_network/usb_network.h"
#include "web_server_i.h"
#include "ws_test.h"

namespace {

constexpr const char* kTag = "WebSrv";
constexpr const char* kDeviceUrl = "http://0.0.0.0:80";
constexpr uint32_t kPollMs = 1000;

// Atomics because other threads read them through web_srv_get_mgr and web_server_port while the
// server thread sets them.
std::atomic<NetMgr*> g_mgr{nullptr};
std::atomic<uint16_t> g_port{0};

bool preflight_on_request(std::string_view, NetConn* c, NetHttpMessage*, void*) {
    // Answers a CORS preflight with 200, the CORS headers and an empty body.
    net_http_reply_body(c, 200, HTTP_API_CORS_HEADERS, {});
    return true;
}

// Tried in this order.
constexpr HttpHandler kRoutes[] = {
    {"/api",
     "*",
     HttpHandlerCustom,
     {.custom = {api_root_alloc, api_root_free, api_root_on_request, api_root_on_headers}}},
    {"/api",
     "OPTIONS",
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, preflight_on_request, nullptr}}},
    {"/ws_test",
     "GET",
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, ws_test_on_request, nullptr}}},
    {"", "GET", HttpHandlerDir, {.file = {"/assets/www/", nullptr, HTTP_API_CORS_HEADERS}}},
};

void on_event(NetConn* c, int ev, void* ev_data) {
    // fn_data is the route list passed to net_http_listen in web_server_run.
    const auto* routes = static_cast<const HttpHandlersList_t*>(c->fn_data);
    ConnectionContext* context = http_connection_context(c);
    switch (ev) {
        case NetEventHttpHeaders: {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // Whether a route handled the head is not used here; the whole-message event that
            // follows still runs the request walk.
            http_handlers_on_headers(*routes, hm->uri, c, hm);
            break;
        }
        case NetEventHttpMessage: {
            auto* hm = static_cast<NetHttpMessage*>(ev_data);
            // No row took the request, not even the catch-all folder row for GET, so the client
            // gets 400 as JSON.
            if (!http_handlers_on_request(*routes, hm->uri, c, hm)) http_api_reply_bad_request(c);
            break;
        }
        case NetEventRead:
            // The raw and ws callbacks share one union. The is_websocket test stops a WebSocket's
            // on_open pointer from being called as raw on_data.
            if (!c->is_websocket && context->raw.on_data) context->raw.on_data(c, context->context);
            break;
        case NetEventWsOpen:
            if (context->ws.on_open) {
                context->ws.on_open(c, static_cast<NetHttpMessage*>(ev_data), context->context);
            }
            break;
        case NetEventWsMessage:
        case NetEventWsControl:
            if (context->ws.on_message) {
                context->ws.on_message(c, static_cast<NetWsMessage*>(ev_data), context->context);
            }
            break;
        case NetEventWakeup:
            // The payload is the bytes another thread passed to net_wakeup for this connection's
            // id.
            if (context->on_wakeup) {
                context->on_wakeup(c, static_cast<NetWakeup*>(ev_data)->payload, context->context);
            }
            break;
        case NetEventClose:
            if (context->on_close) context->on_close(c, context->context);
            break;
        case NetEventError:
            TAMO_LOG_D(kTag, "Connection %lu: %s", c->id, static_cast<const char*>(ev_data));
            break;
        default:
            break;
    }
}

}  // namespace

// The thread's network state is set up first, then the manager. The route list and its contexts
// are built before the listener exists, so no request can arrive without them.
void web_server_run(const char* url, const std::atomic<bool>* stop) {
    void* network = tamo_record_open(RECORD_NETWORK);
    network_init_current_thread(network);
    NetMgr* mgr = net_mgr_alloc();
    tamo_check(mgr);
    HttpHandlersList_t routes = http_handlers_list_build(kRoutes);
    // Published only after the manager exists, so a wake-up from another thread never sees a
    // half-made manager.
    g_mgr.store(mgr);
    NetConn* listener = nullptr;
    bool reported = false;
    while (!stop->load()) {
        // The address may be taken for a while (the host's port after a restart): retried.
        if (listener == nullptr) {
            // Retried on each poll, about once every kPollMs, until it succeeds. The failure is
            // logged only once.
            listener = net_http_listen(mgr, url, on_event, &routes);
            if (listener != nullptr) {
                g_port.store(net_conn_local_port(listener));
                TAMO_LOG_I(kTag, "Listening on port %u", unsigned{g_port.load()});
            } else if (!reported) {
                TAMO_LOG_E(kTag, "Cannot listen on %s, retrying", url);
                reported = true;
            }
        }
        net_mgr_poll(mgr, kPollMs);
    }
    // Cleared before the manager is freed. The routes are freed only after the manager, since
    // every connection's fn_data points at `routes`.
    g_mgr.store(nullptr);
    g_port.store(0);
    net_mgr_free(mgr);
    http_handlers_list_free(routes);
    network_deinit_current_thread(network);
    tamo_record_close(RECORD_NETWORK);
}

uint16_t web_server_port() {
    return g_port.load();
}

int32_t web_srv_start(void*) {
    // A flag that is never set, so the run loop never ends; returning from it is treated as a
    // crash.
    static const std::atomic<bool> never{false};
    web_server_run(kDeviceUrl, &never);
    tamo_crash("WebSrv returned");
}

NetMgr* web_srv_get_mgr() {
    return g_mgr.load();
}
