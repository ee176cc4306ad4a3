// Library-internal state of connections and the hooks between the manager and the protocol
// modules (HTTP, WebSocket, TLS, file serving).
#pragma once

#include <memory>
#include <string>

#include "net/net.h"
#include "net/port.h"

struct NetTls;         // tls.cpp
struct NetHttpState;   // http.cpp
struct NetFileSender;  // http_files.cpp
struct NetMqttState;   // mqtt.cpp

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
struct NetMqttStateDeleter {
    void operator()(NetMqttState* state) const;
};

struct NetConnState {
    netport::Socket socket = netport::kNoSocket;
    uint16_t connect_port = 0;  // port to connect to once the host name is resolved
    std::unique_ptr<NetTls, NetTlsDeleter> tls;
    std::unique_ptr<NetHttpState, NetHttpStateDeleter> http;
    std::unique_ptr<NetFileSender, NetFileSenderDeleter> file;
    std::unique_ptr<NetMqttState, NetMqttStateDeleter> mqtt;
    size_t ws_fragment_length = 0;  // bytes of a fragmented message gathered at the front of recv
    uint8_t ws_fragment_flags = 0;
    bool ws_close_sent = false;
    char ws_accept[32] = {};        // client: the Sec-WebSocket-Accept the server must answer
    unsigned long listener_id = 0;  // accepted connections: the listener that accepted them
    bool peer_closed = false;       // the peer sent its FIN: nothing more will be read
    bool lingers = false;           // accepted: closes gracefully (see close_finished in mgr.cpp)
    uint64_t linger_until_ms = 0;   // lingering: write side shut, input discarded until then
    uint64_t accept_paused_until_ms = 0;  // listeners: out of descriptors, retry from then
    uint64_t connect_deadline_ms = 0;     // outbound: the lookup, connect or handshake ends by then
    std::string host;                     // outbound: the host of the URL (TLS checks this name)
};

// Delivers an event: the protocol handler first, then the connection's handler.
void net_call(NetConn* c, int ev, void* ev_data);
// Opens a listener or an outbound connection with a protocol handler installed before its
// NetEventOpen.
NetConn* net_open(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data, bool listen,
                  NetEventHandler pfn, void* pfn_data);
// Whether bytes are still to be sent (plaintext, ciphertext or a file being served).
bool net_output_pending(NetConn* c);
// Bytes queued for sending and not yet handed to the network (plaintext and ciphertext).
size_t net_output_queued(NetConn* c);
// Whether unsent output has reached the receive-size limit: reading and serving wait until the
// peer takes it.
bool net_output_backlogged(NetConn* c);
// Live connections accepted by the listener `listener_id` that are not closing.
size_t net_listener_children(NetMgr* mgr, unsigned long listener_id);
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
// Queues the TLS close_notify alert of a connection that is closing (once; nothing without an
// established session).
void net_tls_close_notify(NetConn* c);
// Whether the peer ended the TLS session with close_notify (false: the connection was cut).
bool net_tls_closed_cleanly(const NetConn* c);

// HTTP server hooks (http.cpp). Bytes a handler queues on a server connection pass through the
// reply framer, which keeps replies in request order, drops bodies of HEAD replies and adds the
// Connection header the connection's fate needs. Returns false when the connection does not
// frame replies (client, taken over, WebSocket); the caller queues the bytes itself then.
bool net_http_frame_output(NetConn* c, const void* data, size_t length);
// `length` body bytes were written straight into c->send (after c->send.tail()).
void net_http_body_committed(NetConn* c, size_t length);
// The body of the reply being framed is not written at all (the reply to a HEAD request).
void net_http_body_skipped(NetConn* c);
// Whether the reply being framed drops its body (the reply to a HEAD request).
bool net_http_body_dropped(const NetConn* c);
// The peer sent its FIN. Returns true when the HTTP layer keeps the connection open for a reply
// it still owes (it drains the connection once the reply is queued).
bool net_http_peer_closed(NetConn* c);

// File sender hook (http_files.cpp): refills c->send from an open file while it drains.
void net_file_sender_pump(NetConn* c);

// WebSocket receive processing (ws.cpp), used by the HTTP module right after an upgrade.
void net_ws_process(NetConn* c);
