/*
 * Encodes and decodes MQTT version 5 control packets for the client side of a connection. decode
 * reads the fixed header and waits until the whole packet is buffered. It then runs a Reader over
 * the body: decode_body parses each packet type, and read_props checks the property block against
 * the kRules table, copying common properties into message fields. The encoders fill a Writer
 * body, checking properties against the same table, and packet() prepends the fixed header; any
 * bad field yields an empty vector. Decoded topics, payloads and property blocks are views into
 * the input bytes, so those bytes must outlive the message.
 */
#include "mqtt_codec.h"

#include <array>
#include <cstring>

#include "net/text.h"

namespace mqtt {

namespace {

// Reason codes reported on failure: kMalformed for framing errors, kProtocolError for rule breaks,
// kTooLarge when a packet exceeds the caller's limit.
constexpr uint8_t kMalformed = 0x81;
constexpr uint8_t kProtocolError = 0x82;
constexpr uint8_t kTooLarge = 0x95;
// Largest value four varint bytes can hold: 4 × 7 = 28 bits, so 2^28 − 1.
constexpr uint32_t kVarintMax = 268435455;
// Largest length a two-byte length prefix can express.
constexpr size_t kTextMax = 65535;

// Wire encoding of a property value; None marks table slots with no known property.
enum class PropType : uint8_t { None, Byte, U16, U32, Varint, Text, Binary, Pair };

// Packets a property may appear in: one bit per packet type, bit 0 for the will of CONNECT.
constexpr uint16_t bit(int cmd) {
    // Packet type numbers fit in a 4-bit field, so every type has a bit in the 16-bit mask.
    return uint16_t(1u << cmd);
}
constexpr uint16_t kWill = bit(0);
// Among properties, acknowledgments allow only Reason String and User Property, whose masks cover
// every packet.
constexpr uint16_t kAcks =
    bit(NetMqttCmdPuback) | bit(NetMqttCmdPubrec) | bit(NetMqttCmdPubrel) | bit(NetMqttCmdPubcomp);

// One row of the property table, checked identically when decoding and when encoding.
struct PropRule {
    PropType type = PropType::None;
    uint16_t packets = 0;
    bool boolean = false;  // a byte that is 0 or 1
    bool nonzero = false;  // an integer that may not be 0
};

// Table indexed by property id; 0x2B slots cover ids up to 0x2A, and any slot not assigned here
// keeps type None.
constexpr std::array<PropRule, 0x2B> make_rules() {
    std::array<PropRule, 0x2B> r{};
    // Message properties may appear both on PUBLISH and on the will carried in CONNECT.
    constexpr uint16_t kPub = bit(NetMqttCmdPublish) | kWill;
    r[NetMqttPropPayloadFormat] = {PropType::Byte, kPub, true, false};
    r[NetMqttPropMessageExpiry] = {PropType::U32, kPub, false, false};
    r[NetMqttPropContentType] = {PropType::Text, kPub, false, false};
    r[NetMqttPropResponseTopic] = {PropType::Text, kPub, false, false};
    r[NetMqttPropCorrelationData] = {PropType::Binary, kPub, false, false};
    // Allowed on PUBLISH, where read_props lets it repeat, and on SUBSCRIBE; zero is rejected.
    r[NetMqttPropSubscriptionId] = {
        PropType::Varint, uint16_t(bit(NetMqttCmdPublish) | bit(NetMqttCmdSubscribe)), false, true};
    r[NetMqttPropSessionExpiry] = {
        PropType::U32,
        uint16_t(bit(NetMqttCmdConnect) | bit(NetMqttCmdConnack) | bit(NetMqttCmdDisconnect)),
        false, false};
    r[NetMqttPropAssignedClientId] = {PropType::Text, bit(NetMqttCmdConnack), false, false};
    r[NetMqttPropServerKeepAlive] = {PropType::U16, bit(NetMqttCmdConnack), false, false};
    constexpr uint16_t kAuthPackets =
        bit(NetMqttCmdConnect) | bit(NetMqttCmdConnack) | bit(NetMqttCmdAuth);
    r[NetMqttPropAuthMethod] = {PropType::Text, kAuthPackets, false, false};
    r[NetMqttPropAuthData] = {PropType::Binary, kAuthPackets, false, false};
    r[NetMqttPropRequestProblemInfo] = {PropType::Byte, bit(NetMqttCmdConnect), true, false};
    r[NetMqttPropWillDelay] = {PropType::U32, kWill, false, false};
    r[NetMqttPropRequestResponseInfo] = {PropType::Byte, bit(NetMqttCmdConnect), true, false};
    r[NetMqttPropResponseInfo] = {PropType::Text, bit(NetMqttCmdConnack), false, false};
    r[NetMqttPropServerReference] = {
        PropType::Text, uint16_t(bit(NetMqttCmdConnack) | bit(NetMqttCmdDisconnect)), false, false};
    r[NetMqttPropReasonString] = {
        PropType::Text,
        uint16_t(bit(NetMqttCmdConnack) | kAcks | bit(NetMqttCmdSuback) | bit(NetMqttCmdUnsuback) |
                 bit(NetMqttCmdDisconnect) | bit(NetMqttCmdAuth)),
        false, false};
    constexpr uint16_t kConnPackets = bit(NetMqttCmdConnect) | bit(NetMqttCmdConnack);
    r[NetMqttPropReceiveMaximum] = {PropType::U16, kConnPackets, false, true};
    r[NetMqttPropTopicAliasMaximum] = {PropType::U16, kConnPackets, false, false};
    r[NetMqttPropTopicAlias] = {PropType::U16, bit(NetMqttCmdPublish), false, true};
    r[NetMqttPropMaximumQos] = {PropType::Byte, bit(NetMqttCmdConnack), true, false};
    r[NetMqttPropRetainAvailable] = {PropType::Byte, bit(NetMqttCmdConnack), true, false};
    // User Property uses mask 0xFFFF, so it passes the packet check for every type, the will
    // included.
    r[NetMqttPropUserProperty] = {PropType::Pair, 0xFFFF, false, false};
    r[NetMqttPropMaximumPacketSize] = {PropType::U32, kConnPackets, false, true};
    r[NetMqttPropWildcardAvailable] = {PropType::Byte, bit(NetMqttCmdConnack), true, false};
    r[NetMqttPropSubscriptionIdAvailable] = {PropType::Byte, bit(NetMqttCmdConnack), true, false};
    r[NetMqttPropSharedAvailable] = {PropType::Byte, bit(NetMqttCmdConnack), true, false};
    return r;
}
// Built at compile time, so a lookup is a bounds check and an index.
constexpr std::array<PropRule, 0x2B> kRules = make_rules();

// Null for an id past the table or an unassigned slot; both read_props and Writer::props treat
// null as an unknown property.
const PropRule* rule_of(uint32_t id) {
    if (id >= kRules.size() || kRules[id].type == PropType::None) return nullptr;
    return &kRules[id];
}

// Reinterprets the bytes as characters without copying, so the view lives only as long as the
// bytes.
std::string_view as_text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// UTF-8 as MQTT wants it: well-formed and without U+0000.
bool mqtt_text_valid(std::string_view text) {
    return text.find('\0') == std::string_view::npos && net_utf8_valid(text);
}

// ---------------------------------------------------------------------------------------------
// Reading.

class Reader {
  public:
    // Walks a span with a cursor. Every read checks the bytes left; on a shortfall it records an
    // error and returns zero or an empty span, so callers can chain reads and test failed() once.
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}

    bool failed() const { return error_ != nullptr; }
    const char* error() const { return error_; }
    uint8_t reason() const { return reason_; }
    size_t left() const { return data_.size() - pos_; }
    size_t pos() const { return pos_; }

    // The first error and reason win; later failures only move the cursor to the end, which makes
    // left() 0 so every further read fails at once and loops stop.
    void fail(const char* error, uint8_t reason = kMalformed) {
        if (!error_) {
            error_ = error;
            reason_ = reason;
        }
        pos_ = data_.size();
    }
    uint8_t u8() {
        if (left() < 1) return fail("length past the packet"), 0;
        return data_[pos_++];
    }
    uint16_t u16() {
        if (left() < 2) return fail("length past the packet"), 0;
        // Big-endian: bytes 0x01 0x2C give 300.
        uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        if (left() < 4) return fail("length past the packet"), 0;
        uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                     uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    // Seven bits per byte, lowest group first, high bit meaning another byte follows; 0xC1 0x02
    // gives 65 + (2 << 7) = 321.
    uint32_t varint() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            if (left() < 1) return fail("length past the packet"), 0;
            uint8_t b = data_[pos_++];
            value |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                // A zero final byte after the first adds nothing, as in 0x80 0x00 spelling 0 in
                // two bytes, so such encodings are rejected.
                if (i > 0 && b == 0) return fail("variable-length integer not minimal"), 0;
                return value;
            }
        }
        return fail("variable-length integer longer than 4 bytes"), 0;
    }
    std::span<const uint8_t> bytes(size_t n) {
        if (left() < n) return fail("length past the packet"), std::span<const uint8_t>{};
        auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    // If the length read fails it returns 0 and bytes(0) yields an empty span, with the error
    // already recorded.
    std::span<const uint8_t> binary() { return bytes(u16()); }
    std::string_view text() {
        std::string_view t = as_text(binary());
        // Only checked after a successful read; on failure t is empty and the first error stands.
        if (!failed() && !mqtt_text_valid(t)) fail("bad UTF-8 text");
        return t;
    }
    // Consumes everything left; used for payloads that run to the end of the packet.
    std::span<const uint8_t> rest() { return bytes(left()); }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    const char* error_ = nullptr;
    uint8_t reason_ = kMalformed;
};

// Reads one property; the caller has checked that it is known.
NetMqttProp read_prop(Reader& r, uint8_t id, const PropRule& rule) {
    // Numbers go to p.number, text and binary to p.value, and a pair to key and value, all as
    // views into the reader's data. On a failed read p is partly filled, so callers test
    // r.failed() before using it.
    NetMqttProp p;
    p.id = id;
    switch (rule.type) {
        case PropType::Byte:
            p.number = r.u8();
            break;
        case PropType::U16:
            p.number = r.u16();
            break;
        case PropType::U32:
            p.number = r.u32();
            break;
        case PropType::Varint:
            p.number = r.varint();
            break;
        case PropType::Text:
            p.value = r.text();
            break;
        case PropType::Binary:
            // Binary data is carried in the same view field as text but without the UTF-8 check.
            p.value = as_text(r.binary());
            break;
        case PropType::Pair:
            p.key = r.text();
            p.value = r.text();
            break;
        case PropType::None:
            break;
    }
    return p;
}

// Reads and checks the property block of a packet of type `cmd` into `msg`.
void read_props(Reader& r, uint8_t cmd, NetMqttMessage* msg) {
    // The block is cut out by its declared length and parsed by its own Reader, so no property can
    // read past it and the outer reader resumes right after it.
    uint32_t length = r.varint();
    if (r.failed()) return;
    std::span<const uint8_t> block = r.bytes(length);
    if (r.failed()) return;
    // The raw block is kept so prop_next can walk every property later, including repeated User
    // Properties that are only counted here.
    msg->props = block;
    Reader pr(block);
    // One bit per property id; ids stop below 0x2B, so 64 bits cover them.
    uint64_t seen = 0;
    while (pr.left() > 0 && !pr.failed()) {
        uint32_t id = pr.varint();
        if (pr.failed()) break;
        const PropRule* rule = rule_of(id);
        if (!rule) {
            pr.fail("bad property id");
            break;
        }
        if (!(rule->packets & bit(cmd))) {
            pr.fail("property not allowed in this packet", kProtocolError);
            break;
        }
        // User Property may repeat in any packet; Subscription Identifier only in PUBLISH, so a
        // second one in SUBSCRIBE fails as a duplicate.
        bool repeatable = id == NetMqttPropUserProperty ||
                          (id == NetMqttPropSubscriptionId && cmd == NetMqttCmdPublish);
        if (!repeatable && (seen & (uint64_t(1) << id))) {
            pr.fail("property given twice", kProtocolError);
            break;
        }
        seen |= uint64_t(1) << id;
        NetMqttProp p = read_prop(pr, uint8_t(id), *rule);
        if (pr.failed()) break;
        // Boolean bytes must be 0 or 1 and nonzero fields must not be 0; Receive Maximum 0 or
        // Maximum QoS 2, for example, fails with a protocol error.
        if ((rule->boolean && p.number > 1) || (rule->nonzero && p.number == 0)) {
            pr.fail("property value out of range", kProtocolError);
            break;
        }
        // Only these properties get their own fields; the rest stay reachable through msg->props.
        // Receive Maximum and Maximum Packet Size have no has_ flag, but zero is rejected for them
        // above, so zero means absent.
        switch (id) {
            case NetMqttPropContentType:
                msg->content_type = p.value;
                break;
            case NetMqttPropResponseTopic:
                msg->response_topic = p.value;
                // Filter mode is off, so a response topic with + or # is rejected.
                if (!topic_valid(p.value, false)) pr.fail("bad response topic", kProtocolError);
                break;
            case NetMqttPropCorrelationData:
                msg->correlation_data = p.value;
                break;
            case NetMqttPropReasonString:
                msg->reason_string = p.value;
                break;
            case NetMqttPropAssignedClientId:
                msg->assigned_client_id = p.value;
                break;
            case NetMqttPropMessageExpiry:
                msg->has_message_expiry = true;
                msg->message_expiry = p.number;
                break;
            case NetMqttPropPayloadFormat:
                msg->has_payload_format = true;
                msg->payload_format = uint8_t(p.number);
                break;
            case NetMqttPropSessionExpiry:
                msg->has_session_expiry = true;
                msg->session_expiry = p.number;
                break;
            case NetMqttPropServerKeepAlive:
                msg->has_server_keep_alive = true;
                msg->server_keep_alive = uint16_t(p.number);
                break;
            case NetMqttPropReceiveMaximum:
                msg->receive_maximum = uint16_t(p.number);
                break;
            case NetMqttPropMaximumPacketSize:
                msg->maximum_packet_size = p.number;
                break;
            case NetMqttPropMaximumQos:
                msg->maximum_qos = uint8_t(p.number);
                break;
            case NetMqttPropUserProperty:
                msg->user_property_count++;
                break;
            // This client never allows topic aliases (its Topic Alias Maximum is 0).
            case NetMqttPropTopicAlias:
                pr.fail("topic alias not allowed", kProtocolError);
                break;
            default:
                break;
        }
    }
    // Copies the block's first error to the outer reader, which also moves it to the end, so
    // decode reports that error.
    if (pr.failed()) r.fail(pr.error(), pr.reason());
}

// Checks the direction and fixed-header flags, then parses each packet type's fields; r covers
// exactly the remaining length, so leftover bytes are an error at the end.
void decode_body(Reader& r, uint8_t flags, NetMqttMessage* m) {
    const uint8_t cmd = m->cmd;
    // Types a client only sends, such as CONNECT or SUBSCRIBE, fail as protocol errors.
    constexpr uint16_t kFromServer = bit(NetMqttCmdConnack) | bit(NetMqttCmdPublish) | kAcks |
                                     bit(NetMqttCmdSuback) | bit(NetMqttCmdUnsuback) |
                                     bit(NetMqttCmdPingresp) | bit(NetMqttCmdDisconnect) |
                                     bit(NetMqttCmdAuth);
    if (!(kFromServer & bit(cmd)))
        return r.fail("packet type not sent by a server", kProtocolError);
    // PUBREL must carry flags 0010; PUBLISH flags hold DUP, QoS and retain; every other type needs
    // 0.
    const uint8_t expected_flags = cmd == NetMqttCmdPubrel ? 0x02 : 0x00;
    if (cmd != NetMqttCmdPublish && flags != expected_flags)
        return r.fail("reserved flag bits set");
    switch (cmd) {
        case NetMqttCmdConnack: {
            uint8_t ack_flags = r.u8();
            m->reason = r.u8();
            // Only bit 0, session present, is defined in the acknowledge flags.
            if (ack_flags & 0xFE) return r.fail("reserved flag bits set");
            m->session_present = ack_flags & 1;
            if (m->session_present && m->reason != 0) {
                return r.fail("session present on a refused connection", kProtocolError);
            }
            read_props(r, cmd, m);
            break;
        }
        case NetMqttCmdPublish: {
            // Flags 0x0B give DUP set, QoS (0x0B >> 1) & 3 = 1, and retain set.
            m->qos = (flags >> 1) & 3;
            m->dup = flags & 8;
            m->retain = flags & 1;
            if (m->qos == 3) return r.fail("QoS 3");
            if (m->dup && m->qos == 0) return r.fail("DUP set at QoS 0");
            m->topic = r.text();
            // Stops before topic_valid, since the topic is empty after a failed read.
            if (r.failed()) return;
            if (!topic_valid(m->topic, false)) return r.fail("bad topic name", kProtocolError);
            // The packet id is present only at QoS 1 and 2.
            if (m->qos > 0) {
                m->id = r.u16();
                if (!r.failed() && m->id == 0) return r.fail("packet id 0");
            }
            read_props(r, cmd, m);
            // The payload is everything after the properties and may be empty.
            m->data = as_text(r.rest());
            break;
        }
        case NetMqttCmdPuback:
        case NetMqttCmdPubrec:
        case NetMqttCmdPubrel:
        case NetMqttCmdPubcomp:
            m->id = r.u16();
            if (!r.failed() && m->id == 0) return r.fail("packet id 0");
            // Short forms: two bytes leave the reason at its default with no properties; three
            // bytes add a reason without properties.
            if (r.left() > 0) m->reason = r.u8();
            if (r.left() > 0) read_props(r, cmd, m);
            break;
        case NetMqttCmdSuback:
        case NetMqttCmdUnsuback:
            m->id = r.u16();
            if (!r.failed() && m->id == 0) return r.fail("packet id 0");
            read_props(r, cmd, m);
            // The payload holds one reason code per filter, kept raw in data; at least one is
            // required.
            m->data = as_text(r.rest());
            if (!r.failed() && m->data.empty()) return r.fail("no reason codes");
            break;
        case NetMqttCmdDisconnect:
        case NetMqttCmdAuth:
            // DISCONNECT and AUTH may have an empty body, or a reason with no properties.
            if (r.left() > 0) m->reason = r.u8();
            if (r.left() > 0) read_props(r, cmd, m);
            break;
        default:
            break;  // PINGRESP: nothing but the header
    }
    if (!r.failed() && r.left() > 0) r.fail("bytes after the packet's fields");
}

// ---------------------------------------------------------------------------------------------
// Writing. A writer collects the variable header and payload; a failed field spoils the packet.

class Writer {
  public:
    // Room for the small packets up front (which also keeps GCC's overflow analysis from
    // misreading the first push into an empty vector).
    Writer() { body_.reserve(64); }

    // failed_ is sticky: later writes still append, but packet() returns empty, so encoders write
    // every field and check once. Only binary, text, props and packet() can fail; the integer
    // writers always succeed.
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    void u8(uint8_t v) { body_.push_back(v); }
    void u16(uint16_t v) {
        body_.push_back(uint8_t(v >> 8));
        body_.push_back(uint8_t(v));
    }
    void u32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            body_.push_back(uint8_t(v >> shift));
    }
    void varint(uint32_t v) { append_varint(body_, v); }
    void binary(std::string_view data) {
        // Data that a two-byte length cannot describe fails, and nothing is appended.
        if (data.size() > kTextMax) return fail();
        u16(uint16_t(data.size()));
        body_.insert(body_.end(), data.begin(), data.end());
    }
    void text(std::string_view t) {
        // Invalid text fails before anything is appended.
        if (!mqtt_text_valid(t)) return fail();
        binary(t);
    }
    // No length prefix; used for the PUBLISH payload, whose length follows from the remaining
    // length.
    void raw(std::string_view data) { body_.insert(body_.end(), data.begin(), data.end()); }

    // The property block of a packet of type `cmd` (0: the will).
    void props(int cmd, std::span<const NetMqttProp> list) {
        // Built in its own Writer because the block's length prefix comes first and is known only
        // once every property is written.
        Writer block;
        for (const NetMqttProp& p : list) {
            const PropRule* rule = rule_of(p.id);
            // The same table as decoding: an unknown id, a property not allowed in this packet, a
            // boolean above 1 or a zero where zero is barred fails the whole packet.
            if (!rule || !(rule->packets & bit(cmd)) || (rule->boolean && p.number > 1) ||
                (rule->nonzero && p.number == 0)) {
                return fail();
            }
            block.varint(p.id);
            switch (rule->type) {
                case PropType::Byte:
                    // Values wider than the wire field fail instead of being truncated.
                    if (p.number > 0xFF) return fail();
                    block.u8(uint8_t(p.number));
                    break;
                case PropType::U16:
                    if (p.number > 0xFFFF) return fail();
                    block.u16(uint16_t(p.number));
                    break;
                case PropType::U32:
                    block.u32(p.number);
                    break;
                case PropType::Varint:
                    if (p.number > kVarintMax) return fail();
                    block.varint(p.number);
                    break;
                case PropType::Text:
                    block.text(p.value);
                    break;
                case PropType::Binary:
                    block.binary(p.value);
                    break;
                case PropType::Pair:
                    block.text(p.key);
                    block.text(p.value);
                    break;
                case PropType::None:
                    return fail();
            }
        }
        if (block.failed()) return fail();
        // For a block holding one U32 property: a one-byte id (ids are below 128) plus four bytes
        // makes 5, so the prefix is 0x05.
        varint(uint32_t(block.body_.size()));
        body_.insert(body_.end(), block.body_.begin(), block.body_.end());
    }

    // The whole packet: fixed header and body; empty when a field failed.
    std::vector<uint8_t> packet(uint8_t cmd, uint8_t flags) const {
        // A body longer than kVarintMax cannot be described by the remaining length.
        if (failed_ || body_.size() > kVarintMax) return {};
        std::vector<uint8_t> out;
        // One type byte plus at most four length bytes.
        out.reserve(body_.size() + 5);
        out.push_back(uint8_t(cmd << 4 | flags));
        append_varint(out, uint32_t(body_.size()));
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

  private:
    // The do-while writes at least one byte, so 0 becomes 0x00; 321 becomes 0xC1 0x02.
    static void append_varint(std::vector<uint8_t>& out, uint32_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            out.push_back(uint8_t(b | (v ? 0x80 : 0)));
        } while (v);
    }

    std::vector<uint8_t> body_;
    bool failed_ = false;
};

}  // namespace

// Rejects empty, overlong or invalid text. In a topic name any + or # fails; in a filter a
// wildcard must fill its whole level and # must be last, so "a/+/b" and "#" pass while "a+/b" and
// "a/#/b" fail.
bool topic_valid(std::string_view topic, bool filter) {
    if (topic.empty() || topic.size() > kTextMax || !mqtt_text_valid(topic)) return false;
    size_t level_start = 0;
    for (size_t i = 0; i < topic.size(); i++) {
        char ch = topic[i];
        if (ch == '/') {
            level_start = i + 1;
            continue;
        }
        if (ch != '+' && ch != '#') continue;
        if (!filter) return false;
        // A wildcard fills its whole level; '#' is the last level.
        bool level_end = i + 1 == topic.size() || topic[i + 1] == '/';
        if (i != level_start || !level_end) return false;
        if (ch == '#' && i + 1 != topic.size()) return false;
    }
    return true;
}

// While the bytes so far are incomplete it returns a default DecodeResult and leaves *out
// untouched, so the same call can be repeated after more bytes arrive.
DecodeResult decode(std::span<const uint8_t> in, size_t max_packet, NetMqttMessage* out) {
    DecodeResult result;
    if (in.empty()) return result;
    // Fixed header: the type and flags, then the remaining length in up to four bytes.
    uint32_t remaining = 0;
    size_t header = 1;
    // Unlike Reader::varint, running out of bytes here means incomplete rather than malformed.
    // Header 0x30 0x05 gives header 2, remaining 5, total 7.
    for (int i = 0;; i++) {
        if (i == 4) {
            return {Decode::Error, 0, kMalformed, "variable-length integer longer than 4 bytes"};
        }
        if (header >= in.size()) return result;
        uint8_t b = in[header++];
        remaining |= uint32_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            if (i > 0 && b == 0) {
                return {Decode::Error, 0, kMalformed, "variable-length integer not minimal"};
            }
            break;
        }
    }
    const size_t total = header + remaining;
    // Checked before the body is complete, so an oversized packet is refused as soon as its length
    // is known.
    if (total > max_packet) return {Decode::Error, 0, kTooLarge, "packet too large"};
    if (in.size() < total) return result;

    *out = NetMqttMessage{};
    out->cmd = in[0] >> 4;
    // out->packet and every view decoded from it point into in.
    out->packet = in.subspan(0, total);
    Reader r(in.subspan(header, remaining));
    decode_body(r, in[0] & 0x0F, out);
    if (r.failed()) return {Decode::Error, 0, r.reason(), r.error()};
    // The caller advances its buffer by total bytes.
    return {Decode::Ok, total, 0, nullptr};
}

// Steps through a raw property block, for instance one kept by read_props. Returns false at the
// end, on an unknown id or on a truncated value, leaving *offset unchanged; packet permissions and
// repeats are not checked here.
bool prop_next(std::span<const uint8_t> props, size_t* offset, NetMqttProp* out) {
    if (*offset >= props.size()) return false;
    Reader r(props.subspan(*offset));
    uint32_t id = r.varint();
    const PropRule* rule = rule_of(id);
    if (r.failed() || !rule) return false;
    *out = read_prop(r, uint8_t(id), *rule);
    if (r.failed()) return false;
    *offset += r.pos();
    return true;
}

// Writes "MQTT", protocol level 5, the connect flags, keep alive and properties, then client id,
// will properties, will topic, will message, user and password in that order. Clean start, a QoS 1
// retained will and a user alone give flags 0x02|0x04|0x08|0x20|0x80 = 0xAE.
std::vector<uint8_t> encode_connect(const NetMqttConnectOptions& o, uint32_t max_packet) {
    Writer w;
    w.text("MQTT");
    w.u8(5);
    // An empty will topic means no will is sent.
    const bool will = !o.will_topic.empty();
    uint8_t flags = o.clean_start ? 0x02 : 0;
    if (will) {
        if (o.will_qos > 2 || !topic_valid(o.will_topic, false)) return {};
        flags |= uint8_t(0x04 | o.will_qos << 3 | (o.will_retain ? 0x20 : 0));
    }
    if (!o.password.empty()) flags |= 0x40;
    if (!o.user.empty()) flags |= 0x80;
    w.u8(flags);
    w.u16(o.keep_alive_s);
    std::vector<NetMqttProp> props;
    // Zero session expiry and zero max_packet are left out; the caller's own properties follow
    // them.
    if (o.session_expiry_s != 0)
        props.push_back({NetMqttPropSessionExpiry, o.session_expiry_s, {}, {}});
    if (max_packet != 0) props.push_back({NetMqttPropMaximumPacketSize, max_packet, {}, {}});
    props.insert(props.end(), o.props.begin(), o.props.end());
    w.props(NetMqttCmdConnect, props);
    w.text(o.client_id);
    if (will) {
        // Type 0 makes the check use the will's rules.
        w.props(0, o.will_props);
        w.text(o.will_topic);
        w.binary(o.will_message);
    }
    if (!o.user.empty()) w.text(o.user);
    if (!o.password.empty()) w.binary(o.password);
    return w.packet(NetMqttCmdConnect, 0);
}

std::vector<uint8_t> encode_publish(const NetMqttPublish& p, uint16_t id) {
    // QoS 1 and 2 need a nonzero packet id.
    if (p.qos > 2 || !topic_valid(p.topic, false) || (p.qos > 0 && id == 0)) return {};
    Writer w;
    w.text(p.topic);
    if (p.qos > 0) w.u16(id);
    w.props(NetMqttCmdPublish, p.props);
    w.raw(p.payload);
    // QoS in bits 1–2 and retain in bit 0, so QoS 2 retained gives 0x05; DUP is never set here.
    return w.packet(NetMqttCmdPublish, uint8_t(p.qos << 1 | (p.retain ? 1 : 0)));
}

// A zero reason is left out, giving the two-byte short form; no properties are written.
std::vector<uint8_t> encode_ack(uint8_t cmd, uint16_t id, uint8_t reason) {
    Writer w;
    w.u16(id);
    if (reason != 0) w.u8(reason);
    return w.packet(cmd, cmd == NetMqttCmdPubrel ? 0x02 : 0);
}

std::vector<uint8_t> encode_subscribe(uint16_t id, std::span<const NetMqttSubscription> subs,
                                      std::span<const NetMqttProp> props) {
    // An empty list yields an empty vector.
    if (subs.empty()) return {};
    Writer w;
    w.u16(id);
    w.props(NetMqttCmdSubscribe, props);
    for (const NetMqttSubscription& s : subs) {
        if (!topic_valid(s.filter, true) || s.qos > 2 || s.retain_handling > 2) return {};
        w.text(s.filter);
        // Options byte: QoS in bits 0–1, no local in bit 2, retain as published in bit 3, retain
        // handling in bits 4–5; QoS 1, no local and handling 2 give 0x25.
        w.u8(uint8_t(s.qos | (s.no_local ? 0x04 : 0) | (s.retain_as_published ? 0x08 : 0) |
                     s.retain_handling << 4));
    }
    // SUBSCRIBE and UNSUBSCRIBE must carry flags 0010.
    return w.packet(NetMqttCmdSubscribe, 0x02);
}

std::vector<uint8_t> encode_unsubscribe(uint16_t id, std::span<const std::string_view> filters) {
    if (filters.empty()) return {};
    Writer w;
    w.u16(id);
    // An empty list still writes the block's zero length byte.
    w.props(NetMqttCmdUnsubscribe, {});
    for (std::string_view f : filters) {
        if (!topic_valid(f, true)) return {};
        w.text(f);
    }
    return w.packet(NetMqttCmdUnsubscribe, 0x02);
}

std::vector<uint8_t> encode_pingreq() {
    // An empty body gives two bytes: the type nibble with flags 0, then length 0.
    return Writer().packet(NetMqttCmdPingreq, 0);
}

std::vector<uint8_t> encode_disconnect(uint8_t reason, std::span<const NetMqttProp> props) {
    Writer w;
    // Reason 0 with no properties uses the empty-body form; otherwise the reason comes first
    // because properties follow it.
    if (reason != 0 || !props.empty()) {
        w.u8(reason);
        w.props(NetMqttCmdDisconnect, props);
    }
    return w.packet(NetMqttCmdDisconnect, 0);
}

}  // namespace mqtt

// msg must not be null, and the packet bytes it was decoded from must still be alive.
bool net_mqtt_next_prop(const NetMqttMessage* msg, size_t* offset, NetMqttProp* out) {
    return mqtt::prop_next(msg->props, offset, out);
}
