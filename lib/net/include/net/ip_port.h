// IP port: the device's network interfaces as the firmware drives them. The Wi-Fi service and the
// USB network bring their interface up and down and give it its addresses here; the network
// library's sockets (net/port.h) then run on the interfaces that are up. A board build implements
// this on its IP stack, the host build on host sockets (targets/host/net/).
//
// Interface numbers are those of NetConn::iface. Every call is for any thread (never an
// interrupt) and returns at once, unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipport {

inline constexpr uint8_t kInterfaceLoopback = 0;
inline constexpr uint8_t kInterfaceWifi = 1;  // "WL"
inline constexpr uint8_t kInterfaceUsb = 2;   // "EX"
inline constexpr uint8_t kInterfaceCount = 3;

struct Ipv4Config {
    uint8_t address[4] = {};
    uint8_t netmask[4] = {};
    uint8_t gateway[4] = {};
};

// Sends one Ethernet frame (destination, source, type, payload) on the interface's link. Runs on
// the stack's thread; returns false when the link cannot take the frame now.
using LinkOutput = bool (*)(const uint8_t* frame, size_t size, void* context);

struct InterfaceSetup {
    const char* name;  // two letters, "WL" or "EX"
    uint8_t hw_address[6];
    uint16_t mtu;
    LinkOutput output;
    void* output_context;
};

// Adds the interface (down, address 0.0.0.0). Adding an interface twice crashes.
void interface_add(uint8_t iface, const InterfaceSetup& setup);
// A frame that arrived on the interface's link (copied). False when the stack has no buffer for it
// (the frame is dropped).
bool interface_input(uint8_t iface, const uint8_t* frame, size_t size);
// Static addressing: sets the address, mask and gateway. Then the interface is brought up.
void interface_set_ipv4(uint8_t iface, const Ipv4Config& config);
void interface_up(uint8_t iface);
// Dynamic addressing: starts the DHCP client of an interface that is up; false when it cannot
// start. The address arrives later (interface_has_address).
bool interface_dhcp_start(uint8_t iface);
// Stops DHCP (its address is given back), then takes the interface and its link down.
void interface_down(uint8_t iface);
bool interface_is_up(uint8_t iface);
// True when the interface is up with an address other than 0.0.0.0.
bool interface_has_address(uint8_t iface);
Ipv4Config interface_ipv4(uint8_t iface);
// The interface's hardware address as added.
void interface_hw_address(uint8_t iface, uint8_t hw_address[6]);

// ---- datagrams of the device's own small servers (DHCP, mDNS)
// ------------------------------------

using UdpSocket = int32_t;
inline constexpr UdpSocket kNoUdpSocket = -1;

struct UdpPeer {
    uint8_t address[4] = {};
    uint16_t port = 0;
};

// Opens a datagram socket bound to `port` on the interface's address. kNoUdpSocket when the port
// cannot be bound. The socket belongs to the opening thread.
UdpSocket udp_open(uint8_t iface, uint16_t port);
// Makes the socket a member of the multicast `group` on its interface: it also receives what is
// sent to the group at its port. False where the link does not allow it (the socket then goes on
// with its own address only).
bool udp_join_multicast(UdpSocket socket, const uint8_t group[4]);
// Waits up to `timeout_ms` for one datagram; returns its length (cut at `size`) and its sender,
// or -1 when none came. `to_group` (optional) tells whether it was sent to a multicast group.
// Blocks the calling thread only.
long udp_receive(UdpSocket socket, void* data, size_t size, UdpPeer* from, uint32_t timeout_ms,
                 bool* to_group = nullptr);
// Sends one datagram to `to`; 255.255.255.255 reaches every peer on the interface's link, a
// multicast address the group's members on it.
bool udp_send(UdpSocket socket, const UdpPeer& to, const void* data, size_t size);
void udp_close(UdpSocket socket);

}  // namespace ipport
