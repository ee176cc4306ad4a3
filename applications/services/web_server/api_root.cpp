#include "api_root.h"

#include <string>

#include "log/tamo_log.h"
#include "net/text.h"
#include "record/tamo_record.h"
#include "usb_network/usb_network.h"

namespace {

constexpr const char* kTag = "HttpApi";
constexpr unsigned kApiVersionMajor = 0;
constexpr unsigned kApiVersionMinor = 3;
constexpr unsigned kApiVersionPatch = 0;
constexpr size_t kQueryVersionMax = 7;

bool version_on_request(std::string_view rest, NetConn* c, NetHttpMessage*, void*) {
    if (!rest.empty()) return false;
    http_api_reply_object(c, 200, "\"api_semver\":\"%u.%u.%u\"", kApiVersionMajor, kApiVersionMinor,
                          kApiVersionPatch);
    return true;
}

// The "/api" routes (matched against the path after "/api/"). Routes of APIs that are not part
// of this firmware are absent and answer as any unknown route does.
constexpr HttpHandler kApiRoutes[] = {
    {"version",
     "GET",
     HttpHandlerCustom,
     {.custom = {nullptr, nullptr, version_on_request, nullptr}}},
};

// The query as it may be logged: the values of "x-api-token" and "key" (the access key being set),
// in any spelling of the names, are masked.
std::string masked_query(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        if (start > 0) out += '&';
        start = end + 1;
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        std::string decoded(name.size(), '\0');
        const long length = net_url_decode(name, decoded.data(), true);
        // A name that does not decode might still be taken for the token: masked too.
        const std::string_view decoded_name(decoded.data(), length < 0 ? 0 : size_t(length));
        const bool secret = length < 0 || net_equal_nocase(decoded_name, "x-api-token") ||
                            net_equal_nocase(decoded_name, "key");
        if (secret && eq != std::string_view::npos) {
            out.append(name);
            out += "=***";
        } else {
            out.append(pair);
        }
    }
    return out;
}

void log_request(const NetHttpMessage* hm) {
    if (tamo_log_get_level() < TamoLogLevelDebug) return;
    TAMO_LOG_D(kTag, "%.*s %.*s", int(hm->method.size()), hm->method.data(), int(hm->uri.size()),
               hm->uri.data());
    if (hm->query.empty()) return;
    const std::string query = masked_query(hm->query);
    TAMO_LOG_D(kTag, "Query %.*s", int(query.size()), query.data());
}

// 0 when the client's API version is compatible, else the status of the refusal.
int version_check(const NetHttpMessage* hm) {
    std::string_view version;
    char query_version[kQueryVersionMax + 1];
    if (api_is_websocket_upgrade(hm)) {
        const long length =
            net_http_get_var(hm, "x-api-sem-ver", query_version, sizeof query_version);
        if (length < 0) return 0;
        version = {query_version, size_t(length)};
    } else {
        const std::string_view* header = net_http_get_header(hm, "X-API-Sem-Ver");
        if (header == nullptr) return 0;
        version = *header;
    }
    if (net_glob_match(hm->uri, "*/version")) return 0;
    const std::string_view major = version.substr(0, version.find('.'));
    unsigned value = 0;
    for (char digit : major) {
        if (digit < '0' || digit > '9') return 400;
        value = value * 10 + unsigned(digit - '0');
        if (value > 255) return 400;
    }
    if (major.empty()) return 400;
    return value == kApiVersionMajor ? 0 : 405;
}

// A refused request: its reply is the last on the connection and its body is not read.
void refuse(NetConn* c, int status, const char* message) {
    net_http_end_after_reply(c);
    http_api_reply_error(c, status, message);
}

}  // namespace

void* api_root_alloc() {
    auto* ctx = new ApiRootCtx{};
    ctx->usb_network = static_cast<UsbNetwork*>(tamo_record_open(RECORD_USB_NETWORK));
    api_access_load(ctx);
    ctx->handlers = http_handlers_list_build(kApiRoutes);
    return ctx;
}

void api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    http_handlers_list_free(ctx->handlers);
    tamo_record_close(RECORD_USB_NETWORK);
    delete ctx;
}

bool api_root_on_headers(std::string_view rest, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    log_request(hm);
    if (!api_access_allowed(*ctx, c, hm)) {
        refuse(c, 403, "Forbidden");
        return true;
    }
    switch (version_check(hm)) {
        case 0:
            break;
        case 400:
            refuse(c, 400, "Bad Request");
            return true;
        default:
            refuse(c, 405, "Incompatible API version");
            return true;
    }
    return http_handlers_on_headers(ctx->handlers, rest, c, hm);
}

bool api_root_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if (api_access_on_request(rest, c, hm, ctx)) return true;
    return http_handlers_on_request(ctx->handlers, rest, c, hm);
}
