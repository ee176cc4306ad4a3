// The MQTT 5 codec: strict decoding of what a server sends, and the encoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The default packet limit of 1 MiB is large enough for every case except the one that tests the
// limit itself.
mqtt::DecodeResult decode(const Bytes& in, NetMqttMessage* m, size_t max_packet = 1 << 20) {
    return mqtt::decode(in, max_packet, m);
}

// One packet the decoder must refuse: error is a substring of the message it must give, and reason
// is the MQTT 5 reason code it must report.
struct BadPacket {
    const char* name;
    Bytes bytes;
    const char* error;
    uint8_t reason;
};

TEST(MqttCodec, MalformedPacketsAreRefusedWithTheirReason) {
    // 0x81 and 0x82 are the MQTT 5 reason codes for a malformed packet and a protocol error. Each
    // case checks which of the two the decoder picks as well as the message.
    const BadPacket cases[] = {
        {"5-byte length", {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "longer than 4 bytes", 0x81},
        {"padded length", {0xD0, 0x80, 0x00}, "not minimal", 0x81},
        {"topic past the packet",
         {0x30, 0x05, 0x00, 0x0A, 'a', 'b', 'c', 0x00, 0x00},
         "length past the packet",
         0x81},
        {"unknown property", {0x40, 0x05, 0x00, 0x01, 0x00, 0x01, 0x7F}, "bad property id", 0x81},
        {"property of another packet",
         {0x40, 0x07, 0x00, 0x01, 0x00, 0x03, 0x03, 0x00, 0x00},
         "not allowed",
         0x82},
        {"property block past the packet",
         {0x40, 0x05, 0x00, 0x01, 0x00, 0x09, 0x1F},
         "length past the packet",
         0x81},
        {"ill-formed UTF-8 topic", {0x30, 0x05, 0x00, 0x02, 0xC3, 0x28, 0x00}, "bad UTF-8", 0x81},
        {"NUL in topic", {0x30, 0x05, 0x00, 0x02, 'a', 0x00, 0x00}, "bad UTF-8", 0x81},
        {"wildcard in topic",
         {0x30, 0x06, 0x00, 0x03, 'a', '/', '+', 0x00},
         "bad topic name",
         0x82},
        {"empty topic", {0x30, 0x03, 0x00, 0x00, 0x00}, "bad topic name", 0x82},
        {"reserved flags", {0x41, 0x02, 0x00, 0x01}, "reserved flag", 0x81},
        {"QoS 3", {0x36, 0x06, 0x00, 0x01, 'a', 0x00, 0x01, 0x00}, "QoS 3", 0x81},
        {"DUP at QoS 0", {0x38, 0x04, 0x00, 0x01, 'a', 0x00}, "DUP", 0x81},
        {"packet id 0", {0x32, 0x06, 0x00, 0x01, 'a', 0x00, 0x00, 0x00}, "packet id 0", 0x81},
        {"client packet", {0xC0, 0x00}, "not sent by a server", 0x82},
        {"reserved type", {0x00, 0x00}, "not sent by a server", 0x82},
        {"property twice",
         {0x20, 0x09, 0x00, 0x00, 0x06, 0x21, 0x00, 0x0A, 0x21, 0x00, 0x0A},
         "twice",
         0x82},
        {"receive maximum 0",
         {0x20, 0x06, 0x00, 0x00, 0x03, 0x21, 0x00, 0x00},
         "out of range",
         0x82},
        {"topic alias", {0x30, 0x07, 0x00, 0x01, 'a', 0x03, 0x23, 0x00, 0x01}, "topic alias", 0x82},
        {"bytes left over", {0xD0, 0x01, 0x00}, "bytes after", 0x81},
        {"SUBACK without codes", {0x90, 0x03, 0x00, 0x01, 0x00}, "no reason codes", 0x81},
        {"session present on refusal", {0x20, 0x03, 0x01, 0x87, 0x00}, "session present", 0x82},
    };
    for (const BadPacket& c : cases) {
        NetMqttMessage m;
        mqtt::DecodeResult r = decode(c.bytes, &m);
        ASSERT_EQ(r.status, mqtt::Decode::Error) << c.name;
        // Matching a substring lets the full error text carry details this test does not pin down.
        EXPECT_NE(std::string(r.error).find(c.error), std::string::npos)
            << c.name << ": " << r.error;
        EXPECT_EQ(r.reason, c.reason) << c.name;
    }
}

TEST(MqttCodec, IncompleteAndOversizedPackets) {
    NetMqttMessage m;
    const Bytes publish = {0x30, 0x06, 0x00, 0x01, 'a', 0x00, 'h', 'i'};
    // Every strict prefix of the packet, including the empty one, is reported as Incomplete and
    // not as Error, so a caller can wait for more bytes.
    for (size_t n = 0; n < publish.size(); n++) {
        Bytes part(publish.begin(), publish.begin() + long(n));
        EXPECT_EQ(decode(part, &m).status, mqtt::Decode::Incomplete) << n;
    }
    // A length whose continuation bytes have not all arrived is also Incomplete, not malformed.
    EXPECT_EQ(decode({0x30, 0x80, 0x80}, &m).status, mqtt::Decode::Incomplete);
    // Refused from its header on, before the rest arrives.
    mqtt::DecodeResult big = decode({0x30, 0xFF, 0x7F}, &m, 1024);
    EXPECT_EQ(big.status, mqtt::Decode::Error);
    EXPECT_EQ(big.reason, 0x95);

    Bytes two = publish;
    two.insert(two.end(), {0xD0, 0x00});
    // Decoding a buffer that holds two packets reads only the first one.
    mqtt::DecodeResult first = decode(two, &m);
    ASSERT_EQ(first.status, mqtt::Decode::Ok);
    // length is the size of the first packet, so a caller can skip exactly that far and decode the
    // next one from there.
    EXPECT_EQ(first.length, publish.size());
    EXPECT_EQ(m.topic, "a");
    EXPECT_EQ(m.data, "hi");
}

// What the client writes into a PUBLISH, the decoder reads back (both directions carry it).
TEST(MqttCodec, PublishPropertiesRoundTrip) {
    // 20000 is above 16383, the most that two length bytes can hold, so the remaining length needs
    // three bytes.
    const std::string payload(20000, 'p');  // a three-byte remaining length
    const std::string correlation("\x00\x01\xFFid", 5);
    const NetMqttProp props[] = {
        {NetMqttPropResponseTopic, 0, {}, "reply/here"},
        {NetMqttPropCorrelationData, 0, {}, correlation},
        {NetMqttPropContentType, 0, {}, "text/plain"},
        {NetMqttPropMessageExpiry, 3600, {}, {}},
        {NetMqttPropUserProperty, 0, "k1", "v1"},
        {NetMqttPropUserProperty, 0, "k1", "second"},
    };
    NetMqttPublish pub;
    pub.topic = "t/ü";
    pub.payload = payload;
    pub.qos = 2;
    pub.retain = true;
    pub.props = props;
    // The packet id 7 given here is read back below as m.id.
    Bytes packet = mqtt::encode_publish(pub, 7);
    ASSERT_FALSE(packet.empty());

    NetMqttMessage m;
    mqtt::DecodeResult r = decode(packet, &m);
    ASSERT_EQ(r.status, mqtt::Decode::Ok) << r.error;
    EXPECT_EQ(r.length, packet.size());
    EXPECT_EQ(m.cmd, NetMqttCmdPublish);
    EXPECT_EQ(m.qos, 2);
    EXPECT_TRUE(m.retain);
    EXPECT_FALSE(m.dup);
    EXPECT_EQ(m.id, 7);
    EXPECT_EQ(m.topic, "t/ü");
    EXPECT_EQ(m.data, payload);
    EXPECT_EQ(m.response_topic, "reply/here");
    EXPECT_EQ(m.correlation_data, correlation);
    EXPECT_EQ(m.content_type, "text/plain");
    EXPECT_TRUE(m.has_message_expiry);
    EXPECT_EQ(m.message_expiry, 3600u);
    EXPECT_EQ(m.user_property_count, 2u);

    std::vector<std::string> users;
    size_t offset = 0;
    NetMqttProp p;
    // net_mqtt_next_prop walks the raw property block, moving offset forward, and returns false
    // after the last property.
    while (net_mqtt_next_prop(&m, &offset, &p)) {
        if (p.id == NetMqttPropUserProperty)
            users.push_back(std::string(p.key) + "=" + std::string(p.value));
    }
    EXPECT_EQ(users, (std::vector<std::string>{"k1=v1", "k1=second"}));

    // set_dup sets the DUP flag in the encoded packet, so a resend needs no new encoding.
    mqtt::set_dup(packet);
    ASSERT_EQ(decode(packet, &m).status, mqtt::Decode::Ok);
    EXPECT_TRUE(m.dup);
}

TEST(MqttCodec, EncodersRefuseWhatCannotBeSent) {
    // An empty result is how each encoder refuses its input.
    auto publish = [](std::string_view topic, uint8_t qos, std::span<const NetMqttProp> props) {
        NetMqttPublish pub;
        pub.topic = topic;
        pub.qos = qos;
        pub.props = props;
        return mqtt::encode_publish(pub, 1);
    };
    // The first publish is valid, and each one after it breaks one rule: a wildcard, an empty
    // topic, ill-formed UTF-8, QoS 3, a property that does not belong in PUBLISH, and an
    // out-of-range payload format.
    EXPECT_FALSE(publish("a/b", 1, {}).empty());
    EXPECT_TRUE(publish("a/+", 0, {}).empty());
    EXPECT_TRUE(publish("", 0, {}).empty());
    EXPECT_TRUE(publish("\xC3\x28", 0, {}).empty());
    EXPECT_TRUE(publish("a", 3, {}).empty());
    const NetMqttProp session[] = {{NetMqttPropSessionExpiry, 10, {}, {}}};
    EXPECT_TRUE(publish("a", 0, session).empty());
    const NetMqttProp bad_format[] = {{NetMqttPropPayloadFormat, 2, {}, {}}};
    EXPECT_TRUE(publish("a", 0, bad_format).empty());

    // "#" is allowed only as the whole last level of a filter, and QoS above 2 is refused, so
    // either one empties the SUBSCRIBE.
    const NetMqttSubscription bad_filter[] = {{"a/#/b", 1, false, false, 0}};
    EXPECT_TRUE(mqtt::encode_subscribe(1, bad_filter, {}).empty());
    const NetMqttSubscription bad_qos[] = {{"a/#", 3, false, false, 0}};
    EXPECT_TRUE(mqtt::encode_subscribe(1, bad_qos, {}).empty());

    NetMqttConnectOptions connect;
    connect.client_id = "c";
    connect.keep_alive_s = 60;
    const Bytes expected = {0x10, 0x0E, 0x00, 0x04, 'M',  'Q',  'T',  'T',
                            0x05, 0x02, 0x00, 0x3C, 0x00, 0x00, 0x01, 'c'};
    // This is the exact CONNECT for client id "c" and a keep-alive of 60 s with no other options
    // set.
    EXPECT_EQ(mqtt::encode_connect(connect, 0), expected);
    connect.will_topic = "will/#";
    // A will topic is a topic name, so a wildcard in it makes the whole CONNECT fail.
    EXPECT_TRUE(mqtt::encode_connect(connect, 0).empty());
}

TEST(MqttCodec, TopicNamesAndFilters) {
    struct Case {
        const char* topic;
        bool as_name;
        bool as_filter;
    };
    // Names allow no wildcards. In filters "#" is allowed only as the whole last level and "+"
    // only as a whole level. "/" is a valid name made of two empty levels, and an empty string is
    // neither a name nor a filter.
    const Case cases[] = {
        {"a/b", true, true},    {"#", false, true},     {"a/#", false, true},
        {"+/b/+", false, true}, {"a/b#", false, false}, {"a/#/b", false, false},
        {"a+", false, false},   {"/", true, true},      {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mqtt::topic_valid(c.topic, false), c.as_name) << c.topic;
        EXPECT_EQ(mqtt::topic_valid(c.topic, true), c.as_filter) << c.topic;
    }
}

}  // namespace
