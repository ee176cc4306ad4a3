// DHCP message handling of the USB network's server.
#include "network/dhcp_server.h"

#include <cstring>

namespace {

// The cookie written before the options of every answer by build_reply.
constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
constexpr uint8_t kOptionPad = 0;
constexpr uint8_t kOptionNetmask = 1;
constexpr uint8_t kOptionRouter = 3;
constexpr uint8_t kOptionDns = 6;
constexpr uint8_t kOptionDomain = 15;
constexpr uint8_t kOptionRequestedAddress = 50;
constexpr uint8_t kOptionLease = 51;
constexpr uint8_t kOptionMessageType = 53;
constexpr uint8_t kOptionServerId = 54;
constexpr uint8_t kOptionEnd = 255;
constexpr uint8_t kDiscover = 1;
constexpr uint8_t kOffer = 2;
constexpr uint8_t kRequest = 3;
constexpr uint8_t kAck = 5;
constexpr uint8_t kBootReply = 2;
// Answers are padded to the classic BOOTP size that every client accepts.
constexpr size_t kMinimumReply = 300;

// The value of option `code` within the options, or null. `length` receives its length.
const uint8_t* find_option(const DHCP_TYPE& message, uint8_t code, uint8_t* length) {
    // Walks code, length, value options from the start of the 275-byte area until the end option;
    // pad bytes are single bytes without a length. Because dhcp_server_handle zero-fills a short
    // request, its unreceived tail reads as pads and the walk simply runs out at the end of the
    // area.
    const uint8_t* p = message.dp_options;
    const uint8_t* end = p + sizeof message.dp_options;
    while (p < end && *p != kOptionEnd) {
        if (*p == kOptionPad) {
            ++p;
            continue;
        }
        // Checking p + 2 first keeps the read of the length byte p[1] inside the area; an option
        // whose value would run past the area ends the search with null rather than a partial
        // value.
        if (p + 2 > end || p + 2 + p[1] > end) return nullptr;
        if (*p == code) {
            *length = p[1];
            return p + 2;
        }
        p += 2 + p[1];
    }
    return nullptr;
}

bool is_zero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

dhcp_entry* entry_by_mac(dhcp_config* config, const uint8_t* mac) {
    for (size_t i = 0; i < config->num_entry; ++i)
        if (std::memcmp(config->entries[i].mac, mac, 6) == 0) return &config->entries[i];
    return nullptr;
}

dhcp_entry* entry_by_addr(dhcp_config* config, const uint8_t* addr) {
    for (size_t i = 0; i < config->num_entry; ++i)
        if (std::memcmp(config->entries[i].addr, addr, 4) == 0) return &config->entries[i];
    return nullptr;
}

// An all-zero hardware address marks an entry as free, so the first unbound entry in pool order is
// chosen.
dhcp_entry* free_entry(dhcp_config* config) {
    for (size_t i = 0; i < config->num_entry; ++i)
        if (is_zero(config->entries[i].mac, 6)) return &config->entries[i];
    return nullptr;
}

// Writes one option as code, length and value, and returns the position just past it; the caller
// must leave room for length + 2 bytes.
uint8_t* put_option(uint8_t* p, uint8_t code, const void* value, uint8_t length) {
    *p++ = code;
    *p++ = length;
    std::memcpy(p, value, length);
    return p + length;
}

size_t build_reply(const dhcp_config* config, const DHCP_TYPE& request, const dhcp_entry& entry,
                   uint8_t type, uint8_t* out) {
    // Starting from a copy of the request keeps the transaction id, the hardware address and the
    // other addresses the client sent; only the reply fields and the options are replaced.
    DHCP_TYPE reply = request;
    reply.dp_op = kBootReply;
    reply.dp_secs = 0;
    reply.dp_flags = 0;
    std::memcpy(reply.dp_yiaddr, entry.addr, 4);
    std::memcpy(reply.dp_magic, kMagic, 4);
    std::memset(reply.dp_options, 0, sizeof reply.dp_options);
    uint8_t* p = reply.dp_options;
    p = put_option(p, kOptionMessageType, &type, 1);
    p = put_option(p, kOptionServerId, config->netif_addr, 4);
    // The lease goes out big-endian: 86400 becomes 00 01 51 80.
    const uint8_t lease[4] = {
        static_cast<uint8_t>(entry.lease >> 24), static_cast<uint8_t>(entry.lease >> 16),
        static_cast<uint8_t>(entry.lease >> 8), static_cast<uint8_t>(entry.lease)};
    p = put_option(p, kOptionLease, lease, 4);
    p = put_option(p, kOptionNetmask, config->netif_mask, 4);
    if (!is_zero(config->router, 4)) p = put_option(p, kOptionRouter, config->router, 4);
    const size_t domain_length = config->domain ? std::strlen(config->domain) : 0;
    if (domain_length > 0 && domain_length <= 255)
        p = put_option(p, kOptionDomain, config->domain, static_cast<uint8_t>(domain_length));
    if (!is_zero(config->dns, 4)) p = put_option(p, kOptionDns, config->dns, 4);
    *p++ = kOptionEnd;
    std::memcpy(out, &reply, sizeof reply);
    // Options start 240 bytes into the message, so the length is 240 plus the option bytes.
    // Example: type (3), server id (6), lease (6), netmask (6) and end (1) give 262, which is
    // raised to 300; the bytes past the end option are zero from the memset above.
    const size_t length = static_cast<size_t>(p - reinterpret_cast<const uint8_t*>(&reply));
    return length < kMinimumReply ? kMinimumReply : length;
}

}  // namespace

void dhcp_server_build_pool(const uint8_t device[4], dhcp_entry* entries, size_t count) {
    uint8_t last = device[3];
    for (size_t i = 0; i < count; ++i) {
        // Steps the last number on, wrapping past 255 and skipping 0 and the device's own.
        // Example: device .254 gives .255, then skips 0 and takes .1, then .2.
        do {
            ++last;
        } while (last == 0 || last == device[3]);
        dhcp_entry& entry = entries[i];
        std::memset(entry.mac, 0, sizeof entry.mac);
        std::memcpy(entry.addr, device, 3);
        entry.addr[3] = last;
        entry.lease = kDhcpLeaseSeconds;
    }
}

bool dhcp_server_is_pool_addr(const dhcp_config* config, const uint8_t addr[4]) {
    // entry_by_addr only reads the entries, so casting away const leaves the configuration
    // unchanged.
    return entry_by_addr(const_cast<dhcp_config*>(config), addr) != nullptr;
}

size_t dhcp_server_handle(dhcp_config* config, const uint8_t* request, size_t size,
                          uint8_t* reply) {
    DHCP_TYPE message{};
    // Requests longer than the message layout are cut; shorter ones leave the rest zero, which
    // find_option reads as padding.
    std::memcpy(&message, request, size < sizeof message ? size : sizeof message);
    uint8_t length = 0;
    const uint8_t* type = find_option(message, kOptionMessageType, &length);
    if (!type || length < 1) return 0;
    const uint8_t* mac = message.dp_chaddr;

    if (*type == kDiscover) {
        // An offer binds nothing: it names the entry already bound to this hardware address, or
        // else the first free one. With every entry bound to other clients and leases never
        // expiring, a new client gets no answer.
        dhcp_entry* entry = entry_by_mac(config, mac);
        if (!entry) entry = free_entry(config);
        if (!entry) return 0;
        return build_reply(config, message, *entry, kOffer, reply);
    }
    if (*type == kRequest) {
        const uint8_t* requested = find_option(message, kOptionRequestedAddress, &length);
        if (!requested || length != 4) return 0;
        // The client's current entry is freed before binding, so one hardware address holds at
        // most one entry; a requested address outside the pool or bound to another client gets no
        // answer.
        if (dhcp_entry* own = entry_by_mac(config, mac)) std::memset(own->mac, 0, 6);
        dhcp_entry* entry = entry_by_addr(config, requested);
        if (!entry || !is_zero(entry->mac, 6)) return 0;
        std::memcpy(entry->mac, mac, 6);
        return build_reply(config, message, *entry, kAck, reply);
    }
    return 0;
}
