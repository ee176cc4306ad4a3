// The IP port on the host: interface state only (see host_ip.h).
#include <array>
#include <cstring>
#include <mutex>

#include "check/tamo_check.h"
#include "host_ip.h"
#include "net/ip_port.h"

namespace {

struct InterfaceState {
    bool added = false;
    bool up = false;
    bool dhcp = false;
    ipport::InterfaceSetup setup{};
    ipport::Ipv4Config ipv4{};
    uint64_t frames_in = 0;
};

// Default Wi-Fi lease; both the State constructor and reset() install it, so the two stay in step.
constexpr ipport::Ipv4Config kWifiLease{{192, 168, 50, 100}, {255, 255, 255, 0}, {192, 168, 50, 1}};

// A single mutex guards every field; notify() copies the listener out under it and calls the copy
// after releasing it.
struct State {
    std::mutex mutex;
    std::array<InterfaceState, ipport::kInterfaceCount> interfaces{};
    std::array<ipport::Ipv4Config, ipport::kInterfaceCount> leases{};
    std::function<void(uint8_t)> listener;
    bool usb_cable = true;
    bool usb_computer_known = false;
    uint8_t usb_computer[4] = {};

    // Other interfaces keep an all-zero lease, so DHCP on them yields an address that
    // interface_has_address() reports as none.
    State() { leases[ipport::kInterfaceWifi] = kWifiLease; }
};

State& state() {
    static State s;
    return s;
}

// Caller holds the mutex; crashes on an index out of range or an interface never added.
InterfaceState& added(State& s, uint8_t iface) {
    tamo_check(iface < ipport::kInterfaceCount && s.interfaces[iface].added);
    return s.interfaces[iface];
}

// Must run without the mutex held: sync_sockets() reaches interface_reachable(), which locks the
// mutex again, and std::mutex is not recursive. The listener runs unlocked, so it may call back
// into this port.
void notify(uint8_t iface) {
    hostip::detail::sync_sockets();
    std::function<void(uint8_t)> listener;
    {
        std::lock_guard lock(state().mutex);
        listener = state().listener;
    }
    if (listener) listener(iface);
}

bool is_zero(const uint8_t address[4]) {
    return (address[0] | address[1] | address[2] | address[3]) == 0;
}

}  // namespace

namespace ipport {

// Crashes on the loopback or on adding an interface twice. No notify(), since a fresh interface is
// down with no address and its reachability has not changed.
void interface_add(uint8_t iface, const InterfaceSetup& setup) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    tamo_check(iface < kInterfaceCount && iface != kInterfaceLoopback &&
               !s.interfaces[iface].added);
    s.interfaces[iface] = InterfaceState{};
    s.interfaces[iface].added = true;
    s.interfaces[iface].setup = setup;
}

// Frames are only counted and always accepted; an interface not yet added crashes.
bool interface_input(uint8_t iface, const uint8_t* frame, size_t size) {
    tamo_check(frame || size == 0);
    State& s = state();
    std::lock_guard lock(s.mutex);
    added(s, iface).frames_in++;
    return true;
}

void interface_set_ipv4(uint8_t iface, const Ipv4Config& config) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        added(s, iface).ipv4 = config;
    }
    notify(iface);
}

void interface_up(uint8_t iface) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        added(s, iface).up = true;
    }
    notify(iface);
}

// The lease is copied at once, so a later set_dhcp_lease() applies only at the next start. Fails
// without change while the interface is down.
bool interface_dhcp_start(uint8_t iface) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        InterfaceState& i = added(s, iface);
        if (!i.up) return false;
        i.dhcp = true;
        i.ipv4 = s.leases[iface];
    }
    notify(iface);
    return true;
}

// Only a DHCP address is cleared; a static one survives, so interface_up() restores it with no new
// set_ipv4 call.
void interface_down(uint8_t iface) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        InterfaceState& i = added(s, iface);
        if (i.dhcp) i.ipv4 = Ipv4Config{};
        i.dhcp = false;
        i.up = false;
    }
    notify(iface);
}

// Unlike added(), this query and interface_has_address() return false instead of crashing on a bad
// index.
bool interface_is_up(uint8_t iface) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return iface < kInterfaceCount && s.interfaces[iface].added && s.interfaces[iface].up;
}

bool interface_has_address(uint8_t iface) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (iface >= kInterfaceCount) return false;
    const InterfaceState& i = s.interfaces[iface];
    return i.added && i.up && !is_zero(i.ipv4.address);
}

Ipv4Config interface_ipv4(uint8_t iface) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return added(s, iface).ipv4;
}

void interface_hw_address(uint8_t iface, uint8_t hw_address[6]) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::memcpy(hw_address, added(s, iface).setup.hw_address, 6);
}

}  // namespace ipport

namespace hostip {

// Does not notify: the interface address changes only when DHCP next starts.
void set_dhcp_lease(uint8_t iface, const ipport::Ipv4Config& lease) {
    tamo_check(iface < ipport::kInterfaceCount);
    std::lock_guard lock(state().mutex);
    state().leases[iface] = lease;
}

uint64_t frames_in(uint8_t iface) {
    std::lock_guard lock(state().mutex);
    return iface < ipport::kInterfaceCount ? state().interfaces[iface].frames_in : 0;
}

void set_change_listener(std::function<void(uint8_t)> listener) {
    std::lock_guard lock(state().mutex);
    state().listener = std::move(listener);
}

// Returns early when the cable state is unchanged, so listeners hear only real moves.
void set_usb_cable(bool plugged) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (s.usb_cable == plugged) return;
        s.usb_cable = plugged;
        // A computer that was unplugged asks for an address again when it comes back.
        s.usb_computer_known = false;
    }
    notify(ipport::kInterfaceUsb);
}

bool usb_cable_plugged() {
    std::lock_guard lock(state().mutex);
    return state().usb_cable;
}

// On false the caller's buffer is left untouched.
bool usb_computer_address(uint8_t address[4]) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.usb_computer_known) std::memcpy(address, s.usb_computer, 4);
    return s.usb_computer_known;
}

// No notify(): the address is read fresh each time a peer address is built.
void set_usb_computer_address(const uint8_t address[4]) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::memcpy(s.usb_computer, address, 4);
    s.usb_computer_known = true;
}

// Each call takes the mutex separately, so the answer is not atomic against a concurrent change.
// Example: "EX" up with an address but unplugged gives false.
bool interface_reachable(uint8_t iface) {
    if (iface == ipport::kInterfaceLoopback) return true;
    if (!ipport::interface_has_address(iface)) return false;
    return iface != ipport::kInterfaceUsb || usb_cable_plugged();
}

// Sockets close before the state is cleared and sync_sockets() runs last, so it sees the cleared
// interfaces. The change listener is kept and is not called.
void reset() {
    detail::close_udp_sockets();
    detail::close_library_sockets();
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.interfaces = {};
        s.leases = {};
        s.leases[ipport::kInterfaceWifi] = kWifiLease;
        s.usb_cable = true;
        s.usb_computer_known = false;
    }
    detail::sync_sockets();
}

}  // namespace hostip
