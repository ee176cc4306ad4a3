// Route lists: building them from tables, walking them for the two stages of a request, and the
// reply conventions of the API.
#include "web_server/http_handler.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "check/tamo_check.h"
#include "net/text.h"
#include "storage_fs.h"

namespace {

// A route matches when its uri is a plain prefix of the path and its method glob accepts the
// request method, so a row with uri "" matches every path.
bool route_matches(const HttpHandler& route, std::string_view path, const NetHttpMessage* hm) {
    return path.starts_with(route.uri) && net_glob_match(hm->method, route.method);
}

// The path below the route: without its uri and without one leading "/".
std::string_view rest_of(const HttpHandler& route, std::string_view path) {
    std::string_view rest = path.substr(std::string_view(route.uri).size());
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return rest;
}

// The file or folder row's settings as the network library's serve options, always reading through
// the storage-service file system.
NetHttpServeOptions serve_options(const HttpHandlerFileTarget& target) {
    NetHttpServeOptions options;
    options.fs = web_storage_fs();
    options.root_dir = target.path;
    options.extra_headers = target.extra_headers;
    options.mime_types = target.mime_types_custom;
    return options;
}

}  // namespace

// Each instance keeps a pointer into `table`, so the table must outlive the list. Contexts are
// made in table order. A custom row without ctx_alloc, and every file or folder row, gets a null
// context.
HttpHandlersList_t http_handlers_list_build(std::span<const HttpHandler> table) {
    HttpHandlersList_t list;
    list.reserve(table.size());
    for (const HttpHandler& route : table) {
        void* context = nullptr;
        if (route.type == HttpHandlerCustom && route.custom.ctx_alloc) {
            context = route.custom.ctx_alloc();
        }
        list.push_back({&route, context});
    }
    return list;
}

// A custom row that has ctx_free but no ctx_alloc gets ctx_free(nullptr). The vector is emptied
// but keeps its capacity.
void http_handlers_list_free(HttpHandlersList_t& list) {
    for (const HttpHandlerInstance& instance : list) {
        const HttpHandler& route = *instance.handler;
        if (route.type == HttpHandlerCustom && route.custom.ctx_free) {
            route.custom.ctx_free(instance.context);
        }
    }
    list.clear();
}

bool http_handlers_on_headers(const HttpHandlersList_t& list, std::string_view path, NetConn* c,
                              NetHttpMessage* hm) {
    // File and folder rows never take part here. A custom on_headers that returns false lets the
    // walk go on to the next matching row.
    for (const HttpHandlerInstance& instance : list) {
        const HttpHandler& route = *instance.handler;
        if (route.type != HttpHandlerCustom || !route.custom.on_headers) continue;
        if (!route_matches(route, path, hm)) continue;
        if (route.custom.on_headers(rest_of(route, path), c, hm, instance.context)) return true;
    }
    return false;
}

bool http_handlers_on_request(const HttpHandlersList_t& list, std::string_view path, NetConn* c,
                              NetHttpMessage* hm) {
    for (const HttpHandlerInstance& instance : list) {
        const HttpHandler& route = *instance.handler;
        // A custom row whose on_request is null, or which returns false, is passed over, so a
        // later row with the same uri (the OPTIONS preflight after the "*" API row) is reached
        // only when the earlier one declined.
        if (!route_matches(route, path, hm)) continue;
        switch (route.type) {
            case HttpHandlerFile:
                net_http_serve_file(c, hm, route.file.path, serve_options(route.file));
                return true;
            case HttpHandlerDir:
                net_http_serve_dir(c, hm, serve_options(route.file));
                return true;
            case HttpHandlerCustom:
                if (route.custom.on_request &&
                    route.custom.on_request(rest_of(route, path), c, hm, instance.context)) {
                    return true;
                }
                break;
        }
    }
    return false;
}

ConnectionContext* http_connection_context(NetConn* c) {
    // ConnectionContext is placed over the library's raw per-connection bytes; the assert stops a
    // build in which it would not fit. std::launder is needed because no object was ever
    // constructed there.
    static_assert(sizeof(ConnectionContext) <= sizeof(NetConn::data));
    tamo_check(c);
    return std::launder(reinterpret_cast<ConnectionContext*>(c->data));
}

void http_api_reply_ok(NetConn* c) {
    net_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"result\":\"OK\"}\n");
}

void http_api_reply_error(NetConn* c, int status, const char* message) {
    net_http_reply(c, status, HTTP_API_JSON_HEADERS, "{\"error\":\"%s\"}\n", message);
}

void http_api_reply_object(NetConn* c, int status, const char* members, ...) {
    va_list args;
    va_start(args, members);
    va_list copy;
    va_copy(copy, args);
    // A first pass with a null buffer only measures the formatted length. It uses a copy of the
    // argument list because the second pass consumes `args`.
    const int length = std::vsnprintf(nullptr, 0, members, copy);
    va_end(copy);
    tamo_check(length >= 0);
    // "{" members "}\n" and the terminating zero.
    std::vector<char> body(static_cast<size_t>(length) + 4);
    body[0] = '{';
    // Example: members "\"n\":%d" with 5 gives length 5, so the vector holds 9 bytes. The text
    // goes to indices 1 to 5 and its terminating zero to 6. That zero is then overwritten by '}',
    // '\n' goes to 7, and 8 bytes are sent.
    std::vsnprintf(body.data() + 1, static_cast<size_t>(length) + 1, members, args);
    va_end(args);
    body[static_cast<size_t>(length) + 1] = '}';
    body[static_cast<size_t>(length) + 2] = '\n';
    net_http_reply_body(c, status, HTTP_API_JSON_HEADERS,
                        {body.data(), static_cast<size_t>(length) + 3});
}
