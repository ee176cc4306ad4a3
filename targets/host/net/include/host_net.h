// Host side of the network library's socket port: how the device's network interfaces map onto
// host sockets. The simulator configures it at start; tests use the default.
//
// Default (no table): device addresses are host addresses, every connection runs on interface 0.
// With a table, entry i describes the device's interface i; entry 0 is the device's loopback.
// A listener on the device address 0.0.0.0 (or the address of one interface) binds one host
// socket per interface at `host_ip`, port + `port_offset`. A host client arriving there is seen as
// a client of that interface: local address = the interface's device address and the device port,
// remote address = `peer_ip` when set (so a host client on the Wi-Fi or USB interface is never
// taken for the device's own loopback). Only the device itself reaches its loopback: a connection
// to interface 0's host socket that the firmware did not open is refused. Outbound connections to
// an interface's device address go to its host socket; all others go to the host network as is.
#pragma once

#include <cstdint>
#include <span>

#include "net/net.h"

namespace hostnet {

struct Interface {
    const char* name;     // "lo", "wifi", "usb"
    NetAddr device_ip;    // the device's address on this interface (port unused)
    const char* host_ip;  // host address the interface's listeners bind to
    int32_t port_offset;  // host port = device port + offset (device port 0 stays ephemeral)
    NetAddr peer_ip;      // how host clients appear on this interface; all zero: as they are
};

// Replaces the interface table (copied). Only while no socket is open.
void set_interfaces(std::span<const Interface> interfaces);
// Back to the default identity mapping.
void clear_interfaces();

// Host-name lookups run on up to kResolverThreads host threads at once, so that one slow lookup
// does not hold up the others. `set_lookup` replaces the host's resolver (tests simulate slow
// or failing name servers with it); nullptr restores it. The function runs on those threads.
inline constexpr size_t kResolverThreads = 4;
using LookupFn = bool (*)(const char* host, NetAddr* out);
void set_lookup(LookupFn lookup);

// The simulated interrupt line the port uses to wake pollers from host threads (DNS answers).
inline constexpr unsigned kIrqLine = 120;

}  // namespace hostnet
