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
// Called whenever an interface goes up or down, changes its address, or its cable moves: on the
// firmware thread that made the change or the host thread that moved the cable, never under the
// port's lock, after the host sockets followed the change. Null: none.
void set_change_listener(std::function<void(uint8_t iface)> listener);

// The USB cable to the computer: plugged in at start and after reset(). While it is out nothing
// reaches "EX" (see host_net.h): its listeners close, its connections are cut, datagrams to and
// from it are lost, and the computer forgets the address it leased. Any host thread.
void set_usb_cable(bool plugged);
bool usb_cable_plugged();
// The address the computer on the cable uses: the one the last acknowledgement sent from the DHCP
// server's port on "EX" gave it, or one set by hand, as on a computer configured statically.
// False while it has none. Any host thread.
bool usb_computer_address(uint8_t address[4]);
void set_usb_computer_address(const uint8_t address[4]);

// True while a peer on the host can reach the interface: the loopback always, "WL" while it is up
// with an address, "EX" while it is up with an address and the cable is in. Any thread.
bool interface_reachable(uint8_t iface);

// Datagram sockets live at the interface's host address and port of host_net.h's map (device
// port 67 of "EX" on 127.0.0.2:8067 by default). The link's only peer is the host client heard
// last on a socket: a broadcast goes to it. A multicast group is the group's address on the host
// at the mapped port (224.0.0.251:13353 for device port 5353), joined on the interface's host
// address, where the host allows it; a host peer speaking from a socket's own host port is seen
// on its device port (and answered there).

// Forgets every interface, lease and the computer's address, plugs the cable back in and closes
// every socket the firmware left open, datagram sockets and the network library's (between
// tests, with no firmware running: services that ran for ever leave theirs).
void reset();

namespace detail {
void close_udp_sockets();      // part of reset()
void close_library_sockets();  // part of reset()
void sync_sockets();           // the socket port follows the interfaces (host_net.h)
}  // namespace detail

}  // namespace hostip
