// MQTT 5 client: the protocol handler of a manager connection and the session it keeps.
#include "net/mqtt.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "internal.h"
#include "mqtt_codec.h"

// Outgoing QoS 1 and 2 messages live here until acknowledged, so a session handed to
// net_mqtt_connect carries them across connections.
struct NetMqttSession {
    struct Outgoing {
        uint16_t id;
        uint8_t qos;
        std::vector<uint8_t> packet;  // the PUBLISH as first encoded (DUP clear)
        bool sent = false;            // out on the current connection
        bool ever_sent = false;       // out on some connection: a repeat carries DUP
        bool released = false;        // QoS 2: PUBREC came, PUBREL is what is owed now
    };
    std::deque<Outgoing> out;        // in publishing order
    std::vector<uint16_t> incoming;  // received QoS 2 messages not yet released by PUBREL
    // Wraps from 65535 to 1, so 0 is never handed out as an id.
    uint16_t last_id = 0;
};

// Per-connection protocol state, attached to the connection after net_open returns.
struct NetMqttState {
    std::vector<uint8_t> connect_packet;
    NetMqttSession* session = nullptr;
    std::unique_ptr<NetMqttSession> owned_session;
    std::vector<uint16_t> pending_ids;  // SUBSCRIBE and UNSUBSCRIBE waiting for their acks
    bool connected = false;             // CONNACK accepted the connection
    bool failed = false;                // a protocol fault ended the connection
    // 0 disables both PINGREQ and the keep-alive timeout in on_poll.
    uint64_t keep_alive_ms = 0;
    uint64_t last_sent_ms = 0;
    uint64_t waiting_since_ms = 0;  // CONNECT or PINGREQ sent, nothing received since; 0: not
    uint16_t receive_maximum = 65535;
    // 0 means no limit; net_mqtt_pub checks packets against it otherwise.
    uint32_t maximum_packet_size = 0;
    uint8_t maximum_qos = 2;
};

void NetMqttStateDeleter::operator()(NetMqttState* state) const {
    delete state;
}

namespace {

NetMqttState* state_of(NetConn* c) {
    return c->state->mqtt.get();
}

// The send time is recorded even when net_send refuses, and it is what on_poll measures idleness
// from.
void send_packet(NetConn* c, NetMqttState* st, const std::vector<uint8_t>& packet) {
    net_send(c, packet.data(), packet.size());
    st->last_sent_ms = net_millis();
}

bool id_in_use(const NetMqttSession* session, const NetMqttState* st, uint16_t id) {
    return std::any_of(session->out.begin(), session->out.end(),
                       [id](const auto& o) { return o.id == id; }) ||
           std::find(st->pending_ids.begin(), st->pending_ids.end(), id) != st->pending_ids.end();
}

// A packet id that no message or subscription in flight uses; 0 when all 65535 are taken.
uint16_t allocate_id(NetMqttState* st) {
    // Tries at most 65535 candidates after last_id: with last_id 65535 the first is 1, then 2 if 1
    // is taken.
    NetMqttSession* session = st->session;
    for (uint32_t tries = 0; tries < 65535; tries++) {
        session->last_id = uint16_t(session->last_id == 65535 ? 1 : session->last_id + 1);
        if (!id_in_use(session, st, session->last_id)) return session->last_id;
    }
    return 0;
}

// Ends the connection after a protocol fault: the reason to the handlers, DISCONNECT to the
// broker, then the close once it is out.
void fail(NetConn* c, NetMqttState* st, uint8_t reason, const char* what) {
    char message[160];
    std::snprintf(message, sizeof message, "MQTT %s: %s",
                  reason == 0x81 ? "malformed packet" : "protocol error", what);
    st->failed = true;
    net_call(c, NetEventError, message);
    send_packet(c, st, mqtt::encode_disconnect(reason, {}));
    // Draining lets the DISCONNECT go out before the close; `failed` stops on_read and the rest of
    // on_packet.
    c->is_draining = true;
}

// Sends what the session owes the broker, within its receive maximum.
void pump(NetConn* c, NetMqttState* st) {
    // Counts sent but unacknowledged messages as in flight and sends unsent ones in order until
    // receive_maximum is reached. With receive_maximum 2 and three unsent messages, the third
    // waits until an ack removes one and pump runs again.
    if (!st->connected || c->is_closing || c->is_draining) return;
    auto& out = st->session->out;
    size_t inflight =
        size_t(std::count_if(out.begin(), out.end(), [](const auto& o) { return o.sent; }));
    for (auto& o : out) {
        if (o.sent) continue;
        if (inflight >= st->receive_maximum) break;
        if (o.released) {
            send_packet(c, st, mqtt::encode_ack(NetMqttCmdPubrel, o.id, 0));
        } else if (o.ever_sent) {
            // DUP is set on a copy, so the stored packet stays as first encoded.
            std::vector<uint8_t> repeat = o.packet;
            mqtt::set_dup(repeat);
            send_packet(c, st, repeat);
        } else {
            send_packet(c, st, o.packet);
        }
        o.sent = o.ever_sent = true;
        inflight++;
    }
}

void erase_outgoing(NetMqttSession* session, uint16_t id) {
    std::erase_if(session->out, [id](const auto& o) { return o.id == id; });
}

// Only messages sent on this connection with this QoS match, so acks for other ids are ignored or
// answered as unknown.
NetMqttSession::Outgoing* find_outgoing(NetMqttSession* session, uint16_t id, uint8_t qos) {
    for (auto& o : session->out) {
        if (o.id == id && o.qos == qos && o.sent) return &o;
    }
    return nullptr;
}

void on_connack(NetConn* c, NetMqttState* st, const NetMqttMessage& m) {
    if (st->connected) return fail(c, st, 0x82, "second CONNACK");
    // A refused connection still reports NetEventMqttOpen with the reason, then drains with
    // `connected` left false.
    if (m.reason >= 0x80) {
        net_call(c, NetEventMqttOpen, const_cast<NetMqttMessage*>(&m));
        c->is_draining = true;
        return;
    }
    st->connected = true;
    // The broker's keep-alive, when given, replaces the one requested.
    if (m.has_server_keep_alive) st->keep_alive_ms = uint64_t(m.server_keep_alive) * 1000;
    st->receive_maximum = m.receive_maximum;
    st->maximum_packet_size = m.maximum_packet_size;
    st->maximum_qos = m.maximum_qos;
    NetMqttSession* session = st->session;
    // Everything becomes unsent so pump resends it on this connection.
    for (auto& o : session->out)
        o.sent = false;
    if (!m.session_present) {
        // The broker has no session: what it had acknowledged is gone with it, and what it had
        // not is published anew.
        session->incoming.clear();
        std::erase_if(session->out, [](const auto& o) { return o.released; });
        for (auto& o : session->out)
            o.ever_sent = false;
    }
    net_call(c, NetEventMqttOpen, const_cast<NetMqttMessage*>(&m));
    pump(c, st);
}

void on_publish(NetConn* c, NetMqttState* st, const NetMqttMessage& m) {
    if (!st->connected) return fail(c, st, 0x82, "PUBLISH before CONNACK");
    auto* msg = const_cast<NetMqttMessage*>(&m);
    // QoS 1 is delivered and acknowledged every time it arrives. QoS 2 is delivered only the first
    // time its id arrives but acknowledged with PUBREC every time, so a repeat before PUBREL is
    // not delivered twice.
    if (m.qos == 0) {
        net_call(c, NetEventMqttMsg, msg);
    } else if (m.qos == 1) {
        net_call(c, NetEventMqttMsg, msg);
        send_packet(c, st, mqtt::encode_ack(NetMqttCmdPuback, m.id, 0));
    } else {
        auto& incoming = st->session->incoming;
        if (std::find(incoming.begin(), incoming.end(), m.id) == incoming.end()) {
            incoming.push_back(m.id);
            net_call(c, NetEventMqttMsg, msg);
        }
        send_packet(c, st, mqtt::encode_ack(NetMqttCmdPubrec, m.id, 0));
    }
}

void on_packet(NetConn* c, NetMqttState* st, const NetMqttMessage& m) {
    // Any packet ends a pending CONNECT or PINGREQ wait.
    st->waiting_since_ms = 0;  // the broker is alive
    NetMqttSession* session = st->session;
    switch (m.cmd) {
        case NetMqttCmdConnack:
            on_connack(c, st, m);
            break;
        case NetMqttCmdPublish:
            on_publish(c, st, m);
            break;
        case NetMqttCmdPuback:
            if (find_outgoing(session, m.id, 1)) erase_outgoing(session, m.id);
            break;
        case NetMqttCmdPubrec:
            if (auto* o = find_outgoing(session, m.id, 2); o && !o->released) {
                // A failing PUBREC reason drops the message; a success moves it to the PUBREL
                // stage. An unknown id gets PUBREL with 0x92, and an already released message gets
                // nothing.
                if (m.reason >= 0x80) {
                    erase_outgoing(session, m.id);
                } else {
                    o->released = true;
                    send_packet(c, st, mqtt::encode_ack(NetMqttCmdPubrel, m.id, 0));
                }
            } else if (!o) {
                send_packet(c, st, mqtt::encode_ack(NetMqttCmdPubrel, m.id, 0x92));
            }
            break;
        case NetMqttCmdPubrel: {
            auto& incoming = session->incoming;
            auto it = std::find(incoming.begin(), incoming.end(), m.id);
            const bool known = it != incoming.end();
            if (known) incoming.erase(it);
            // PUBCOMP answers every PUBREL, with 0x92 when the id was not held.
            send_packet(c, st, mqtt::encode_ack(NetMqttCmdPubcomp, m.id, known ? 0 : 0x92));
            break;
        }
        case NetMqttCmdPubcomp:
            if (auto* o = find_outgoing(session, m.id, 2); o && o->released) {
                erase_outgoing(session, m.id);
            }
            break;
        case NetMqttCmdSuback:
        case NetMqttCmdUnsuback:
            std::erase(st->pending_ids, m.id);
            break;
        case NetMqttCmdDisconnect:
            c->is_draining = true;
            break;
        case NetMqttCmdAuth:
            return fail(c, st, 0x82, "AUTH without an authentication method");
        default:
            break;
    }
    // After a fault no NetEventMqttCmd is sent and nothing more is pumped.
    if (st->failed) return;
    net_call(c, NetEventMqttCmd, const_cast<NetMqttMessage*>(&m));
    pump(c, st);
}

// Decodes whole packets from recv one at a time, limited to the connection's receive size; a
// packet is consumed only after on_packet returns, and an incomplete one waits for more input.
void on_read(NetConn* c, NetMqttState* st) {
    while (!c->is_closing && !c->is_draining && !st->failed) {
        NetMqttMessage m;
        mqtt::DecodeResult r = mqtt::decode(c->recv.span(), net_max_recv(c), &m);
        if (r.status == mqtt::Decode::Incomplete) return;
        if (r.status == mqtt::Decode::Error) return fail(c, st, r.reason, r.error);
        on_packet(c, st, m);
        c->recv.consume(r.length);
    }
}

void on_poll(NetConn* c, NetMqttState* st, uint64_t now) {
    if (st->keep_alive_ms == 0 || c->is_closing || c->is_draining) return;
    // With keep-alive 60 s and the last send at t=0, PINGREQ goes out at t>=60000; without any
    // packet back by 60000 ms after that, the connection closes.
    if (st->waiting_since_ms != 0 && now - st->waiting_since_ms >= st->keep_alive_ms) {
        net_call(c, NetEventError, const_cast<char*>("MQTT keep-alive timed out"));
        c->is_closing = true;
    } else if (st->connected && st->waiting_since_ms == 0 &&
               now - st->last_sent_ms >= st->keep_alive_ms) {
        send_packet(c, st, mqtt::encode_pingreq());
        st->waiting_since_ms = now;
    }
}

void mqtt_handler(NetConn* c, int ev, void* ev_data) {
    NetMqttState* st = state_of(c);
    if (st == nullptr) return;  // events of net_open, before the state exists
    if (ev == NetEventConnect) {
        // The wait starts with CONNECT, so an unanswered CONNECT times out like a ping.
        send_packet(c, st, st->connect_packet);
        st->waiting_since_ms = st->last_sent_ms;
    } else if (ev == NetEventRead) {
        on_read(c, st);
    } else if (ev == NetEventPoll) {
        on_poll(c, st, *static_cast<const uint64_t*>(ev_data));
    }
}

}  // namespace

NetMqttSession* net_mqtt_session_alloc() {
    return new NetMqttSession;
}

void net_mqtt_session_free(NetMqttSession* session) {
    delete session;
}

// Counts every kept outgoing message, whether unsent, in flight or awaiting PUBCOMP.
size_t net_mqtt_session_inflight(const NetMqttSession* session) {
    return session->out.size();
}

NetConn* net_mqtt_connect(NetMgr* mgr, const char* url, const NetMqttConnectOptions& options,
                          NetEventHandler fn, void* fn_data) {
    // Encoding once first rejects bad options before any connection is opened.
    if (mqtt::encode_connect(options, 0).empty()) return nullptr;
    NetConn* c = net_open(mgr, url, fn, fn_data, false, mqtt_handler, nullptr);
    if (c == nullptr) return nullptr;
    auto st = std::unique_ptr<NetMqttState, NetMqttStateDeleter>(new NetMqttState);
    // The broker may send packets as large as this connection can hold.
    st->connect_packet = mqtt::encode_connect(options, uint32_t(net_max_recv(c)));
    st->keep_alive_ms = uint64_t(options.keep_alive_s) * 1000;
    if (options.session != nullptr) {
        st->session = options.session;
    } else {
        st->owned_session = std::make_unique<NetMqttSession>();
        st->session = st->owned_session.get();
    }
    // A reused session starts with every message unsent on this connection.
    for (auto& o : st->session->out)
        o.sent = false;
    c->state->mqtt = std::move(st);
    return c;
}

bool net_mqtt_pub(NetConn* c, const NetMqttPublish& publish, uint16_t* id) {
    NetMqttState* st = state_of(c);
    // Before CONNACK maximum_qos is 2 and maximum_packet_size 0, so neither limit then refuses a
    // message.
    if (st == nullptr || c->is_closing || publish.qos > st->maximum_qos) return false;
    uint16_t packet_id = publish.qos > 0 ? allocate_id(st) : 0;
    if (publish.qos > 0 && packet_id == 0) return false;
    std::vector<uint8_t> packet = mqtt::encode_publish(publish, packet_id);
    if (packet.empty()) return false;
    if (st->maximum_packet_size != 0 && packet.size() > st->maximum_packet_size) return false;
    if (id != nullptr) *id = packet_id;
    // QoS 0 is sent at once with id 0 and not kept; higher QoS is queued and sent by pump once
    // connected and within receive_maximum.
    if (publish.qos == 0) {
        send_packet(c, st, packet);
        return true;
    }
    st->session->out.push_back({packet_id, publish.qos, std::move(packet)});
    pump(c, st);
    return true;
}

uint16_t net_mqtt_sub(NetConn* c, std::span<const NetMqttSubscription> subscriptions,
                      std::span<const NetMqttProp> props) {
    NetMqttState* st = state_of(c);
    if (st == nullptr || c->is_closing) return 0;
    uint16_t id = allocate_id(st);
    std::vector<uint8_t> packet = mqtt::encode_subscribe(id, subscriptions, props);
    // Returns 0 when no id is free or encoding fails; otherwise the id stays pending until its
    // SUBACK.
    if (id == 0 || packet.empty()) return 0;
    st->pending_ids.push_back(id);
    send_packet(c, st, packet);
    return id;
}

uint16_t net_mqtt_unsub(NetConn* c, std::span<const std::string_view> filters) {
    NetMqttState* st = state_of(c);
    if (st == nullptr || c->is_closing) return 0;
    uint16_t id = allocate_id(st);
    std::vector<uint8_t> packet = mqtt::encode_unsubscribe(id, filters);
    // Same as subscribing: 0 on failure, else pending until UNSUBACK.
    if (id == 0 || packet.empty()) return 0;
    st->pending_ids.push_back(id);
    send_packet(c, st, packet);
    return id;
}

void net_mqtt_ping(NetConn* c) {
    NetMqttState* st = state_of(c);
    if (st == nullptr || c->is_closing) return;
    send_packet(c, st, mqtt::encode_pingreq());
    // An earlier wait is kept, so an unanswered ping's timeout is not pushed back.
    if (st->waiting_since_ms == 0) st->waiting_since_ms = st->last_sent_ms;
}

void net_mqtt_disconnect(NetConn* c, uint8_t reason, std::span<const NetMqttProp> props) {
    NetMqttState* st = state_of(c);
    if (st == nullptr || c->is_closing) return;
    std::vector<uint8_t> packet = mqtt::encode_disconnect(reason, props);
    // When encoding with the properties fails, DISCONNECT is sent without them.
    if (packet.empty()) packet = mqtt::encode_disconnect(reason, {});
    send_packet(c, st, packet);
    c->is_draining = true;
}
