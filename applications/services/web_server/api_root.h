// The API root: the "/api" route of the server. At the head of every request it logs it, checks
// the access and the API version and refuses what fails; then it dispatches to "/api/access" and
// the "/api" route table.
//
// Thread context: the server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web_server/http_handler.h"

typedef enum : uint8_t {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

inline constexpr size_t kApiKeySaltSize = 16;
inline constexpr size_t kApiKeyDigestSize = 32;

// The access key as it is kept: a salted SHA-256 digest and the key's length. The key itself is
// neither stored nor held in memory, so a copy of the settings file or of memory does not give it
// away.
struct ApiAccessKey {
    uint8_t salt[kApiKeySaltSize];
    uint8_t digest[kApiKeyDigestSize];
    uint8_t length;  // characters of the key; 0: no key
};

typedef struct UsbNetwork UsbNetwork;

struct ApiRootCtx {
    HttpHandlersList_t handlers;  // the "/api" routes
    ApiAccessMode access_mode;
    ApiAccessKey access_key;
    UsbNetwork* usb_network;  // for the pool of its DHCP server
};

// ctx_alloc, ctx_free, on_request and on_headers of the "/api" route.
void* api_root_alloc();
void api_root_free(void* context);
bool api_root_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, void* context);
bool api_root_on_headers(std::string_view rest, NetConn* c, NetHttpMessage* hm, void* context);

// ---- access control (api_access.cpp) ----------------------------------------------------------

// Loads the mode and key from "/data/access.json" (an old file's clear-text key is replaced by
// its digest). A missing or unusable key forces the mode to disabled.
void api_access_load(ApiRootCtx* ctx);
// Whether the request may use the API: USB network clients with a pool address and the device's
// own loopback always, others as the mode says. The key is compared in constant time.
bool api_access_allowed(const ApiRootCtx& ctx, const NetConn* c, const NetHttpMessage* hm);
// GET and POST "/api/access".
bool api_access_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, ApiRootCtx* ctx);
// Whether the request is a WebSocket upgrade (its tokens come in the query).
bool api_is_websocket_upgrade(const NetHttpMessage* hm);
