// WebSocket (RFC 6455) on top of the HTTP layer: server upgrade, client connect, text and binary
// messages, fragments, ping/pong and close.
//
// Thread context: owner thread of the manager (see net.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/http.h"

enum NetWsOpcode : uint8_t {
    NetWsOpContinue = 0,
    NetWsOpText = 1,
    NetWsOpBinary = 2,
    NetWsOpClose = 8,
    NetWsOpPing = 9,
    NetWsOpPong = 10,
};

// A received message (NetEventWsMessage) or control frame (NetEventWsControl). `flags` is the
// first header byte of the message's first frame with the FIN bit set (0x80 | opcode), so a
// text message has flags 0x81 whether or not it came in fragments. `data` lives in c->recv during
// the event only.
struct NetWsMessage {
    std::span<const uint8_t> data;
    uint8_t flags;
    uint8_t opcode() const { return flags & 0x0F; }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(data.data()), data.size()};
    }
};

// Server side, from a NetEventHttpMessage handler of a GET request with "Sec-WebSocket-Key":
// answers 101 (with `extra_headers`, complete lines or nullptr) and switches the connection to
// WebSocket. NetEventWsOpen is delivered at once with the upgrade request, so the handler can read
// its query. Returns false (and sends nothing) when the request is not a valid upgrade.
bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers);

// Client side: connects to ws:// or wss:// (for wss call net_tls_init() on NetEventConnect) and
// sends the upgrade request with `extra_headers`. NetEventWsOpen carries the server's 101 reply;
// a refused or invalid upgrade ends in NetEventError and closing.
NetConn* net_ws_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data,
                        const char* extra_headers);

// Sends one message (or a control frame) in a single frame; client frames are masked. Returns the
// bytes queued, 0 on a connection that is not a WebSocket or is closing, and 0 for a data message
// that would make the output waiting for a slow peer exceed the manager's receive limit (the
// message is dropped; control frames are always queued). Received text messages and close
// reasons must be valid UTF-8 (else close 1007); close codes a peer may not send get 1002.
size_t net_ws_send(NetConn* c, const void* data, size_t length, uint8_t opcode);
size_t net_ws_printf(NetConn* c, uint8_t opcode, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Sends a close frame with `code` and closes once it is out.
void net_ws_close(NetConn* c, uint16_t code);
