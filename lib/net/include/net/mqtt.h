// MQTT 5 client on the manager: CONNECT with its options, SUBSCRIBE and UNSUBSCRIBE, PUBLISH in
// both directions at QoS 0, 1 and 2 with the whole acknowledgement handshake, the message
// properties, keep-alive with a dead-broker timeout, and DISCONNECT with a reason. Runs over plain
// TCP ("mqtt://") or TLS ("mqtts://": call net_tls_init() on NetEventConnect, as for HTTPS).
//
// Thread context: owner thread of the manager (see net.h). Handlers get the events of net.h and
// the three below; `NetMqttMessage` views point into the received packet and are valid during
// the event only.
//
// Sessions: messages at QoS 1 and 2 in flight (and the packet ids of received QoS 2 messages not
// yet released) belong to a `NetMqttSession` that the caller owns and that outlives connections.
// A new connection with `clean_start` false resumes it: when the broker still has the session,
// unacknowledged PUBLISH packets go out again with DUP set and pending PUBREL packets are
// repeated; when it does not, the session's state is dropped as the protocol requires.
//
// Received packets are checked strictly: a variable-length integer longer than four bytes, a
// length that runs past its packet, a property that is unknown or not allowed in the packet, a
// repeated single property, ill-formed UTF-8, a topic with wildcards, a reserved flag bit or a
// packet type a server may not send ends the connection: NetEventError with the reason, then a
// DISCONNECT with reason 0x81 (malformed) or 0x82 (protocol error), then the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/net.h"

enum NetMqttCmd : uint8_t {
    NetMqttCmdConnect = 1,
    NetMqttCmdConnack = 2,
    NetMqttCmdPublish = 3,
    NetMqttCmdPuback = 4,
    NetMqttCmdPubrec = 5,
    NetMqttCmdPubrel = 6,
    NetMqttCmdPubcomp = 7,
    NetMqttCmdSubscribe = 8,
    NetMqttCmdSuback = 9,
    NetMqttCmdUnsubscribe = 10,
    NetMqttCmdUnsuback = 11,
    NetMqttCmdPingreq = 12,
    NetMqttCmdPingresp = 13,
    NetMqttCmdDisconnect = 14,
    NetMqttCmdAuth = 15,
};

enum NetMqttEvent : int {
    // const NetMqttMessage* of the CONNACK (`reason`, `session_present`). A reason of 0x80 or
    // more refuses the connection, which then closes.
    NetEventMqttOpen = NetEventUser + 100,
    // const NetMqttMessage* of every received packet, after the client handled it.
    NetEventMqttCmd,
    // const NetMqttMessage* of an application message, delivered once per message: a QoS 2
    // message repeated by the broker before its release is not delivered again.
    NetEventMqttMsg,
};

// Property identifiers.
enum NetMqttPropId : uint8_t {
    NetMqttPropPayloadFormat = 0x01,
    NetMqttPropMessageExpiry = 0x02,
    NetMqttPropContentType = 0x03,
    NetMqttPropResponseTopic = 0x08,
    NetMqttPropCorrelationData = 0x09,
    NetMqttPropSubscriptionId = 0x0B,
    NetMqttPropSessionExpiry = 0x11,
    NetMqttPropAssignedClientId = 0x12,
    NetMqttPropServerKeepAlive = 0x13,
    NetMqttPropAuthMethod = 0x15,
    NetMqttPropAuthData = 0x16,
    NetMqttPropRequestProblemInfo = 0x17,
    NetMqttPropWillDelay = 0x18,
    NetMqttPropRequestResponseInfo = 0x19,
    NetMqttPropResponseInfo = 0x1A,
    NetMqttPropServerReference = 0x1C,
    NetMqttPropReasonString = 0x1F,
    NetMqttPropReceiveMaximum = 0x21,
    NetMqttPropTopicAliasMaximum = 0x22,
    NetMqttPropTopicAlias = 0x23,
    NetMqttPropMaximumQos = 0x24,
    NetMqttPropRetainAvailable = 0x25,
    NetMqttPropUserProperty = 0x26,
    NetMqttPropMaximumPacketSize = 0x27,
    NetMqttPropWildcardAvailable = 0x28,
    NetMqttPropSubscriptionIdAvailable = 0x29,
    NetMqttPropSharedAvailable = 0x2A,
};

// One property to send, or one read back with net_mqtt_next_prop(). Integer properties use
// `number`; text and binary ones `value`; a user property `key` and `value`.
struct NetMqttProp {
    uint8_t id = 0;
    uint32_t number = 0;
    std::string_view key;
    std::string_view value;
};

// A received packet. Properties the client and its users commonly need are taken out; all of
// them, user properties included, can be walked with net_mqtt_next_prop() over `props`.
struct NetMqttMessage {
    uint8_t cmd = 0;  // NetMqttCmd
    uint8_t qos = 0;
    bool dup = false;
    bool retain = false;
    bool session_present = false;  // CONNACK
    uint16_t id = 0;               // packet identifier, 0 when the packet has none
    uint8_t reason = 0;            // reason code of acknowledgements, CONNACK, DISCONNECT, AUTH
    std::string_view topic;        // PUBLISH
    // PUBLISH: the payload; SUBACK and UNSUBACK: one reason code per topic filter.
    std::string_view data;
    std::span<const uint8_t> props;   // the packet's property bytes (already checked)
    std::span<const uint8_t> packet;  // the whole packet

    std::string_view content_type;
    std::string_view response_topic;
    std::string_view correlation_data;
    std::string_view reason_string;
    std::string_view assigned_client_id;
    bool has_message_expiry = false;
    uint32_t message_expiry = 0;  // seconds
    bool has_payload_format = false;
    uint8_t payload_format = 0;
    bool has_session_expiry = false;
    uint32_t session_expiry = 0;
    bool has_server_keep_alive = false;
    uint16_t server_keep_alive = 0;
    uint16_t receive_maximum = 65535;  // CONNACK: in-flight QoS 1/2 messages the broker takes
    uint32_t maximum_packet_size = 0;  // CONNACK: 0 when the broker sets no limit
    uint8_t maximum_qos = 2;           // CONNACK
    size_t user_property_count = 0;
};

// Walks the properties of a received packet: fills `out` and moves `*offset` on; false at the end.
// Start with *offset = 0.
bool net_mqtt_next_prop(const NetMqttMessage* msg, size_t* offset, NetMqttProp* out);

// Client session state kept across connections (see above). Owner thread of the manager.
struct NetMqttSession;
NetMqttSession* net_mqtt_session_alloc();
void net_mqtt_session_free(NetMqttSession* session);
// Outgoing QoS 1 and 2 messages not yet completed (queued ones included).
size_t net_mqtt_session_inflight(const NetMqttSession* session);

struct NetMqttConnectOptions {
    std::string_view client_id;  // may be empty: the broker assigns one (see assigned_client_id)
    std::string_view user;       // empty: no user name
    std::string_view password;   // empty: no password
    bool clean_start = true;
    uint16_t keep_alive_s = 60;          // 0: no keep-alive
    uint32_t session_expiry_s = 0;       // how long the broker keeps the session after a close
    std::span<const NetMqttProp> props;  // further CONNECT properties (user properties, ...)
    // Will message; none when `will_topic` is empty.
    std::string_view will_topic;
    std::string_view will_message;
    uint8_t will_qos = 0;
    bool will_retain = false;
    std::span<const NetMqttProp> will_props;
    // Session to keep in-flight messages in; nullptr: one owned by the connection.
    NetMqttSession* session = nullptr;
};

// Opens a connection to "mqtt://host[:1883]" or "mqtts://host[:8883]" and sends CONNECT with
// `options` (texts copied) as soon as the connection is up. Returns nullptr for a malformed URL or
// options (a user name, password, client id, will or property that cannot be encoded).
NetConn* net_mqtt_connect(NetMgr* mgr, const char* url, const NetMqttConnectOptions& options,
                          NetEventHandler fn, void* fn_data);

struct NetMqttPublish {
    std::string_view topic;
    std::string_view payload;
    uint8_t qos = 0;
    bool retain = false;
    std::span<const NetMqttProp> props;  // Response Topic, Correlation Data, Content Type, ...
};
// Publishes a message; `id` (optional) receives its packet id (0 at QoS 0). False when the topic,
// payload or properties are invalid, the QoS is above the broker's maximum, or the packet would
// exceed the broker's maximum packet size. QoS 1 and 2 messages go to the session: beyond the
// broker's receive maximum they wait there, and they go out again after a reconnect until they are
// acknowledged.
bool net_mqtt_pub(NetConn* c, const NetMqttPublish& publish, uint16_t* id = nullptr);

struct NetMqttSubscription {
    std::string_view filter;
    uint8_t qos = 0;
    bool no_local = false;
    bool retain_as_published = false;
    uint8_t retain_handling = 0;
};
// Subscribes to the filters in one SUBSCRIBE; the SUBACK (NetEventMqttCmd) lists one reason code
// per filter (the granted QoS, or 0x80 and more for a refusal). Returns the packet id, 0 for an
// invalid filter or option.
uint16_t net_mqtt_sub(NetConn* c, std::span<const NetMqttSubscription> subscriptions,
                      std::span<const NetMqttProp> props = {});
// Unsubscribes; UNSUBACK carries the reason codes. Returns the packet id, 0 for an invalid filter.
uint16_t net_mqtt_unsub(NetConn* c, std::span<const std::string_view> filters);
// Keep-alive: PINGREQ goes out when nothing was sent for the keep-alive time (the broker's Server
// Keep Alive when it gives one), and a broker that sends nothing within another keep-alive time
// after it (or after CONNECT) is given up: NetEventError "MQTT keep-alive timed out", then the
// close. The manager must be polled at least once a second for this.
// Sends PINGREQ now.
void net_mqtt_ping(NetConn* c);
// Sends DISCONNECT with `reason` (0: normal) and closes once it is out.
void net_mqtt_disconnect(NetConn* c, uint8_t reason = 0, std::span<const NetMqttProp> props = {});
