// The DHCP server of the USB network interface: a pool of a few addresses next to the device's
// own, handed to the computer at the other end of the cable. Leases never expire; a client that
// asks again gets the address bound to its hardware address.
//
// The message handling is free of sockets: `dhcp_server_handle` turns one request into the
// answer to send (if any). One thread at a time per configuration.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDhcpMessageSize = 516;  // the BOOTP layout with 275 option bytes
inline constexpr uint16_t kDhcpServerPort = 67;
inline constexpr uint16_t kDhcpClientPort = 68;
inline constexpr uint32_t kDhcpLeaseSeconds = 86400;
inline constexpr size_t kDhcpPoolSize = 3;

typedef struct {
    uint8_t mac[6];  // all zero while free
    uint8_t addr[4];
    uint32_t lease;  // seconds
} dhcp_entry;

typedef struct {
    uint8_t netif_addr[4];  // the interface's address (the server id)
    uint8_t netif_mask[4];
    uint8_t router[4];  // 0.0.0.0: none
    uint16_t port;
    uint8_t dns[4];  // 0.0.0.0: none
    const char* domain;
    size_t num_entry;
    dhcp_entry* entries;
} dhcp_config;

// Natural alignment: 515 bytes of fields and one byte of tail padding.
typedef struct {
    uint8_t dp_op;
    uint8_t dp_htype;
    uint8_t dp_hlen;
    uint8_t dp_hops;
    uint32_t dp_xid;
    uint16_t dp_secs;
    uint16_t dp_flags;
    uint8_t dp_ciaddr[4];
    uint8_t dp_yiaddr[4];
    uint8_t dp_siaddr[4];
    uint8_t dp_giaddr[4];
    uint8_t dp_chaddr[16];
    uint8_t dp_legacy[192];
    uint8_t dp_magic[4];
    uint8_t dp_options[275];
} DHCP_TYPE;
static_assert(sizeof(DHCP_TYPE) == kDhcpMessageSize);

// Fills `entries` with the pool next to `device`: a.b.c.(d+1), (d+2), (d+3), where a last number
// of 0 or the device's own is skipped (counting on from it); all free, leases of 86400 s.
void dhcp_server_build_pool(const uint8_t device[4], dhcp_entry* entries, size_t count);
// True when `addr` is one of the pool's addresses (leased or not).
bool dhcp_server_is_pool_addr(const dhcp_config* config, const uint8_t addr[4]);
// Handles one request of `size` bytes (longer ones are cut at 516). Returns the length of the
// answer written to `reply` (kDhcpMessageSize bytes of room), or 0 when nothing is answered. The
// answer goes to the client port as a broadcast.
size_t dhcp_server_handle(dhcp_config* config, const uint8_t* request, size_t size, uint8_t* reply);
