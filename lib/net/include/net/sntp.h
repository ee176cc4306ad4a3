// SNTP client on the manager: one request to a time server over UDP, its reply checked and turned
// into the time of day.
//
// Thread context: owner thread of the manager (see net.h).
#pragma once

#include <cstdint>

#include "net/net.h"

enum NetSntpEvent : int {
    // const uint64_t*: milliseconds since 1970-01-01 00:00:00 UTC, now. The connection closes
    // afterwards.
    NetEventSntpTime = NetEventUser + 200,
};

// Opens "udp://host:123" (the port defaults to 123) and sends one request as soon as the socket
// is up. A reply counts only when it answers this request: its originate timestamp must be the
// (random) transmit timestamp of the request; other datagrams are ignored. An answering reply
// from a server (mode 4) with a stratum of 1 to 15, no unsynchronised alarm and a transmit time
// gives NetEventSntpTime: the server's transmit time plus half the round trip the server did not
// account for. Every failure is NetEventError with a text ("SNTP timed out", "SNTP server not
// synchronised", "SNTP kiss-o'-death RATE", a lookup or socket error, ...), then the close.
// `timeout_ms` 0 waits for the reply until the caller closes the connection. Returns nullptr for a
// malformed URL.
NetConn* net_sntp_connect(NetMgr* mgr, const char* url, uint32_t timeout_ms, NetEventHandler fn,
                          void* fn_data);
