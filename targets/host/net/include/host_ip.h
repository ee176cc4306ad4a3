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
// Forgets every interface and lease (between tests, with no firmware running).
void reset();

}  // namespace hostip
