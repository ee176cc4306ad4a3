// HTTP/1.1 server and client on the event manager, request/response parsing, replies, and file
// serving through a file-system interface.
//
// Thread context: owner thread of the manager (see net.h). Views in NetHttpMessage point into
// the connection's receive buffer and are valid only during the event that carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

#include "net/net.h"

inline constexpr size_t kNetHttpMaxHeaders = 40;

struct NetHttpHeader {
    std::string_view name;
    std::string_view value;
};

// A parsed request or response. For a response, `method` holds the protocol ("HTTP/1.1"), `uri`
// the status code and `proto` the reason phrase.
struct NetHttpMessage {
    std::string_view method;
    std::string_view uri;    // path, without the query
    std::string_view query;  // after "?", without it
    std::string_view proto;
    NetHttpHeader headers[kNetHttpMaxHeaders];
    size_t header_count = 0;
    std::string_view head;     // start line and headers, up to and including the blank line
    std::string_view body;     // the body (de-chunked); in NetEventHttpHeaders: what has arrived
    std::string_view message;  // head and body as received
    long content_length = -1;  // -1: none announced
    bool chunked = false;
};

enum NetHttpParseResult : long {
    NetHttpIncomplete = 0,
    NetHttpMalformed = -1,
    NetHttpTooManyHeaders = -2,
};
// Parses the head of a request (or of a response with `is_response`) at the start of `buf`.
// Returns the head's length (> 0), or a NetHttpParseResult. Fills everything but body/message.
long net_http_parse(std::string_view buf, bool is_response, NetHttpMessage* hm);
// The value of header `name` (case-insensitive), or nullptr.
const std::string_view* net_http_get_header(const NetHttpMessage* hm, std::string_view name);
// The status code of a parsed response (0 when not a number).
int net_http_status(const NetHttpMessage* hm);
// Query variable of the request; see net_query_var() in net/text.h for the results.
long net_http_get_var(const NetHttpMessage* hm, std::string_view name, char* buf, size_t size);
// Reason phrase for a status code ("OK", "Not Found", ...; "" when unknown).
const char* net_http_status_text(int status);

// ---------------------------------------------------------------------------------------------
// Server.

struct NetHttpServerOptions {
    // Largest request head; a longer one is answered 431 and the connection closed.
    size_t max_head_size = 8192;
    // Requests served per connection; the last one's reply says "Connection: close" and the
    // connection closes once it is out. 0: no limit.
    uint32_t max_requests = 1000;
    // A request head must be complete this long after its first byte arrived (after the
    // connection opened, for the first one), however slowly bytes keep coming; then 408 and the
    // connection is closed. 0: no deadline.
    uint32_t head_timeout_ms = 10000;
    // Connections of this listener at once. One more is answered 503 and closed at once. Each
    // holds its buffers (a few KB when idle, up to the manager's receive limit while a large
    // message passes), so the default suits the device's heap. 0: no limit.
    uint32_t max_connections = 24;
    // A connection that neither received nor sent anything for this long is closed (a half-sent
    // request, or a peer that reads none of its replies, must not hold a socket for ever).
    // Connections taken over or upgraded to WebSocket are their handlers' business. 0: never.
    uint32_t idle_timeout_ms = 60000;
};

// Listens for HTTP. The handler receives NetEventHttpHeaders when a request head has arrived and
// NetEventHttpMessage when the whole request has; malformed requests are answered 400 (431 for
// oversized heads, 413 for bodies beyond the manager's receive limit, without "100 Continue")
// and closed without an event. Requests on one connection are handled one at a time, in order:
// the next one reaches the handler only once the whole reply to the current one is queued, so a
// handler may reply later (from a timer or a wake-up). The library follows the replies as they
// are written: it drops their bodies for HEAD requests, and adds "Connection: close" to the reply
// after which the connection closes (a request with "Connection: close", HTTP/1.0 without
// keep-alive, the last request allowed) or "Connection: keep-alive" for HTTP/1.0 keep-alive. A
// peer that shuts its sending side down still gets the reply it is owed. Server connections
// close gracefully: after the last reply their sending side is shut and input is read and
// dropped for a while, so that a reset does not destroy the reply.
NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data,
                         const NetHttpServerOptions& options = {});

// Sends a reply: "HTTP/1.1 <status> <reason>\r\n", the caller's `headers` (complete lines with
// "\r\n", or nullptr), "Content-Length: <n>\r\n\r\n" and the body formatted from `format`.
void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The same with a body given as bytes.
void net_http_reply_body(NetConn* c, int status, const char* headers, std::string_view body);
// A reply whose body is the Base64 text of `data` followed by `suffix` (for binary content sent
// as text), encoded straight into the send queue.
void net_http_reply_base64(NetConn* c, int status, const char* headers,
                           std::span<const uint8_t> data, std::string_view suffix);
// Chunked replies: send the status line and headers with "Transfer-Encoding: chunked\r\n"
// yourself, then chunks; a chunk of length 0 ends the body.
void net_http_write_chunk(NetConn* c, const void* data, size_t length);
size_t net_http_printf_chunk(NetConn* c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// From the NetEventHttpHeaders handler of a server, before writing the reply: the reply to this
// request is the last on the connection. The request's body is not read (what arrives is
// dropped), the reply says "Connection: close", and the connection closes once it is sent. For a
// request refused at its head (a denied access, say), whatever its body.
void net_http_end_after_reply(NetConn* c);

// Takes the connection over for raw data from the NetEventHttpHeaders handler: removes the
// request head from c->recv (body bytes that already arrived stay there), and detaches the HTTP
// protocol, so that from now on received bytes arrive only as NetEventRead in c->recv, which the
// handler consumes (c->recv.consume()). While c->recv is full the connection stops reading, so a
// body larger than memory streams through. Also valid for a response head on a client.
void net_http_take_over(NetConn* c, const NetHttpMessage* hm);

// ---------------------------------------------------------------------------------------------
// Client.

// Connects to an http:// or https:// URL; the handler must send the request (net_printf) on
// NetEventConnect (after net_tls_init() for https, see net/tls.h). The response arrives as
// NetEventHttpHeaders, then NetEventHttpMessage (a body without a length ends when the server
// closes). Raw use: net_connect() without the HTTP protocol gives the bytes as they arrive.
NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data);

// ---------------------------------------------------------------------------------------------
// File serving through a file-system interface. Paths are the interface's own; the library
// never touches host files.

enum NetFsFlags : int {
    NetFsRead = 1,
    NetFsWrite = 2,
    NetFsDir = 4,
};

// File system behind file serving and uploads. Every function runs on the manager's thread.
struct NetFs {
    // 0 when `path` does not exist, else NetFsRead | NetFsWrite (| NetFsDir for folders), with
    // size and modification time (seconds since 1970).
    int (*stat)(const char* path, size_t* size, time_t* mtime);
    // Opens for NetFsRead (existing files) or NetFsWrite (read-write, appending); nullptr on
    // failure.
    void* (*open)(const char* path, int flags);
    void (*close)(void* fd);
    size_t (*read)(void* fd, void* buf, size_t length);
    size_t (*write)(void* fd, const void* buf, size_t length);
    bool (*seek)(void* fd, size_t offset);
    bool (*remove)(const char* path);
    bool (*mkdir)(const char* path);
};

struct NetHttpServeOptions {
    const NetFs* fs = nullptr;            // required
    const char* root_dir = nullptr;       // folder for net_http_serve_dir
    const char* extra_headers = nullptr;  // complete header lines added to every reply
    // MIME overrides: "ext=type,ext=type"; "*=type" applies to every file.
    const char* mime_types = nullptr;
    // Whether to add a Content-Type at all.
    bool send_content_type = true;
};

// Serves one file: 200 with the whole file, 206 for a satisfiable "Range: bytes=a-b" (one range),
// 416 for an unsatisfiable one, 304 (without a body or length) when "If-None-Match" is "*" or
// lists the ETag (from size and mtime; weak tags compare equal),
// and 404 with "Not found\n" when the file does not exist or is a folder. The file is read in
// chunks as the connection drains. HEAD requests get the headers only.
void net_http_serve_file(NetConn* c, const NetHttpMessage* hm, const char* path,
                         const NetHttpServeOptions& options);
// Serves the request's URI from `options.root_dir`: the URI is URL-decoded and must pass the
// path sanity test (else 400); a folder serves its "index.html"; the rest as net_http_serve_file.
void net_http_serve_dir(NetConn* c, const NetHttpMessage* hm, const NetHttpServeOptions& options);
// The MIME type for a file name under the overrides (no override: a built-in table, else
// "text/plain; charset=utf-8").
std::string_view net_http_mime_type(std::string_view path, const char* overrides);
