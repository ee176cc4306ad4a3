// TLS for client connections, behind a small facade over the TLS library. Owner thread of the
// manager only.
#pragma once

#include <string_view>

#include "net/net.h"

struct NetTlsOptions {
    // PEM text of the CA certificates the server's chain must lead to. Empty: no verification
    // (only for tests; every product connection gives a bundle).
    std::string_view ca;
    // Client certificate chain (PEM, leaf first) and its private key (PEM), both or neither.
    std::string_view cert;
    std::string_view key;
    // Server name for SNI and for checking the certificate's name; empty: not checked.
    std::string_view server_name;
};

// Starts TLS on an outbound connection, normally from its NetEventConnect handler. The texts are
// copied. Data queued with net_send() is encrypted once the handshake completes
// (NetEventTlsHandshake). A failed handshake or verification is reported as NetEventError with the
// reason, and the connection closes. Returns false (after NetEventError) when the options cannot
// be loaded.
bool net_tls_init(NetConn* c, const NetTlsOptions& options);
