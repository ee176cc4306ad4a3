// Routes of the web server and the reply conventions of the HTTP API. A route table is a constant
// array of `HttpHandler` rows; a handler list holds one instance per row, in table order, with the
// context the row's `ctx_alloc` made. The server's own table and the "/api" table are lists; a
// handler may keep a list of its own and dispatch to it the same way (the sub-APIs do).
//
// Thread context: the server thread ("WebSrv") only; callbacks run there and must not block for
// long. Lists and contexts live for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/ws.h"

typedef enum : uint8_t {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,  // serves one file
    HttpHandlerDir = 2,   // serves a folder
} HttpHandlerType;

// `rest` is the request path without the route's `uri` and without one leading "/". Returns true
// when the request has been handled (replied to now, or taken over to be replied to later).
typedef bool (*HttpHandlerCallback)(std::string_view rest, NetConn* c, NetHttpMessage* hm,
                                    void* context);
typedef void* (*HttpHandlerCtxAlloc)();
typedef void (*HttpHandlerCtxFree)(void* context);

typedef struct {
    const char* path;               // the file, or the root folder
    const char* mime_types_custom;  // "ext=type,..." or nullptr
    const char* extra_headers;      // complete header lines added to every reply, or nullptr
} HttpHandlerFileTarget;

typedef struct {
    HttpHandlerCtxAlloc ctx_alloc;   // makes the route's context when the list is built, or nullptr
    HttpHandlerCtxFree ctx_free;     // frees it with the list (the device's server never stops)
    HttpHandlerCallback on_request;  // the whole request has arrived
    HttpHandlerCallback
        on_headers;  // the head has arrived (streamed bodies start here), or nullptr
} HttpHandlerCustomTarget;

typedef struct {
    const char* uri;     // the request path must start with it (plain prefix test)
    const char* method;  // a glob on the request method ("*": every method)
    HttpHandlerType type;
    union {
        HttpHandlerFileTarget file;      // HttpHandlerFile and HttpHandlerDir
        HttpHandlerCustomTarget custom;  // HttpHandlerCustom
    };
} HttpHandler;

typedef struct {
    const HttpHandler* handler;
    void* context;
} HttpHandlerInstance;

typedef std::vector<HttpHandlerInstance> HttpHandlersList_t;

// Builds the list of a table, calling each custom row's ctx_alloc in order.
HttpHandlersList_t http_handlers_list_build(std::span<const HttpHandler> table);

// Frees the contexts (each custom row's ctx_free) and empties the list.
void http_handlers_list_free(HttpHandlersList_t& list);

// The headers stage: the first custom route whose uri prefixes `path`, whose method matches and
// which has on_headers is called; the walk stops at the first that reports handled.
bool http_handlers_on_headers(const HttpHandlersList_t& list, std::string_view path, NetConn* c,
                              NetHttpMessage* hm);
// The whole request: each matching route in order (files and folders are served, custom routes'
// on_request called) until one handles it. False when none did.
bool http_handlers_on_request(const HttpHandlersList_t& list, std::string_view path, NetConn* c,
                              NetHttpMessage* hm);

// ---- connections taken over by a handler ------------------------------------------------------

// Overlaid on NetConn::data (zeroed when the connection opens). A handler that takes a
// connection over (an upload, a WebSocket) fills it; the server calls what is set.
typedef struct {
    union {
        struct {
            // The WebSocket is open; `hm` is the upgrade request.
            void (*on_open)(NetConn* c, NetHttpMessage* hm, void* context);
            // A data message or a control frame.
            void (*on_message)(NetConn* c, NetWsMessage* message, void* context);
        } ws;
        struct {
            // Bytes arrived in c->recv; the handler consumes what it takes.
            void (*on_data)(NetConn* c, void* context);
        } raw;
    };
    void (*on_close)(NetConn* c, void* context);
    // A wake-up for this connection from another thread, with its payload.
    void (*on_wakeup)(NetConn* c, std::span<const uint8_t> payload, void* context);
    void* context;
} ConnectionContext;

// The context area of a server connection.
ConnectionContext* http_connection_context(NetConn* c);

// ---- reply conventions of the API ---------------------------------------------------------------

// Sent with every JSON reply.
#define HTTP_API_JSON_HEADERS                                  \
    "Access-Control-Allow-Origin: *\r\n"                       \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"                      \
    "Content-Type: application/json\r\n"
// The CORS headers alone (the preflight, static files).
#define HTTP_API_CORS_HEADERS                                  \
    "Access-Control-Allow-Origin: *\r\n"                       \
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n" \
    "Access-Control-Allow-Headers: *\r\n"

// 200 with "{"result":"OK"}\n".
void http_api_reply_ok(NetConn* c);
// `status` with "{"error":"<message>"}\n".
void http_api_reply_error(NetConn* c, int status, const char* message);
// `status` with "{<members>}\n"; `members` is printf-formatted.
void http_api_reply_object(NetConn* c, int status, const char* members, ...)
    __attribute__((format(printf, 3, 4)));

// The common errors.
inline void http_api_reply_bad_request(NetConn* c) {
    http_api_reply_error(c, 400, "Bad Request");
}
inline void http_api_reply_forbidden(NetConn* c) {
    http_api_reply_error(c, 403, "Forbidden");
}
inline void http_api_reply_method_not_allowed(NetConn* c) {
    http_api_reply_error(c, 405, "Method Not Allowed");
}
