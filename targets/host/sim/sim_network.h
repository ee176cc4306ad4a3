// The simulated device's network on the host: where its interfaces are (options --port-offset,
// --wl-address, --ex-address, kept across reboots) and the addresses it prints when an interface
// comes or goes, so that a user knows where to point a browser or a terminal.
#pragma once

#include <string>

#include "board_options.h"
#include "host_net.h"

namespace simoptions {

// Takes argv[i] (and its value, advancing i) when it is one of the network options. Bad: its
// value is missing or malformed; `error` then says why.
Parsed parse_network_option(int argc, char** argv, int& i, hostnet::HostMap& map,
                            std::string& error);

// Maps the device's interfaces onto `map` and prints, on standard error, the web and command line
// addresses of "EX" and "WL" whenever they can be reached or stop being reachable. Before the
// firmware starts.
void start_network(const hostnet::HostMap& map);

}  // namespace simoptions
