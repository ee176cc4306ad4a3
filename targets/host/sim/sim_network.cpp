/*
 * Parses the network options of tuvobox-sim into a hostnet::HostMap and prints where the device's
 * interfaces can be reached. parse_network_option fills the map from argv. start_network installs
 * the map and registers a change listener with the firmware's IP stack. For every interface except
 * loopback, the listener calls announce, which compares the interface's reachability with the
 * state last printed, so each transition prints once.
 */
#include "sim_network.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "host_console.h"
#include "host_ip.h"
#include "host_kernel.h"
#include "net/ip_port.h"

namespace simoptions {
namespace {

bool is_ipv4(const char* text) {
    in_addr parsed;
    return inet_pton(AF_INET, text, &parsed) == 1;
}

// Prints an interface's addresses each time it becomes reachable, and its loss.
void announce(const hostnet::HostMap& map, uint8_t iface) {
    // Shared by every listener call. The flags start all false, so an interface that is down
    // prints nothing until it has once been up, and the mutex keeps two calls from printing the
    // same change twice.
    static std::mutex mutex;
    static std::array<bool, ipport::kInterfaceCount> announced{};
    const bool reachable = hostip::interface_reachable(iface);
    std::lock_guard lock(mutex);
    if (announced[iface] == reachable) return;
    announced[iface] = reachable;
    const char* name = iface == ipport::kInterfaceUsb ? "USB network (EX)" : "Wi-Fi (WL)";
    if (!reachable) {
        hostconsole::notice(std::string("tuvobox-sim: ") + name + " down");
        return;
    }
    const std::string host = map.address_of(iface);
    // The printed ports are the host ports that hostnet maps device ports 80 (web) and 23 (command
    // line) to.
    hostconsole::notice(std::string("tuvobox-sim: ") + name + " up: web http://" + host + ":" +
                        std::to_string(*hostnet::host_port(80)) + "/  command line " + host + ":" +
                        std::to_string(*hostnet::host_port(23)));
}

}  // namespace

Parsed parse_network_option(int argc, char** argv, int& i, hostnet::HostMap& map,
                            std::string& error) {
    const std::string arg = argv[i];
    if (arg != "--port-offset" && arg != "--wl-address" && arg != "--ex-address")
        return Parsed::NotMine;
    if (i + 1 == argc) {
        error = "option '" + arg + "' needs a value";
        return Parsed::Bad;
    }
    const char* value = argv[++i];
    if (arg == "--port-offset") {
        char* end = nullptr;
        const long offset = std::strtol(value, &end, 10);
        // Rejects an empty value (end == value), trailing text such as "12x", negative numbers and
        // anything above kMaxPortOffset.
        if (end == value || *end != '\0' || offset < 0 || offset > hostnet::kMaxPortOffset) {
            error =
                "--port-offset wants a number from 0 to " + std::to_string(hostnet::kMaxPortOffset);
            return Parsed::Bad;
        }
        map.port_offset = static_cast<int32_t>(offset);
    } else if (!is_ipv4(value)) {
        error = arg + " wants a host IPv4 address such as 127.0.0.3";
        return Parsed::Bad;
    } else {
        (arg == "--wl-address" ? map.wifi_address : map.usb_address) = value;
    }
    return Parsed::Taken;
}

void start_network(const hostnet::HostMap& map) {
    hostnet::set_host_map(map);
    // The map is captured by value, so the listener keeps its own copy whatever happens to the
    // caller's map.
    hostip::set_change_listener([map](uint8_t iface) {
        hostkernel::HostCodeScope host_code;  // the firmware's IP stack calls with news
        if (iface != ipport::kInterfaceLoopback) announce(map, iface);
    });
}

}  // namespace simoptions
