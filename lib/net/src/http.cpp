#include "net/http.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"
#include "net/text.h"
#include "net/ws.h"

namespace {

// Progress through a chunked body that has arrived in part, so that a body arriving in many small
// reads is not scanned again from its start on each of them.
struct ChunkScan {
    size_t pos = 0;         // the next chunk-size or trailer line, from the start of the message
    size_t decoded = 0;     // payload bytes of the chunks before it
    bool trailers = false;  // the last chunk has been seen
};

// Follows the reply a server handler writes, byte stream in, so that the server knows where it
// ends, whatever way the handler writes it (whole, in pieces, chunked, from a file, later from
// a timer). The head is held back until it is complete, so that a Connection header can be
// added to it.
struct ReplyFramer {
    enum class Phase : uint8_t {
        Head,     // collecting the head of the next reply
        Length,   // a body of `left` more bytes
        Chunked,  // a chunked body, at `chunk`
        Raw,      // no framing (upgraded, or a body that ends with the connection)
    };
    enum class Chunk : uint8_t { Size, Data, DataEnd, Trailer };
    Phase phase = Phase::Head;
    Chunk chunk = Chunk::Size;
    bool drop = false;       // body bytes are dropped (the reply to a HEAD request)
    bool size_done = false;  // Chunk::Size: the digits ended (an extension or blank follows)
    size_t left = 0;         // Length: body bytes to come; Chunk::Data: chunk bytes to come
    size_t line = 0;         // Chunk::Trailer: length of the trailer line so far
    std::string head;        // Head: the bytes so far
};

}  // namespace

struct NetHttpState {
    NetHttpServerOptions options;
    uint32_t requests = 0;
    bool headers_delivered = false;  // for the message at the front of c->recv
    ChunkScan chunk_scan;            // for the message at the front of c->recv
    bool taken_over = false;
    bool stopped = false;           // no further requests are read
    uint64_t last_activity_ms = 0;  // the last byte received or sent
    // Server: the request being served, until its whole reply is queued. The next request is
    // not handed to the handler before, so replies leave in request order.
    bool reply_owed = false;
    bool head_request = false;      // the request is HEAD: its reply carries no body
    bool reply_closes = false;      // the connection closes after this reply
    bool reply_keep_alive = false;  // HTTP/1.0 keep-alive: the reply says so
    bool head_due = false;          // the head of the next request began arriving (or is due)
    uint64_t head_started_ms = 0;   // when it did
    ReplyFramer framer;
};

void NetHttpStateDeleter::operator()(NetHttpState* state) const {
    delete state;
}

namespace {

struct StatusText {
    int code;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {416, "Range Not Satisfiable"},
    {423, "Locked"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

bool is_token_char(char c) {
    return c > 32 && c < 127 && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool parse_size(std::string_view text, long* out) {
    if (text.empty() || text.size() > 18) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Scans a chunked body starting at `offset`, resuming where `scan` stopped before. Returns the
// encoded length (body only), 0 when it is incomplete, -1 when it is malformed; `scan->decoded`
// holds the payload length.
long scan_chunked(std::string_view buf, size_t offset, ChunkScan* scan) {
    scan->pos = std::max(scan->pos, offset);
    while (!scan->trailers) {
        size_t eol = buf.find("\r\n", scan->pos);
        if (eol == std::string_view::npos) return buf.size() - scan->pos > 64 ? -1 : 0;
        std::string_view line = buf.substr(scan->pos, eol - scan->pos);
        line = line.substr(0, line.find(';'));  // chunk extensions are ignored
        line = trim(line);
        if (line.empty() || line.size() > 15) return -1;
        size_t size = 0;
        for (char c : line) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return -1;
            size = size * 16 + size_t(d);
        }
        size_t data = eol + 2;
        if (size == 0) {
            scan->pos = data;
            scan->trailers = true;
            break;
        }
        if (buf.size() < data + size + 2) return 0;
        if (buf.substr(data + size, 2) != "\r\n") return -1;
        scan->decoded += size;
        scan->pos = data + size + 2;
    }
    // Trailer lines up to an empty one.
    while (true) {
        size_t end = buf.find("\r\n", scan->pos);
        if (end == std::string_view::npos) return 0;
        bool empty = end == scan->pos;
        scan->pos = end + 2;
        if (empty) return long(scan->pos - offset);
    }
}

// Moves the payload of a complete chunked body (checked by scan_chunked) to its start.
void dechunk(uint8_t* buf, size_t length, size_t offset) {
    std::string_view view(reinterpret_cast<const char*>(buf), length);
    size_t pos = offset;
    size_t out = offset;
    while (true) {
        size_t eol = view.find("\r\n", pos);
        size_t size = std::strtoul(std::string(view.substr(pos, eol - pos)).c_str(), nullptr, 16);
        pos = eol + 2;
        if (size == 0) return;
        std::memmove(buf + out, buf + pos, size);
        out += size;
        pos += size + 2;
    }
}

// Length of the head at the start of `buf`: up to the first empty line, ended by "\r\n\r\n" or
// (bare line feeds are accepted too) "\n\n"; npos while incomplete. It stops at the first empty
// line, so that a body arriving in pieces behind a complete head is not searched each time.
size_t head_length(std::string_view buf) {
    for (size_t i = buf.find('\n'); i != std::string_view::npos && i + 1 < buf.size();
         i = buf.find('\n', i + 1)) {
        if (buf[i + 1] == '\n') return i + 2;
        if (i > 0 && buf[i - 1] == '\r' && buf[i + 1] == '\r' && i + 2 < buf.size() &&
            buf[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::string_view::npos;
}

bool wants_close(const NetHttpMessage& hm) {
    const std::string_view* conn = net_http_get_header(&hm, "Connection");
    if (hm.proto == "HTTP/1.0") return conn == nullptr || !net_equal_nocase(*conn, "keep-alive");
    return conn != nullptr && net_equal_nocase(*conn, "close");
}

void http_protocol(NetConn* c, int ev, void* ev_data);

// Answers a request that cannot be served and closes the connection afterwards (gracefully:
// what the peer still sends is read and dropped for a while, see mgr.cpp).
void reject(NetConn* c, int status) {
    NetHttpState* st = c->state->http.get();
    st->stopped = true;
    st->reply_owed = true;
    st->reply_closes = true;
    c->recv.clear();
    char body[64];
    std::snprintf(body, sizeof body, "%s\n", net_http_status_text(status));
    net_http_reply_body(c, status, "Connection: close\r\n", body);
    c->is_draining = true;
}

void fail_client(NetConn* c, const char* message) {
    c->state->http->stopped = true;
    net_call(c, NetEventError, const_cast<char*>(message));
    c->is_closing = true;
}

// The request is what it will be: its reply is owed from now on.
void begin_request(NetConn* c, const NetHttpMessage& hm) {
    NetHttpState* st = c->state->http.get();
    bool limit = st->options.max_requests != 0 && st->requests + 1 >= st->options.max_requests;
    st->reply_owed = true;
    st->head_due = false;
    st->head_request = hm.method == "HEAD";
    st->reply_closes = wants_close(hm) || limit;
    st->reply_keep_alive = !st->reply_closes && hm.proto == "HTTP/1.0";
    st->framer = {};
}

// The owed reply is queued whole: close after it if that was its fate.
void reply_done(NetConn* c) {
    NetHttpState* st = c->state->http.get();
    bool owed = st->reply_owed;
    st->reply_owed = false;
    if (owed && st->reply_closes) {
        st->stopped = true;
        c->is_draining = true;
    }
}

// A server connection waits for more of a request: a peer that has sent its FIN sends no more.
void wait_for_request(NetConn* c) {
    if (!c->is_client && c->state->peer_closed) c->is_draining = true;
}

void process(NetConn* c) {
    NetHttpState* st = c->state->http.get();
    bool server = !c->is_client;
    while (c->pfn == http_protocol && !st->taken_over && !c->is_draining && !c->is_closing) {
        if (st->stopped) {
            c->recv.clear();
            return;
        }
        // One request at a time, and none while the peer leaves earlier replies unread (the
        // write event resumes here).
        if (server && st->reply_owed && st->headers_delivered == false) return;
        if (c->state->file || net_output_backlogged(c)) return;
        if (c->recv.empty()) return wait_for_request(c);
        NetHttpMessage hm;
        std::string_view buf = c->recv.view();
        long head = net_http_parse(buf, !server, &hm);
        if (head == NetHttpIncomplete) {
            if (buf.size() > st->options.max_head_size) {
                return server ? reject(c, 431) : fail_client(c, "response head too large");
            }
            if (server && !st->head_due) {
                st->head_due = true;
                st->head_started_ms = net_millis();
            }
            return wait_for_request(c);
        }
        if (head < 0 || size_t(head) > st->options.max_head_size) {
            if (!server) return fail_client(c, "malformed response");
            return reject(c, head == NetHttpMalformed ? 400 : 431);
        }
        size_t h = size_t(head);
        // Body framing.
        long status = server ? 0 : net_http_status(&hm);
        bool no_body = !server && (status < 200 || status == 204 || status == 304);
        bool until_close = false;
        size_t body_length = 0;  // decoded
        size_t encoded_length = 0;
        bool complete = true;
        if (no_body) {
        } else if (hm.chunked) {
            long n = scan_chunked(buf, h, &st->chunk_scan);
            if (n < 0) return server ? reject(c, 400) : fail_client(c, "malformed chunked body");
            complete = n > 0;
            body_length = st->chunk_scan.decoded;
            encoded_length = size_t(n);
        } else if (hm.content_length >= 0) {
            body_length = encoded_length = size_t(hm.content_length);
            complete = buf.size() - h >= body_length;
        } else if (!server) {
            until_close = true;
            complete = false;
            body_length = encoded_length = buf.size() - h;
        }
        if (!st->headers_delivered) {
            st->headers_delivered = true;
            if (server) begin_request(c, hm);
            const std::string_view* expect = net_http_get_header(&hm, "Expect");
            bool wants_continue = server && expect != nullptr && hm.proto == "HTTP/1.1" &&
                                  net_equal_nocase(*expect, "100-continue") && !complete;
            hm.body = buf.substr(h, std::min(buf.size() - h, hm.chunked ? 0 : body_length));
            if (until_close) hm.body = buf.substr(h);
            hm.message = buf.substr(0, h + hm.body.size());
            net_call(c, NetEventHttpHeaders, &hm);
            if (st->stopped) {
                // Refused at its head: the body is dropped, the reply ends the connection.
                c->recv.clear();
                if (!st->reply_owed) c->is_draining = true;
                return;
            }
            bool too_large = !hm.chunked && !until_close && h + body_length > net_max_recv(c);
            bool answered = !st->reply_owed || st->framer.phase != ReplyFramer::Phase::Head ||
                            !st->framer.head.empty();
            if (c->pfn != http_protocol || st->taken_over) {
                // Taken over (a streamed upload) or upgraded: the handler reads the body.
                if (wants_continue && st->taken_over && !c->is_draining && !c->is_closing) {
                    net_send(c, "HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            if (c->is_draining || c->is_closing) return;
            if (too_large) return server ? reject(c, 413) : fail_client(c, "response too large");
            // A client waiting for permission to send the body gets it unless the handler
            // answered already.
            if (wants_continue && !answered) net_send(c, "HTTP/1.1 100 Continue\r\n\r\n");
            if (!complete && !hm.chunked && !until_close) {
                c->recv.reserve(h + body_length + net_read_chunk(c));
            }
        }
        if (!complete) {
            if (buf.size() >= net_max_recv(c)) {
                return server ? reject(c, 413) : fail_client(c, "response too large");
            }
            return wait_for_request(c);
        }
        if (hm.chunked && !no_body) dechunk(c->recv.data(), c->recv.size(), h);
        buf = c->recv.view();
        hm.body = buf.substr(h, body_length);
        hm.message = buf.substr(0, h + body_length);
        st->requests++;
        net_call(c, NetEventHttpMessage, &hm);
        if (st->taken_over) return;
        st->headers_delivered = false;
        st->chunk_scan = {};
        c->recv.consume(h + encoded_length);
        if (c->pfn != http_protocol && c->pfn != nullptr && c->is_websocket) {
            // Upgraded: frames that came with the request are the WebSocket's now.
            if (!c->recv.empty()) net_ws_process(c);
            return;
        }
    }
}

// Refuses a connection beyond the listener's limit at once: a short 503 and a close without
// lingering, so that a flood costs established connections nothing.
void refuse(NetConn* c) {
    NetHttpState* st = c->state->http.get();
    st->stopped = true;
    st->taken_over = true;  // no framing: nothing is owed
    c->state->lingers = false;
    net_send(c,
             "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    c->is_draining = true;
}

void http_protocol(NetConn* c, int ev, void* ev_data) {
    if (ev == NetEventOpen && !c->is_listening) {
        c->state->http.reset(new NetHttpState);
        c->state->http->last_activity_ms = net_millis();
        if (c->pfn_data != nullptr) {
            c->state->http->options = *static_cast<const NetHttpServerOptions*>(c->pfn_data);
        }
        return;
    }
    NetHttpState* st = c->state->http.get();
    if (st == nullptr || c->is_listening) return;
    switch (ev) {
        case NetEventAccept: {
            // The head of the first request is due from the connection's start.
            st->head_due = true;
            st->head_started_ms = net_millis();
            size_t limit = st->options.max_connections;
            if (limit != 0 && net_listener_children(c->mgr, c->state->listener_id) > limit) {
                refuse(c);
            }
            break;
        }
        case NetEventRead:
            st->last_activity_ms = net_millis();
            process(c);
            break;
        case NetEventPoll: {
            uint64_t now = *static_cast<const uint64_t*>(ev_data);
            uint32_t limit = st->options.idle_timeout_ms;
            // Pending replies do not keep a connection whose peer takes none of them.
            if (!c->is_client && limit != 0 && now - st->last_activity_ms >= limit) {
                c->is_closing = true;
            }
            // A head that trickles in is not let hold the connection: it has a deadline of its
            // own, however often bytes arrive.
            uint32_t head_limit = st->options.head_timeout_ms;
            if (!c->is_client && head_limit != 0 && st->head_due && !st->reply_owed &&
                !st->stopped && !st->taken_over && c->pfn == http_protocol && !c->is_closing &&
                !c->is_draining && now - st->head_started_ms >= head_limit) {
                reject(c, 408);
            }
            break;
        }
        case NetEventWrite:
            st->last_activity_ms = net_millis();
            net_file_sender_pump(c);
            if (!c->state->file) process(c);  // a request that waited for its predecessor
            break;
        case NetEventClose:
            if (c->is_client && !st->stopped && !st->taken_over && !c->recv.empty()) {
                // A response without a length ends with the connection.
                NetHttpMessage hm;
                std::string_view buf = c->recv.view();
                long head = net_http_parse(buf, true, &hm);
                if (head > 0 && hm.content_length < 0 && !hm.chunked && net_tls_closed_cleanly(c)) {
                    hm.body = buf.substr(size_t(head));
                    hm.message = buf;
                    if (c->fn != nullptr) c->fn(c, NetEventHttpMessage, &hm);
                } else if (head > 0 && c->fn != nullptr) {
                    // Over TLS a close without close_notify may be an attacker's cut.
                    c->fn(c, NetEventError, const_cast<char*>("response cut short"));
                }
            }
            break;
        default:
            break;
    }
}

size_t vformat_body(std::vector<char>* out, const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) n = 0;
    out->resize(size_t(n) + 1);
    std::vsnprintf(out->data(), out->size(), format, ap);
    return size_t(n);
}

// Moves `length` bytes of the reply into the send queue unless the body is dropped.
void framer_emit(NetConn* c, const uint8_t* data, size_t length, bool body) {
    if (body && c->state->http->framer.drop) return;
    c->send.append(data, length);
}

// The head of a reply is complete in `f.head`: learn its framing, add the Connection header the
// connection's fate needs, and queue it.
void framer_head_done(NetConn* c) {
    NetHttpState* st = c->state->http.get();
    ReplyFramer& f = st->framer;
    NetHttpMessage hm;
    long n = net_http_parse(f.head, true, &hm);
    int status = n > 0 ? net_http_status(&hm) : 0;
    if (n <= 0) {
        // Not a reply this server can follow: pass it on and end the connection after it.
        c->send.append(f.head);
        f.head.clear();
        f.phase = ReplyFramer::Phase::Raw;
        st->reply_closes = true;
        reply_done(c);
        return;
    }
    if (status >= 100 && status < 200 && status != 101) {
        c->send.append(f.head);  // interim: the final reply follows
        f.head.clear();
        return;
    }
    const std::string_view* conn = net_http_get_header(&hm, "Connection");
    if (conn != nullptr && net_equal_nocase(*conn, "close")) st->reply_closes = true;
    std::string_view extra;
    if (conn == nullptr && status != 101) {
        if (st->reply_closes) {
            extra = "Connection: close\r\n";
        } else if (st->reply_keep_alive) {
            extra = "Connection: keep-alive\r\n";
        }
    }
    // The blank line ends the head: the header goes in front of it.
    size_t blank = f.head.ends_with("\r\n\r\n") ? f.head.size() - 2 : f.head.size() - 1;
    c->send.append(f.head.data(), blank);
    c->send.append(extra);
    c->send.append(f.head.data() + blank, f.head.size() - blank);
    f.head.clear();
    // A HEAD reply announces the framing a GET would get; the body, if written, is dropped.
    f.drop = st->head_request;
    if (status == 101) {
        f.phase = ReplyFramer::Phase::Raw;
        reply_done(c);
    } else if (status == 204 || status == 304 || hm.content_length == 0) {
        reply_done(c);
    } else if (hm.chunked) {
        f.phase = ReplyFramer::Phase::Chunked;
        f.chunk = ReplyFramer::Chunk::Size;
        f.left = 0;
        f.size_done = false;
    } else if (hm.content_length > 0) {
        f.phase = ReplyFramer::Phase::Length;
        f.left = size_t(hm.content_length);
    } else if (st->head_request) {
        reply_done(c);
    } else {
        // A body that ends with the connection.
        f.phase = ReplyFramer::Phase::Raw;
        st->reply_closes = true;
        reply_done(c);
    }
}

// Follows a chunked body through `data`; returns the bytes it takes (up to the end of the body).
size_t framer_chunked(NetConn* c, const uint8_t* data, size_t length) {
    ReplyFramer& f = c->state->http->framer;
    size_t i = 0;
    while (i < length && f.phase == ReplyFramer::Phase::Chunked) {
        uint8_t b = data[i];
        switch (f.chunk) {
            case ReplyFramer::Chunk::Size: {
                i++;
                int d = (b >= '0' && b <= '9')   ? b - '0'
                        : (b >= 'a' && b <= 'f') ? b - 'a' + 10
                        : (b >= 'A' && b <= 'F') ? b - 'A' + 10
                                                 : -1;
                if (b == '\n') {
                    f.size_done = false;
                    if (f.left == 0) {
                        f.chunk = ReplyFramer::Chunk::Trailer;
                        f.line = 0;
                    } else {
                        f.chunk = ReplyFramer::Chunk::Data;
                    }
                } else if (d < 0) {
                    f.size_done = true;
                } else if (!f.size_done && f.left < (SIZE_MAX >> 4)) {
                    f.left = f.left * 16 + size_t(d);
                }
                break;
            }
            case ReplyFramer::Chunk::Data: {
                size_t n = std::min(f.left, length - i);
                i += n;
                f.left -= n;
                if (f.left == 0) f.chunk = ReplyFramer::Chunk::DataEnd;
                break;
            }
            case ReplyFramer::Chunk::DataEnd:
                i++;
                if (b == '\n') f.chunk = ReplyFramer::Chunk::Size;
                break;
            case ReplyFramer::Chunk::Trailer:
                i++;
                if (b == '\n') {
                    if (f.line == 0) {
                        f.phase = ReplyFramer::Phase::Head;
                        framer_emit(c, data, i, true);
                        reply_done(c);
                        return i;
                    }
                    f.line = 0;
                } else if (b != '\r') {
                    f.line++;
                }
                break;
        }
    }
    framer_emit(c, data, i, true);
    return i;
}

bool frames_output(const NetConn* c) {
    const NetHttpState* st = c->state->http.get();
    return st != nullptr && !c->is_client && !c->is_listening && !st->taken_over &&
           c->pfn == http_protocol;
}

}  // namespace

bool net_http_frame_output(NetConn* c, const void* data, size_t length) {
    if (!frames_output(c)) return false;
    ReplyFramer& f = c->state->http->framer;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        size_t used = length;
        switch (f.phase) {
            case ReplyFramer::Phase::Head: {
                f.head.append(reinterpret_cast<const char*>(p), length);
                size_t end = head_length(f.head);
                if (end == std::string_view::npos) break;
                used = length - (f.head.size() - end);
                f.head.resize(end);
                framer_head_done(c);
                break;
            }
            case ReplyFramer::Phase::Length:
                used = std::min(length, f.left);
                framer_emit(c, p, used, true);
                f.left -= used;
                if (f.left == 0) {
                    f.phase = ReplyFramer::Phase::Head;
                    reply_done(c);
                }
                break;
            case ReplyFramer::Phase::Chunked:
                used = framer_chunked(c, p, length);
                break;
            case ReplyFramer::Phase::Raw:
                c->send.append(p, length);
                break;
        }
        p += used;
        length -= used;
    }
    return true;
}

void net_http_body_committed(NetConn* c, size_t length) {
    if (!frames_output(c)) return;
    ReplyFramer& f = c->state->http->framer;
    if (f.phase != ReplyFramer::Phase::Length) return;
    f.left -= std::min(f.left, length);
    if (f.left == 0) {
        f.phase = ReplyFramer::Phase::Head;
        reply_done(c);
    }
}

void net_http_body_skipped(NetConn* c) {
    if (!frames_output(c)) return;
    ReplyFramer& f = c->state->http->framer;
    if (f.phase != ReplyFramer::Phase::Length || !f.drop) return;
    f.phase = ReplyFramer::Phase::Head;
    reply_done(c);
}

bool net_http_body_dropped(const NetConn* c) {
    return frames_output(c) && c->state->http->framer.drop &&
           c->state->http->framer.phase != ReplyFramer::Phase::Head;
}

bool net_http_peer_closed(NetConn* c) {
    if (!frames_output(c)) return false;
    // A FIN means no more requests, not the end of the one being answered; a request whose
    // body is still missing will not be completed, though.
    const NetHttpState* st = c->state->http.get();
    return (st->reply_owed && !st->headers_delivered) || c->state->file;
}

long net_http_parse(std::string_view buf, bool is_response, NetHttpMessage* hm) {
    *hm = NetHttpMessage{};
    size_t head_len = head_length(buf);
    if (head_len == std::string_view::npos) {
        // Garbage is recognised before the head is complete: the start line must look right.
        for (char c : buf.substr(0, buf.find('\n'))) {
            if (c != '\r' && (static_cast<unsigned char>(c) < 32 || c == 127)) {
                return NetHttpMalformed;
            }
        }
        return NetHttpIncomplete;
    }
    std::string_view head = buf.substr(0, head_len);
    hm->head = head;
    size_t line_end = head.find('\n');
    std::string_view line = head.substr(0, line_end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Start line: three parts separated by single blanks (the reason phrase may hold blanks).
    size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0) return NetHttpMalformed;
    size_t sp2 = line.find(' ', sp1 + 1);
    std::string_view a = line.substr(0, sp1);
    std::string_view b = line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1);
    std::string_view rest =
        sp2 == std::string_view::npos ? std::string_view{} : line.substr(sp2 + 1);
    if (is_response) {
        if (!a.starts_with("HTTP/") || b.size() != 3) return NetHttpMalformed;
        for (char c : b) {
            if (c < '0' || c > '9') return NetHttpMalformed;
        }
        hm->method = a;
        hm->uri = b;
        hm->proto = rest;
    } else {
        if (sp2 == std::string_view::npos || b.empty() ||
            rest.find(' ') != std::string_view::npos) {
            return NetHttpMalformed;
        }
        for (char c : a) {
            if (!is_token_char(c)) return NetHttpMalformed;
        }
        for (char c : b) {
            if (static_cast<unsigned char>(c) <= 32 || c == 127) return NetHttpMalformed;
        }
        if (rest != "HTTP/1.1" && rest != "HTTP/1.0") return NetHttpMalformed;
        hm->method = a;
        size_t q = b.find('?');
        hm->uri = b.substr(0, q);
        if (q != std::string_view::npos) hm->query = b.substr(q + 1);
        hm->proto = rest;
    }
    // Headers.
    size_t pos = line_end + 1;
    while (pos < head.size()) {
        size_t eol = head.find('\n', pos);
        std::string_view hl = head.substr(pos, eol - pos);
        pos = eol + 1;
        if (hl.ends_with('\r')) hl.remove_suffix(1);
        if (hl.empty()) break;
        size_t colon = hl.find(':');
        if (colon == std::string_view::npos || colon == 0) return NetHttpMalformed;
        std::string_view name = hl.substr(0, colon);
        for (char c : name) {
            if (!is_token_char(c)) return NetHttpMalformed;
        }
        std::string_view value = trim(hl.substr(colon + 1));
        for (char c : value) {
            if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) {
                return NetHttpMalformed;
            }
        }
        if (hm->header_count == kNetHttpMaxHeaders) return NetHttpTooManyHeaders;
        hm->headers[hm->header_count++] = {name, value};
        if (net_equal_nocase(name, "Content-Length")) {
            long length;
            if (!parse_size(value, &length)) return NetHttpMalformed;
            if (hm->content_length >= 0 && hm->content_length != length) return NetHttpMalformed;
            hm->content_length = length;
        } else if (net_equal_nocase(name, "Transfer-Encoding")) {
            if (!net_equal_nocase(value, "chunked")) return NetHttpMalformed;
            hm->chunked = true;
        }
    }
    // Both framings at once is a smuggling attempt.
    if (hm->chunked && hm->content_length >= 0) return NetHttpMalformed;
    return long(head_len);
}

const std::string_view* net_http_get_header(const NetHttpMessage* hm, std::string_view name) {
    for (size_t i = 0; i < hm->header_count; i++) {
        if (net_equal_nocase(hm->headers[i].name, name)) return &hm->headers[i].value;
    }
    return nullptr;
}

int net_http_status(const NetHttpMessage* hm) {
    int code = 0;
    for (char c : hm->uri) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

long net_http_get_var(const NetHttpMessage* hm, std::string_view name, char* buf, size_t size) {
    return net_query_var(hm->query, name, buf, size);
}

const char* net_http_status_text(int status) {
    for (const auto& s : kStatusTexts) {
        if (s.code == status) return s.text;
    }
    return "";
}

NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data,
                         const NetHttpServerOptions& options) {
    // The listener keeps the options; accepted connections copy them when they open.
    auto* copy = new NetHttpServerOptions(options);
    NetConn* c = net_open(mgr, url, fn, fn_data, true, http_protocol, copy);
    if (c == nullptr) {
        delete copy;
        return nullptr;
    }
    c->state->http.reset(new NetHttpState);
    c->state->http->options = *copy;
    delete copy;
    c->pfn_data = &c->state->http->options;
    return c;
}

NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    return net_open(mgr, url, fn, fn_data, false, http_protocol, nullptr);
}

void net_http_reply_body(NetConn* c, int status, const char* headers, std::string_view body) {
    c->send.reserve(c->send.size() + body.size() + 128 + (headers ? std::strlen(headers) : 0));
    net_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\n\r\n", status,
               net_http_status_text(status), headers == nullptr ? "" : headers, body.size());
    net_send(c, body.data(), body.size());
}

void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...) {
    std::vector<char> body;
    va_list ap;
    va_start(ap, format);
    size_t n = vformat_body(&body, format, ap);
    va_end(ap);
    net_http_reply_body(c, status, headers, {body.data(), n});
}

void net_http_reply_base64(NetConn* c, int status, const char* headers,
                           std::span<const uint8_t> data, std::string_view suffix) {
    size_t encoded = net_base64_encoded_length(data.size());
    net_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\n\r\n", status,
               net_http_status_text(status), headers == nullptr ? "" : headers,
               encoded + suffix.size());
    if (c->is_closing) return;
    if (net_http_body_dropped(c)) return net_http_body_skipped(c);
    std::span<char> tail{reinterpret_cast<char*>(c->send.tail(encoded).data()), encoded};
    size_t written = net_base64_encode(data, tail.data());
    c->send.commit(written);
    net_http_body_committed(c, written);
    net_send(c, suffix);
}

void net_http_write_chunk(NetConn* c, const void* data, size_t length) {
    net_printf(c, "%zx\r\n", length);
    net_send(c, data, length);
    net_send(c, "\r\n", 2);
}

size_t net_http_printf_chunk(NetConn* c, const char* format, ...) {
    std::vector<char> body;
    va_list ap;
    va_start(ap, format);
    size_t n = vformat_body(&body, format, ap);
    va_end(ap);
    net_http_write_chunk(c, body.data(), n);
    return n;
}

void net_http_end_after_reply(NetConn* c) {
    NetHttpState* st = c->state->http.get();
    if (st == nullptr || c->is_client) return;
    st->stopped = true;
    st->reply_closes = true;
}

void net_http_take_over(NetConn* c, const NetHttpMessage* hm) {
    if (c->state->http) c->state->http->taken_over = true;
    c->recv.consume(hm->head.size());
    c->pfn = nullptr;
    c->pfn_data = nullptr;
}
