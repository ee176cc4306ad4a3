// Host side of the IP port (net/ip_port.h): the state of the device's interfaces, kept here so that
// the host socket port can follow it and tests and the simulator can watch it. There is no IP
// stack on the host: traffic runs on host sockets, so the frames a link delivers are only counted,
// and dynamic addressing takes the lease of the interface's simulated network at once.
#pragma once

#include <cstdint>
#include <functional>

#include "net/ip_port.h"

namespace hostip {

// The address a DHCP client on `iface` obtains (default for Wi-Fi: 192.168.50.100/24 with the
// gateway 192.168.50.1, the simulated access points' network; none elsewhere). Any host thread.
void set_dhcp_lease(uint8_t iface, const ipport::Ipv4Config& lease);
// Frames the interface's link delivered so far.
uint64_t frames_in(uint8_t iface);
// Called (on the firmware thread that made the change, never under the port's lock) whenever an
// interface goes up or down or changes its address. Null: none.
void set_change_listener(std::function<void(uint8_t iface)> listener);
// Where an interface's datagram sockets live on the host: a host address and an offset added to
// the device port (defaults: "EX" on 127.0.0.2, "WL" on 127.0.0.1, the loopback on 127.0.0.1,
// offset 8000, so that device port 67 is host port 8067). The link's only peer is the host
// client heard last on a socket: a broadcast goes to it. Any host thread, before the sockets open.
void set_udp_binding(uint8_t iface, const char* host_address, int32_t port_offset);

// Forgets every interface and lease and closes every datagram socket (between tests, with no
// firmware running).
void reset();

namespace detail {
void close_udp_sockets();  // part of reset()
}

}  // namespace hostip
