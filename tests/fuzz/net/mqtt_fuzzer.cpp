// Fuzz target of the MQTT 5 client: the input is what a broker sends (CONNACK, PUBLISH at every
// QoS, acknowledgements, PUBREL, SUBACK, DISCONNECT, and anything else), after the client has
// connected with a session, published at QoS 1 and 2 and subscribed. The first byte gives the
// size of the pieces the input arrives in. Any crash, sanitizer report, hang or broken invariant
// is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_port.h"
#include "net/mqtt.h"
#include "net/net.h"

namespace {

bool inside(std::string_view part, std::span<const uint8_t> whole) {
    const auto* begin = reinterpret_cast<const char*>(whole.data());
    return part.empty() ||
           (part.data() >= begin && part.data() + part.size() <= begin + whole.size());
}

// Every view of a received packet lies within the packet, and every property can be walked.
void check_message(const NetMqttMessage* m) {
    if (!inside(m->topic, m->packet) || !inside(m->data, m->packet) ||
        !inside(m->response_topic, m->packet) || !inside(m->correlation_data, m->packet)) {
        __builtin_trap();
    }
    size_t offset = 0;
    size_t users = 0;
    NetMqttProp p;
    while (net_mqtt_next_prop(m, &offset, &p)) {
        if (p.id == NetMqttPropUserProperty) users++;
    }
    if (offset != m->props.size() || users != m->user_property_count) __builtin_trap();
}

void client(NetConn* c, int ev, void* ev_data) {
    if (ev == NetEventMqttOpen) {
        check_message(static_cast<NetMqttMessage*>(ev_data));
        const NetMqttProp props[] = {{NetMqttPropResponseTopic, 0, {}, "r"},
                                     {NetMqttPropUserProperty, 0, "k", "v"}};
        for (uint8_t qos = 0; qos <= 2; qos++)
            net_mqtt_pub(c, {"t", "payload", qos, false, props});
        const NetMqttSubscription subs[] = {{"t/#", 2, false, false, 0}};
        net_mqtt_sub(c, subs);
    } else if (ev == NetEventMqttCmd || ev == NetEventMqttMsg) {
        check_message(static_cast<NetMqttMessage*>(ev_data));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fake_net_reset(data + 1, size - 1, size_t(data[0] % 64) + 1);
    NetMgrConfig config;
    config.max_recv_size = 4096;  // small, so that the packet size limit is reached
    NetMgr* mgr = net_mgr_alloc(config);
    NetMqttSession* session = net_mqtt_session_alloc();
    NetMqttConnectOptions options;
    options.client_id = "fuzz";
    options.keep_alive_s = 5;
    options.clean_start = false;
    options.session = session;
    // Twice on the same session, so that a resumed session meets the input as well.
    for (int round = 0; round < 2; round++) {
        if (round == 1) fake_net_reset(data + 1, size - 1, size_t(data[0] % 64) + 1);
        net_mqtt_connect(mgr, "mqtt://127.0.0.1:1883", options, client, nullptr);
        for (int i = 0; i < 4096 && net_mgr_conn_count(mgr) > 0; i++)
            net_mgr_poll(mgr, 0);
    }
    net_mgr_free(mgr);
    net_mqtt_session_free(session);
    return 0;
}
