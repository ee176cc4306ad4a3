// Host side of the network library's socket port: how the device's network interfaces map onto
// host sockets. The simulated device turns the mapping on at start; unit tests of the network
// library run without it.
//
// Without the mapping, device addresses are host addresses and every connection runs on
// interface 0.
//
// With the mapping, each interface of the IP port (net/ip_port.h) is a host address, and it is
// reachable only while it is in the firmware: "WL" while Wi-Fi is up with an address, "EX" while
// it has its address and the USB cable is plugged in (hostip::set_usb_cable). A listener on the
// device address 0.0.0.0 (or on one interface's address) then has one host socket per reachable
// interface, at the interface's host address and host_port(device port); sockets open and close
// as the interfaces come and go, and connections on an interface that goes away are cut.
// A host client arriving on an interface is seen with the interface's device address as its local
// address and a peer inside the interface's network: on "EX" the address the computer leased from
// the device's DHCP server (hostip::usb_computer_address), or the pool's first address while it
// leased none; on "WL" the first address of the Wi-Fi network that is neither the device's nor
// the gateway's. The device's loopback is 127.0.0.1 (and ::1): its host sockets sit on
// host-chosen ports of 127.0.0.1, and only the firmware's own connections get through to them.
// Every other destination is outside the device: connections to it leave through "WL", as the
// host's own connections, and only while "WL" is reachable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/net.h"

namespace hostnet {

struct HostMap {
    std::string wifi_address = "127.0.0.1";  // host address of "WL"
    std::string usb_address = "127.0.0.2";   // host address of "EX"
    int32_t port_offset = 0;                 // added to every host port, 0..kMaxPortOffset

    // The host address of an interface of the IP port (the loopback: 127.0.0.1).
    std::string address_of(uint8_t iface) const;
};
inline constexpr int32_t kMaxPortOffset = 50000;

// Turns the mapping on with `map`, or replaces it. Only while no socket is open. Crashes on an
// offset out of range or an address that is not a dotted IPv4 address.
void set_host_map(const HostMap& map);
// Back to the identity mapping (the defaults of HostMap for datagram sockets).
void clear_host_map();
HostMap host_map();

// The host port of a device port: 80 on 8080, 23 on 2323, every other port 8000 higher; then the
// map's offset is added. Empty when the result is beyond 65535. Device port 0 stays 0 (the host
// picks one). Any thread.
std::optional<uint16_t> host_port(uint16_t device_port);

// Host-name lookups run on up to kResolverThreads host threads at once, so that one slow lookup
// does not hold up the others. `set_lookup` replaces the host's resolver (tests simulate slow
// or failing name servers with it); nullptr restores it. The function runs on those threads.
inline constexpr size_t kResolverThreads = 4;
using LookupFn = bool (*)(const char* host, NetAddr* out);
void set_lookup(LookupFn lookup);

// The simulated interrupt line the port uses to wake pollers from host threads (DNS answers,
// interface changes).
inline constexpr unsigned kIrqLine = 120;

}  // namespace hostnet
