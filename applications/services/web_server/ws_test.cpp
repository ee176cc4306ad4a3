/*
 * Serves "/ws_test" as a WebSocket that echoes text messages and sends "Tick" once a second.
 * ws_test_on_request fills the connection's context callbacks and upgrades. on_open then makes a
 * TickSource with a periodic timer. The timer fires on another thread and can only wake the
 * connection by id; on_wakeup, back on the server thread, sends the payload. on_close stops the
 * ticks by freeing the timer and the TickSource.
 */
#include "ws_test.h"

#include "api_root.h"
#include "kernel/tamo_timer.h"
#include "log/tamo_log.h"
#include "web_server/web_server.h"

namespace {

constexpr const char* kTag = "WsTest";
constexpr uint32_t kTickMs = 1000;
constexpr char kTick[] = "Tick";

struct TickSource {
    TamoTimer* timer;
    unsigned long conn_id;
};

// On the timer thread: the connection is the server's, so it is only woken.
void tick(void* context) {
    auto* source = static_cast<TickSource*>(context);
    // sizeof kTick - 1 leaves out the terminating zero, so 4 bytes are sent.
    net_wakeup(web_srv_get_mgr(), source->conn_id, kTick, sizeof kTick - 1);
}

void on_open(NetConn* c, NetHttpMessage*, void*) {
    TAMO_LOG_I(kTag, "Open");
    // conn_id is kept instead of the NetConn pointer because only the id can be used from the
    // timer thread.
    auto* source = new TickSource{nullptr, c->id};
    source->timer = tamo_timer_alloc(tick, TamoTimerTypePeriodic, source);
    tamo_timer_start(source->timer, kTickMs);
    // The TickSource becomes the context passed to later callbacks, on_close included.
    http_connection_context(c)->context = source;
}

void on_message(NetConn* c, NetWsMessage* message, void*) {
    TAMO_LOG_I(kTag, "Msg flags: %02X len: %u", message->flags,
               static_cast<unsigned>(message->data.size()));
    if (message->opcode() == NetWsOpText) {
        net_ws_send(c, message->data.data(), message->data.size(), NetWsOpText);
    }
}

void on_wakeup(NetConn* c, std::span<const uint8_t> payload, void*) {
    TAMO_LOG_I(kTag, "Wakeup");
    net_ws_send(c, payload.data(), payload.size(), NetWsOpText);
}

void on_close(NetConn*, void* context) {
    TAMO_LOG_I(kTag, "Close");
    auto* source = static_cast<TickSource*>(context);
    if (source == nullptr) return;  // closed before it opened
    tamo_timer_free(source->timer);
    delete source;
}

}  // namespace

bool ws_test_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, void*) {
    if (!rest.empty() || !api_is_websocket_upgrade(hm)) return false;
    ConnectionContext* context = http_connection_context(c);
    context->ws.on_open = on_open;
    context->ws.on_message = on_message;
    context->on_close = on_close;
    context->on_wakeup = on_wakeup;
    // Cleared before the upgrade, so a close before on_open finds no TickSource.
    context->context = nullptr;
    if (net_ws_upgrade(c, hm, nullptr)) return true;
    *context = ConnectionContext{};
    return false;
}
