/*
 * Implements WebSocket for both sides of a connection: the client handshake and the server
 * upgrade, the frame header codec and the processing of received frames. A client opens with
 * net_ws_connect, which sends the upgrade request with a random key and keeps the expected accept
 * value; ws_client_protocol checks the 101 answer and switches the protocol handler to
 * ws_protocol, which net_ws_upgrade also installs on the server side. net_ws_process then decodes
 * frames in place in `recv`, answers pings and closes, and joins fragments at the front of the
 * buffer using ws_fragment_length and ws_fragment_flags in the connection state. net_ws_send
 * frames output, masking it when the connection is a client.
 */
#include "net/ws.h"

#include <mbedtls/sha1.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"
#include "net/text.h"
#include "ws_frame.h"

namespace {

// Appended to the client's key before hashing; both sides must use the same value for the accept
// check to match.
constexpr char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Close codes.
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseInvalidData = 1007;
constexpr uint16_t kCloseTooBig = 1009;

// Whether a peer may send `code` in a close frame: the codes the protocol defines for use on the
// wire, and those left to applications (3000-4999). 1005, 1006 and 1015 only ever stand for a
// missing code or a broken connection.
bool close_code_valid(uint16_t code) {
    // Example: 1000 and 4000 are accepted, 1004, 1005 and 2000 are not.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// The code to answer a close frame's payload with.
uint16_t close_reply_code(std::span<const uint8_t> payload) {
    // Empty payload gives 1000 and a lone byte 1002; otherwise the peer's code is echoed when
    // valid with a UTF-8 reason, so payload 03 E8 answers 1000, and an invalid reason gives 1007.
    if (payload.empty()) return kCloseNormal;
    if (payload.size() == 1) return kCloseProtocolError;
    uint16_t code = uint16_t(payload[0] << 8 | payload[1]);
    if (!close_code_valid(code)) return kCloseProtocolError;
    std::string_view reason(reinterpret_cast<const char*>(payload.data() + 2), payload.size() - 2);
    return net_utf8_valid(reason) ? code : kCloseInvalidData;
}

// SHA-1 gives 20 bytes, whose Base64 form is 28 characters; with the terminating zero that fits in
// 32.
void accept_key(std::string_view key, char out[32]) {
    std::string input(key);
    input += kWsGuid;
    uint8_t digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    size_t n = net_base64_encode(digest, out);
    out[n] = '\0';
}

void ws_protocol(NetConn* c, int ev, void* ev_data);

// Sends the close frame, then drops buffered input and any partial message so nothing more is
// delivered to the handler.
void fail(NetConn* c, uint16_t code) {
    net_ws_close(c, code);
    c->recv.clear();
    c->state->ws_fragment_length = 0;
}

void ws_protocol(NetConn* c, int ev, void* ev_data) {
    (void)ev_data;
    if (ev == NetEventRead) net_ws_process(c);
}

// Waits for the complete response head, giving up once more than 8192 bytes arrive without one.
// The upgrade succeeds only with status 101 and an accept header equal to the value computed from
// the key that was sent.
void ws_client_protocol(NetConn* c, int ev, void* ev_data) {
    (void)ev_data;
    if (ev != NetEventRead) return;
    NetHttpMessage hm;
    long head = net_http_parse(c->recv.view(), true, &hm);
    if (head == NetHttpIncomplete) {
        if (c->recv.size() <= 8192) return;
        head = NetHttpMalformed;
    }
    const std::string_view* accept =
        head > 0 ? net_http_get_header(&hm, "Sec-WebSocket-Accept") : nullptr;
    if (head < 0 || net_http_status(&hm) != 101 || accept == nullptr ||
        *accept != c->state->ws_accept) {
        net_call(c, NetEventError, const_cast<char*>("WebSocket upgrade refused"));
        c->is_closing = true;
        return;
    }
    c->is_websocket = true;
    c->pfn = ws_protocol;
    net_call(c, NetEventWsOpen, &hm);
    // The head is consumed only after NetEventWsOpen, because `hm` views into `recv`; frames that
    // arrived with the head are processed at once.
    c->recv.consume(size_t(head));
    if (!c->recv.empty()) net_ws_process(c);
}

}  // namespace

// Returns the header length, or WsDecodeIncomplete when more bytes are needed, or WsDecodeInvalid;
// `out` is reset first.
long ws_decode_header(std::span<const uint8_t> buf, WsFrameHeader* out) {
    *out = WsFrameHeader{};
    if (buf.size() < 2) return WsDecodeIncomplete;
    out->fin = (buf[0] & 0x80) != 0;
    out->rsv = (buf[0] >> 4) & 0x07;
    out->opcode = buf[0] & 0x0F;
    out->masked = (buf[1] & 0x80) != 0;
    uint64_t length = buf[1] & 0x7F;
    size_t pos = 2;
    if (out->rsv != 0) return WsDecodeInvalid;  // no extension was negotiated
    bool control = out->opcode >= 8;
    // Only opcodes 0, 1, 2, 8, 9 and 10 are accepted; control frames must be final and carry at
    // most 125 bytes.
    if ((out->opcode > 2 && out->opcode < 8) || out->opcode > 10) return WsDecodeInvalid;
    if (control && (!out->fin || length > 125)) return WsDecodeInvalid;
    if (length == 126) {
        if (buf.size() < 4) return WsDecodeIncomplete;
        length = uint64_t(buf[2]) << 8 | buf[3];
        // Lengths must use the shortest form: 126 followed by 00 7D (125) is refused, since 125
        // fits in the first byte.
        if (length < 126) return WsDecodeInvalid;  // not the shortest form
        pos = 4;
    } else if (length == 127) {
        if (buf.size() < 10) return WsDecodeIncomplete;
        length = 0;
        for (int i = 0; i < 8; i++)
            length = length << 8 | buf[2 + i];
        // The 64-bit length must have its top bit clear and be at least 65536.
        if (length >> 63 || length < 65536) return WsDecodeInvalid;
        pos = 10;
    }
    if (out->masked) {
        if (buf.size() < pos + 4) return WsDecodeIncomplete;
        std::memcpy(out->mask, buf.data() + pos, 4);
        pos += 4;
    }
    out->payload_length = length;
    out->header_length = pos;
    return long(pos);
}

// Writes 2 to 14 bytes: up to 8 length bytes after the first two, plus 4 mask bytes when `mask` is
// given.
size_t ws_encode_header(uint8_t* out, bool fin, uint8_t opcode, uint64_t length,
                        const uint8_t* mask) {
    size_t pos = 0;
    out[pos++] = uint8_t((fin ? 0x80 : 0) | (opcode & 0x0F));
    uint8_t mask_bit = mask != nullptr ? 0x80 : 0;
    if (length < 126) {
        out[pos++] = uint8_t(mask_bit | length);
    } else if (length < 65536) {
        out[pos++] = mask_bit | 126;
        out[pos++] = uint8_t(length >> 8);
        out[pos++] = uint8_t(length);
    } else {
        out[pos++] = mask_bit | 127;
        for (int i = 7; i >= 0; i--)
            out[pos++] = uint8_t(length >> (8 * i));
    }
    if (mask != nullptr) {
        std::memcpy(out + pos, mask, 4);
        pos += 4;
    }
    return pos;
}

// `offset` continues the mask rotation for data that does not start at a frame boundary.
void ws_apply_mask(uint8_t* data, size_t length, const uint8_t mask[4], size_t offset) {
    for (size_t i = 0; i < length; i++)
        data[i] ^= mask[(i + offset) & 3];
}

// Stops when the handler closes or drains the connection or installs another protocol handler.
// Parts of a fragmented message gather at the front of `recv`, with their headers removed, and the
// next frame header starts at ws_fragment_length.
void net_ws_process(NetConn* c) {
    NetConnState* st = c->state;
    while (!c->is_closing && !c->is_draining && c->pfn == ws_protocol) {
        size_t off = st->ws_fragment_length;
        if (c->recv.size() <= off) return;
        std::span<const uint8_t> buf(c->recv.data() + off, c->recv.size() - off);
        WsFrameHeader fh;
        long r = ws_decode_header(buf, &fh);
        if (r == WsDecodeIncomplete) {
            // A header that is still incomplete in a full receive buffer can never finish, so the
            // connection closes with 1009.
            if (c->recv.size() >= net_max_recv(c)) fail(c, kCloseTooBig);
            return;
        }
        // Clients must mask their frames and servers must not.
        if (r < 0 || fh.masked == c->is_client) return fail(c, kCloseProtocolError);
        // The limit counts the fragments already gathered, so a message split into many frames is
        // bounded as one.
        if (fh.payload_length + off + fh.header_length > net_max_recv(c)) {
            return fail(c, kCloseTooBig);
        }
        size_t payload = size_t(fh.payload_length);
        if (buf.size() < fh.header_length + payload) {
            // Room for the whole frame (and one more read) in one step.
            c->recv.reserve(off + fh.header_length + payload + net_read_chunk(c));
            return;
        }
        uint8_t* data = c->recv.data() + off + fh.header_length;
        if (fh.masked) ws_apply_mask(data, payload, fh.mask);

        // Control frames may come between fragments; they are handled and erased in place, so the
        // gathered payload stays contiguous. A ping is answered with a pong before the handler
        // sees it.
        if (fh.opcode >= NetWsOpClose) {
            NetWsMessage m{{data, payload}, uint8_t(0x80 | fh.opcode)};
            if (fh.opcode == NetWsOpPing) net_ws_send(c, data, payload, NetWsOpPong);
            net_call(c, NetEventWsControl, &m);
            if (fh.opcode == NetWsOpClose) {
                net_ws_close(c, close_reply_code({data, payload}));
                return;
            }
            c->recv.erase(off, fh.header_length + payload);
            continue;
        }
        bool continuation = fh.opcode == NetWsOpContinue;
        // A continuation must follow an unfinished message, and a new data frame must not start
        // while one is open.
        if (continuation != (st->ws_fragment_flags != 0)) return fail(c, kCloseProtocolError);
        if (!continuation) st->ws_fragment_flags = uint8_t(0x80 | fh.opcode);
        c->recv.erase(off, fh.header_length);
        st->ws_fragment_length += payload;
        // A non-final fragment stays in the buffer; the loop goes on to the next frame.
        if (!fh.fin) continue;
        NetWsMessage m{{c->recv.data(), st->ws_fragment_length}, st->ws_fragment_flags};
        // Text is checked for UTF-8 only as a whole message, since a character may be split across
        // fragments.
        if (m.opcode() == NetWsOpText && !net_utf8_valid(m.text())) {
            return fail(c, kCloseInvalidData);
        }
        // The state is reset before the handler runs, but the bytes are consumed only after it
        // returns, because `m` views into `recv`.
        size_t consumed = st->ws_fragment_length;
        st->ws_fragment_length = 0;
        st->ws_fragment_flags = 0;
        net_call(c, NetEventWsMessage, &m);
        c->recv.consume(consumed);
    }
}

// Answers a client's upgrade request and switches this connection to frame processing. Refuses
// anything but GET, and a key that is missing, empty or longer than 64 bytes. `extra_headers` must
// end each header with CRLF, as it is placed before the final blank line.
bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers) {
    const std::string_view* key = net_http_get_header(hm, "Sec-WebSocket-Key");
    if (key == nullptr || key->empty() || key->size() > 64 || hm->method != "GET") return false;
    char accept[32];
    accept_key(*key, accept);
    net_printf(c,
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n%s\r\n",
               accept, extra_headers == nullptr ? "" : extra_headers);
    c->is_websocket = true;
    c->pfn = ws_protocol;
    c->pfn_data = nullptr;
    net_call(c, NetEventWsOpen, const_cast<NetHttpMessage*>(hm));
    return true;
}

// The request is queued before the connection completes. Sixteen random bytes give a 24-character
// key, and the accept value expected in the answer is stored in the connection state for
// ws_client_protocol.
NetConn* net_ws_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data,
                        const char* extra_headers) {
    NetUrl parsed;
    if (!net_url_parse(url, &parsed)) return nullptr;
    NetConn* c = net_open(mgr, url, fn, fn_data, false, ws_client_protocol, nullptr);
    if (c == nullptr) return nullptr;
    uint8_t nonce[16];
    netport::random_fill(nonce, sizeof nonce);
    char key[32];
    key[net_base64_encode(nonce, key)] = '\0';
    accept_key(key, c->state->ws_accept);
    net_printf(c,
               "GET %.*s HTTP/1.1\r\nHost: %.*s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n",
               int(parsed.uri.size()), parsed.uri.data(), int(parsed.host.size()),
               parsed.host.data(), key, extra_headers == nullptr ? "" : extra_headers);
    return c;
}

// Returns the number of bytes queued, or 0 when the message is refused; after a close frame has
// been sent nothing more goes out.
size_t net_ws_send(NetConn* c, const void* data, size_t length, uint8_t opcode) {
    if (!c->is_websocket || c->is_closing || c->state->ws_close_sent) return 0;
    // A peer that reads slowly gets no more than it may send: data messages beyond the receive
    // limit of queued output are refused (control frames are small and always go).
    bool control = (opcode & 0x08) != 0;
    // Example: with a receive limit of 16384 and 16000 bytes already queued, a 500-byte data
    // message is refused while a ping still goes.
    if (!control && net_output_queued(c) + length > net_max_recv(c)) return 0;
    uint8_t header[14];
    uint8_t mask[4];
    if (c->is_client) netport::random_fill(mask, sizeof mask);
    size_t h = ws_encode_header(header, true, opcode, length, c->is_client ? mask : nullptr);
    // Reserving first keeps the header and the payload in one buffer, so tail(length) below has
    // room right after the header.
    c->send.reserve(c->send.size() + h + length);
    net_send(c, header, h);
    // A client masks a copy inside the send buffer, leaving the caller's data unchanged.
    if (c->is_client) {
        std::span<uint8_t> tail = c->send.tail(length);
        if (length > 0) std::memcpy(tail.data(), data, length);
        ws_apply_mask(tail.data(), length, mask);
        c->send.commit(length);
    } else {
        net_send(c, data, length);
    }
    if (opcode == NetWsOpClose) c->state->ws_close_sent = true;
    return h + length;
}

// Measures the formatted length with a copy of the argument list, then formats into a buffer of
// exactly that size plus the terminating zero, which is not sent.
size_t net_ws_printf(NetConn* c, uint8_t opcode, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(size_t(n < 0 ? 0 : n) + 1);
    std::vsnprintf(text.data(), text.size(), format, ap);
    va_end(ap);
    return net_ws_send(c, text.data(), text.size() - 1, opcode);
}

// The code goes big-endian in a two-byte payload. The connection drains even when the frame was
// refused, for example because a close was already sent.
void net_ws_close(NetConn* c, uint16_t code) {
    uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
    net_ws_send(c, payload, sizeof payload, NetWsOpClose);
    c->is_draining = true;
}
