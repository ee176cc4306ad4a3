// mDNS answers for the host name and the web service.
#include "network/mdns_responder.h"

#include <strings.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kCacheFlush = 0x8000;       // in an answer's class
constexpr uint16_t kUnicastResponse = 0x8000;  // in a question's class
constexpr uint32_t kTtl = 120;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxName = 256;
constexpr int kMaxPointers = 8;
constexpr const char* kService = "_http._tcp.local";
constexpr const char* kInstance = "httpd";
constexpr const char* kText = "path=/";

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Reads the name at `*offset` as dotted text; advances `*offset` past it. False when malformed.
bool read_name(const uint8_t* msg, size_t size, size_t* offset, char* out) {
    // Follows labels and compression pointers, writing the name as dotted text into `out`, which
    // must hold kMaxName bytes.
    size_t pos = *offset, length = 0;
    bool jumped = false;
    int pointers = 0;
    for (;;) {
        if (pos >= size) return false;
        const uint8_t label = msg[pos];
        if ((label & 0xC0) == 0xC0) {
            // At most kMaxPointers jumps are followed, so pointers that form a loop end as
            // malformed instead of looping forever.
            if (pos + 1 >= size || ++pointers > kMaxPointers) return false;
            // After a jump the name in the message ends two bytes past the first pointer, so only
            // that pointer sets where reading resumes.
            if (!jumped) *offset = pos + 2;
            jumped = true;
            // The target is an offset from the message start: the low six bits of this byte and
            // the whole next byte.
            pos = static_cast<size_t>((label & 0x3F) << 8 | msg[pos + 1]);
            continue;
        }
        // Label bytes with only one of the two top bits set are rejected.
        if (label & 0xC0) return false;
        if (label == 0) {
            if (!jumped) *offset = pos + 1;
            out[length] = '\0';
            return true;
        }
        // The label must lie inside the message, and the text must keep room for a separating dot
        // and the terminating NUL within kMaxName. Example: "a.local" is stored as 1 'a', 5
        // 'local', 0 and reads as 7 characters.
        if (pos + 1 + label > size || length + label + 2 > kMaxName) return false;
        if (length > 0) out[length++] = '.';
        std::memcpy(out + length, msg + pos + 1, label);
        length += label;
        pos += 1 + label;
    }
}

class Writer {
  public:
    Writer(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    // Bytes past the capacity are counted but not stored, so writing never runs past `reply` and
    // fits() tells afterwards whether the whole answer landed.
    void u8(uint8_t v) {
        if (size_ < capacity_) out_[size_] = v;
        ++size_;
    }
    void u16(uint16_t v) { u8(static_cast<uint8_t>(v >> 8)), u8(static_cast<uint8_t>(v)); }
    void u32(uint32_t v) { u16(static_cast<uint16_t>(v >> 16)), u16(static_cast<uint16_t>(v)); }
    void bytes(const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            u8(static_cast<const uint8_t*>(data)[i]);
    }
    // A dotted name, optionally after one leading label, without compression.
    void name(const char* first_label, const char* dotted) {
        if (first_label) label(first_label, std::strlen(first_label));
        for (const char* p = dotted; *p;) {
            const char* dot = std::strchr(p, '.');
            const size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
            label(p, n);
            p += n + (dot ? 1 : 0);
        }
        u8(0);
    }
    // Writes name, type, class and TTL of a resource record; unique records carry the cache-flush
    // bit in their class, while the shared PTR record does not.
    void record_head(const char* first_label, const char* dotted, uint16_t type, bool unique) {
        name(first_label, dotted);
        u16(type);
        u16(static_cast<uint16_t>(kClassIn | (unique ? kCacheFlush : 0)));
        u32(kTtl);
    }
    size_t size() const { return size_; }
    size_t mark() const { return size_; }
    // Fills in a 16-bit length that was written earlier as 0; nothing is written when the two
    // bytes lie beyond the capacity.
    void patch16(size_t at, uint16_t v) {
        if (at + 1 < capacity_)
            out_[at] = static_cast<uint8_t>(v >> 8), out_[at + 1] = static_cast<uint8_t>(v);
    }
    bool fits() const { return size_ <= capacity_; }

  private:
    void label(const char* text, size_t n) {
        u8(static_cast<uint8_t>(n));
        bytes(text, n);
    }
    uint8_t* out_;
    size_t capacity_;
    size_t size_ = 0;
};

void write_a(Writer& w, const MdnsConfig& c) {
    w.record_head(c.hostname, "local", kTypeA, true);
    w.u16(4);
    w.bytes(c.address, 4);
}

void write_srv(Writer& w, const MdnsConfig& c) {
    w.record_head(kInstance, kService, kTypeSrv, true);
    // The data length depends on the target name, so a placeholder is written and patched
    // afterwards. Example: host name "dev" gives priority, weight and port (6 bytes) plus the
    // target 3 dev 5 local 0 (11 bytes), a length of 17.
    const size_t length_at = w.mark();
    w.u16(0);
    const size_t start = w.size();
    w.u16(0), w.u16(0), w.u16(c.http_port);
    w.name(c.hostname, "local");
    w.patch16(length_at, static_cast<uint16_t>(w.size() - start));
}

void write_txt(Writer& w) {
    w.record_head(kInstance, kService, kTypeTxt, true);
    // The data is one character string, a length byte followed by "path=/": 7 bytes.
    w.u16(static_cast<uint16_t>(1 + std::strlen(kText)));
    w.u8(static_cast<uint8_t>(std::strlen(kText)));
    w.bytes(kText, std::strlen(kText));
}

void write_ptr(Writer& w) {
    w.record_head(nullptr, kService, kTypePtr, false);
    const size_t length_at = w.mark();
    w.u16(0);
    const size_t start = w.size();
    w.name(kInstance, kService);
    w.patch16(length_at, static_cast<uint16_t>(w.size() - start));
}

}  // namespace

bool mdns_responder_answers_sender(const uint8_t* query, size_t size, bool heard_on_group,
                                   uint16_t sender_port) {
    if (size < kHeaderSize) return false;
    // A query sent to the device's own address, or one from a port other than 5353, is answered to
    // its sender without reading the questions; otherwise a question's unicast bit decides.
    if (!heard_on_group || sender_port != kMdnsPort) return true;
    size_t offset = kHeaderSize;
    for (uint16_t i = 0, n = get16(query + 4); i < n; ++i) {
        char name[kMaxName];
        // Each question is a name followed by four bytes, type then class; the class's top bit
        // asks for a unicast answer.
        if (!read_name(query, size, &offset, name) || offset + 4 > size) return false;
        if (get16(query + offset + 2) & kUnicastResponse) return true;
        offset += 4;
    }
    return false;
}

size_t mdns_responder_handle(const MdnsConfig& config, const uint8_t* query, size_t size,
                             uint8_t* reply, size_t capacity) {
    // Only a standard query is handled: the top bit of byte 2 marks a response, and the next four
    // bits are the operation code, which must be zero.
    if (size < kHeaderSize || (query[2] & 0x80) || (query[2] & 0x78)) return 0;  // a query
    const uint16_t questions = get16(query + 4);
    char host[kMaxName];
    // Names are compared case-insensitively as whole dotted text, so questions that use
    // compression pointers match as well.
    std::snprintf(host, sizeof host, "%s.local", config.hostname);
    char instance[kMaxName];
    std::snprintf(instance, sizeof instance, "%s.%s", kInstance, kService);

    bool want_a = false, want_ptr = false, want_srv = false, want_txt = false;
    size_t offset = kHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        char name[kMaxName];
        if (!read_name(query, size, &offset, name) || offset + 4 > size) return 0;
        const uint16_t type = get16(query + offset);
        // The unicast bit is dropped before the class is compared; 255 is accepted beside IN
        // because the ANY class shares that value with kTypeAny.
        const uint16_t klass = get16(query + offset + 2) & ~kUnicastResponse;
        offset += 4;
        if (klass != kClassIn && klass != kTypeAny) continue;
        const bool any = type == kTypeAny;
        if (strcasecmp(name, host) == 0 && (any || type == kTypeA)) want_a = true;
        if (strcasecmp(name, kService) == 0 && (any || type == kTypePtr)) want_ptr = true;
        if (strcasecmp(name, instance) == 0) {
            if (any || type == kTypeSrv) want_srv = true;
            if (any || type == kTypeTxt) want_txt = true;
        }
    }
    // Repeated questions set the same flag, so each record is written at most once among the
    // answers.
    const int answers = want_a + want_ptr + want_srv + want_txt;
    if (answers == 0) return 0;
    // A browsed service brings what a client needs to reach it.
    const bool extra_srv = want_ptr && !want_srv, extra_txt = want_ptr && !want_txt;
    // Example: a question for the PTR of "_http._tcp.local" alone gives one answer and three
    // additional records (SRV, TXT, A); a question for the SRV alone adds only A.
    const bool extra_a = (want_ptr || want_srv) && !want_a;
    const int additional = extra_srv + extra_txt + extra_a;

    Writer w(reply, capacity);
    w.u16(get16(query));  // the id, for queriers that are not on port 5353
    w.u16(0x8400);        // response, authoritative
    // The counts in the header: no questions repeated, then the answers, no authority records,
    // then the additional records.
    w.u16(0), w.u16(static_cast<uint16_t>(answers)), w.u16(0),
        w.u16(static_cast<uint16_t>(additional));
    // Answers are written first and additional records after them, matching the two counts in the
    // header.
    if (want_a) write_a(w, config);
    if (want_ptr) write_ptr(w);
    if (want_srv) write_srv(w, config);
    if (want_txt) write_txt(w);
    if (extra_srv) write_srv(w, config);
    if (extra_txt) write_txt(w);
    if (extra_a) write_a(w, config);
    // An answer that did not fit is not sent in part: 0 is returned, as for a query that asks for
    // nothing.
    return w.fits() ? w.size() : 0;
}
