// Library-internal state of connections and the hooks between the manager and the protocol
// modules (HTTP, WebSocket, TLS, file serving).
#pragma once

#include <memory>

#include "net/net.h"
#include "net/port.h"

struct NetTls;         // tls.cpp
struct NetHttpState;   // http.cpp
struct NetFileSender;  // http_files.cpp

// Deleters so that unique_ptr can hold the incomplete types above.
struct NetTlsDeleter {
    void operator()(NetTls* tls) const;
};
struct NetHttpStateDeleter {
    void operator()(NetHttpState* state) const;
};
struct NetFileSenderDeleter {
    void operator()(NetFileSender* sender) const;
};

struct NetConnState {
    netport::Socket socket = netport::kNoSocket;
    uint16_t connect_port = 0;  // port to connect to once the host name is resolved
    std::unique_ptr<NetTls, NetTlsDeleter> tls;
    std::unique_ptr<NetHttpState, NetHttpStateDeleter> http;
    std::unique_ptr<NetFileSender, NetFileSenderDeleter> file;
    size_t ws_fragment_length = 0;  // bytes of a fragmented message gathered at the front of recv
    uint8_t ws_fragment_flags = 0;
    bool ws_close_sent = false;
    char ws_accept[32] = {};  // client: the Sec-WebSocket-Accept the server must answer
};

// Delivers an event: the protocol handler first, then the connection's handler.
void net_call(NetConn* c, int ev, void* ev_data);
// Opens a listener or an outbound connection with a protocol handler installed before its
// NetEventOpen.
NetConn* net_open(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data, bool listen,
                  NetEventHandler pfn, void* pfn_data);
// Whether bytes are still to be sent (plaintext, ciphertext or a file being served).
bool net_output_pending(NetConn* c);
// Whether unsent output has reached the receive-size limit: reading and serving wait until the
// peer takes it.
bool net_output_backlogged(NetConn* c);
// Receive-size limit of the connection's manager.
size_t net_max_recv(const NetConn* c);
// Bytes the manager reads from a socket at a time.
size_t net_read_chunk(const NetConn* c);

// TLS hooks (tls.cpp). The manager moves ciphertext between the socket and the session.
// Ciphertext received from the socket; decrypts what it can into c->recv. Returns the number of
// plaintext bytes added, or -1 after a fatal TLS error (already reported, connection closing).
long net_tls_on_ciphertext(NetConn* c, const uint8_t* data, size_t length);
// Encrypts c->send (once the handshake is done) and returns the ciphertext queue to write.
NetBuffer* net_tls_output(NetConn* c);
// Starts the client handshake when the connection is up (called on connect and on init).
void net_tls_drive(NetConn* c);

// File sender hook (http_files.cpp): refills c->send from an open file while it drains.
void net_file_sender_pump(NetConn* c);

// WebSocket receive processing (ws.cpp), used by the HTTP module right after an upgrade.
void net_ws_process(NetConn* c);
