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
    // Server name for SNI and for checking the certificate's name; empty: the host of the URL
    // the connection was opened with.
    std::string_view server_name;
};

// Starts TLS on an outbound connection, normally from its NetEventConnect handler. The texts are
// copied. Data queued with net_send() is encrypted once the handshake completes
// (NetEventTlsHandshake). A failed handshake or verification is reported as NetEventError with the
// reason, and the connection closes. Returns false (after NetEventError) when the options cannot
// be loaded. The handshake must finish within the manager's connect timeout; closing sends
// close_notify, and a response that ends with the connection but without the server's
// close_notify is reported as NetEventError ("response cut short"), not as a message.
bool net_tls_init(NetConn* c, const NetTlsOptions& options);
