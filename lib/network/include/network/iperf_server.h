// The iperf server of the USB network interface: the receiving side of the classic iperf 2 TCP
// test, with which a computer measures how fast it can send to the device. A client connects,
// starts its stream with a header that describes the test and sends until its time or byte count
// is used up; the server reads and counts everything, and reports each test when the client
// closes.
//
// Thread context: runs on a network manager (net/net.h) and, like it, on the manager's owner
// thread only. Reports are made from inside net_mgr_poll().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/net.h"

inline constexpr uint16_t kIperfPort = 5001;
inline constexpr size_t kIperfHeaderSize = 24;

// The header at the start of a client's stream (six big-endian 32-bit numbers).
struct IperfClientHeader {
    uint32_t flags;
    int32_t threads;        // parallel streams of the test
    int32_t port;           // where the client listens for a test in the other direction
    int32_t buffer_length;  // bytes per write, 0 when the client's default
    int32_t window;         // socket buffer or bandwidth asked for, 0 when the default
    int32_t amount;         // bytes to send when positive, hundredths of a second when negative
};
// Set when the client asks the server to test the other direction too (connecting back to the
// client's port): a dual or trade-off test.
inline constexpr uint32_t kIperfFlagReverseTest = 0x80000000u;

// Decodes the header from the first kIperfHeaderSize bytes of `stream`; false when it is shorter.
bool iperf_parse_client_header(std::span<const uint8_t> stream, IperfClientHeader* header);

// One finished test: what one connection delivered.
struct IperfReport {
    NetAddr peer;    // as the device sees it
    uint8_t iface;   // the interface the test ran on
    uint64_t bytes;  // everything received, the header included
    // From the connection's acceptance to the last byte received.
    uint64_t duration_ms;
    bool has_header;  // false when the stream ended before its header was complete
    IperfClientHeader header;
};
// Kilobits per second of a report (0 for a test without duration).
uint64_t iperf_report_kbits_per_second(const IperfReport& report);

using IperfReportFn = void (*)(const IperfReport& report, void* context);
struct IperfServerConfig {
    IperfReportFn report;
    void* context;
};

// Listens on `url` ("tcp://0.0.0.0:5001") and serves every client that connects, any number at
// once. `config` must outlive the listener. Returns nullptr when the address cannot be bound.
NetConn* iperf_server_listen(NetMgr* mgr, const char* url, const IperfServerConfig* config);
