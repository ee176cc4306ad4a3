// Access control of the API: the mode and key in "/data/access.json", the check at the head of
// every request, and GET/POST "/api/access".
#include <cstring>

#include "api_root.h"
#include "log/tamo_log.h"
#include "net/text.h"
#include "string/tamo_string.h"
#include "toolbox/digest.h"
#include "toolbox/json_config.h"
#include "usb_network/usb_network.h"

namespace {

constexpr const char* kTag = "HttpApi";
constexpr const char* kAccessFile = "/data/access.json";
constexpr const char* kKeyModeName = "key";
// What a stored key may be: a file written elsewhere may hold up to 10 characters; the API sets
// 4 to 9, and reports a key of 5 to 9 as valid.
constexpr size_t kStoredKeyMin = 4;
constexpr size_t kStoredKeyMax = 10;
constexpr size_t kPostKeyMax = 9;
constexpr size_t kModeTextMax = 10;
constexpr size_t kQueryTokenMax = 9;

// Keys of the file. "access_key" held the key in clear text; it is read once and replaced.
constexpr const char* kModeKey = "access_mode";
constexpr const char* kClearKey = "access_key";
constexpr const char* kSaltKey = "access_key_salt";
constexpr const char* kDigestKey = "access_key_digest";
constexpr const char* kLengthKey = "access_key_length";

const char* mode_name(ApiAccessMode mode) {
    switch (mode) {
        case ApiAccessEnabled:
            return "enabled";
        case ApiAccessKeyRequired:
            return kKeyModeName;
        case ApiAccessDisabled:
            break;
    }
    return "disabled";
}

// Overwrites a buffer that held a key; the compiler may not drop the stores.
void wipe(void* data, size_t size) {
    auto* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; i++)
        bytes[i] = 0;
}

void key_digest(const uint8_t (&salt)[kApiKeySaltSize], std::string_view key,
                uint8_t (&digest)[kApiKeyDigestSize]) {
    toolbox::Sha256 sha;
    sha.update(salt, sizeof salt);
    sha.update(key.data(), key.size());
    sha.finish(digest);
}

ApiAccessKey make_key(std::string_view key) {
    ApiAccessKey stored{};
    net_random(stored.salt, sizeof stored.salt);
    key_digest(stored.salt, key, stored.digest);
    stored.length = static_cast<uint8_t>(key.size());
    return stored;
}

// Same work whether or not the token matches, however early it differs and however long it is:
// at most one character more than any key is hashed (salt and token stay within one block), and a
// longer token differs from the key by its length.
bool key_matches(const ApiAccessKey& key, std::string_view token) {
    uint8_t digest[kApiKeyDigestSize];
    key_digest(key.salt, token.substr(0, kStoredKeyMax + 1), digest);
    uint8_t difference = key.length == 0 || token.size() != key.length ? 1 : 0;
    for (size_t i = 0; i < kApiKeyDigestSize; i++)
        difference |= static_cast<uint8_t>(digest[i] ^ key.digest[i]);
    return difference == 0;
}

void hex_encode(const uint8_t* data, size_t size, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; i++) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    out[2 * size] = '\0';
}

bool hex_decode(std::string_view text, uint8_t* out, size_t size) {
    if (text.size() != 2 * size) return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < size; i++) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

void write_key(JsonConfig* config, const ApiAccessKey& key) {
    char salt[2 * kApiKeySaltSize + 1];
    char digest[2 * kApiKeyDigestSize + 1];
    hex_encode(key.salt, sizeof key.salt, salt);
    hex_encode(key.digest, sizeof key.digest, digest);
    json_config_write_str(config, kSaltKey, salt);
    json_config_write_str(config, kDigestKey, digest);
    json_config_write_int(config, kLengthKey, key.length);
    json_config_delete(config, kClearKey);
}

// The stored key, or one of length 0 when the file has none that can be used.
ApiAccessKey read_key(JsonConfig* config) {
    ApiAccessKey key{};
    TamoString* text = tamo_string_alloc();
    if (json_config_read_str(config, kClearKey, text, nullptr) == JsonConfigStatusOk) {
        const std::string_view clear(tamo_string_get_cstr(text), tamo_string_size(text));
        if (clear.size() <= kStoredKeyMax) {
            key = make_key(clear);
            write_key(config, key);
        }
        wipe(const_cast<char*>(tamo_string_get_cstr(text)), tamo_string_size(text));
        tamo_string_free(text);
        return key;
    }
    int32_t length = 0;
    const bool complete =
        json_config_read_str(config, kSaltKey, text, nullptr) == JsonConfigStatusOk &&
        hex_decode(tamo_string_get_cstr(text), key.salt, sizeof key.salt) &&
        json_config_read_str(config, kDigestKey, text, nullptr) == JsonConfigStatusOk &&
        hex_decode(tamo_string_get_cstr(text), key.digest, sizeof key.digest) &&
        json_config_read_int(config, kLengthKey, &length, nullptr) == JsonConfigStatusOk &&
        length > 0 && length <= static_cast<int32_t>(kStoredKeyMax);
    tamo_string_free(text);
    if (!complete) return ApiAccessKey{};
    key.length = static_cast<uint8_t>(length);
    return key;
}

bool is_loopback_client(const NetConn* c) {
    return !c->rem.is_ip6 && c->rem.ip[0] == 127 && c->rem.ip[1] == 0 && c->rem.ip[2] == 0 &&
           c->rem.ip[3] == 1;
}

// A computer on the USB cable with an address the device's DHCP server leases.
bool is_usb_pool_client(const ApiRootCtx& ctx, const NetConn* c) {
    if (ctx.usb_network == nullptr || c->loc.is_ip6 || c->rem.is_ip6) return false;
    const UsbNetworkIp own = usb_network_settings_get_address().ip;
    const uint8_t own_address[4] = {own.a, own.b, own.c, own.d};
    return std::memcmp(c->loc.ip, own_address, 4) == 0 &&
           usb_network_is_dhcp_addr(ctx.usb_network, c->rem.ip);
}

bool token_allowed(const ApiRootCtx& ctx, const NetHttpMessage* hm) {
    if (api_is_websocket_upgrade(hm)) {
        char token[kQueryTokenMax + 1];
        const long length = net_http_get_var(hm, "x-api-token", token, sizeof token);
        if (length < 0) return false;
        const bool allowed = key_matches(ctx.access_key, {token, static_cast<size_t>(length)});
        wipe(token, sizeof token);
        return allowed;
    }
    const std::string_view* token = net_http_get_header(hm, "X-API-Token");
    return token != nullptr && key_matches(ctx.access_key, *token);
}

// Saves the mode (and the key, when one is given); false when the file cannot be written.
bool save_access(ApiAccessMode mode, const ApiAccessKey* key) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, kAccessFile) == JsonConfigStatusError) {
        json_config_free(config);
        return false;
    }
    if (key) write_key(config, *key);
    json_config_write_int(config, kModeKey, mode);
    return json_config_free(config) == JsonConfigStatusOk;
}

bool parse_mode(std::string_view text, ApiAccessMode* mode) {
    for (ApiAccessMode candidate : {ApiAccessDisabled, ApiAccessEnabled, ApiAccessKeyRequired}) {
        if (text == mode_name(candidate)) {
            *mode = candidate;
            return true;
        }
    }
    return false;
}

void post_access(NetConn* c, NetHttpMessage* hm, ApiRootCtx* ctx) {
    char mode_text[kModeTextMax + 1];
    char key_text[kPostKeyMax + 1];
    const long mode_length = net_http_get_var(hm, "mode", mode_text, sizeof mode_text);
    // A longer key does not fit and counts as absent; an empty one is no key either.
    const long key_length = net_http_get_var(hm, "key", key_text, sizeof key_text);
    const bool has_key = key_length > 0;
    ApiAccessMode mode;
    const bool valid =
        mode_length >= 0 && parse_mode({mode_text, size_t(mode_length)}, &mode) &&
        (has_key ? size_t(key_length) >= kStoredKeyMin : mode != ApiAccessKeyRequired);
    if (!valid) {
        wipe(key_text, sizeof key_text);
        return http_api_reply_bad_request(c);
    }
    ApiAccessKey key{};
    if (has_key) key = make_key({key_text, size_t(key_length)});
    wipe(key_text, sizeof key_text);
    // The change holds only once it is stored: a reboot must not bring the old mode back.
    if (!save_access(mode, has_key ? &key : nullptr)) {
        TAMO_LOG_E(kTag, "Cannot save %s", kAccessFile);
        return http_api_reply_error(c, 500, "Internal Server Error");
    }
    if (has_key) ctx->access_key = key;
    ctx->access_mode = mode;
    http_api_reply_ok(c);
}

}  // namespace

bool api_is_websocket_upgrade(const NetHttpMessage* hm) {
    return hm->method == "GET" && net_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}

void api_access_load(ApiRootCtx* ctx) {
    ctx->access_mode = ApiAccessDisabled;
    ctx->access_key = ApiAccessKey{};
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, kAccessFile) == JsonConfigStatusError) {
        json_config_free(config);
        return;
    }
    const int32_t default_mode = ApiAccessDisabled;
    int32_t mode = default_mode;
    json_config_read_int(config, kModeKey, &mode, &default_mode);
    ctx->access_key = read_key(config);
    json_config_free(config);
    const bool key_usable =
        ctx->access_key.length >= kStoredKeyMin && ctx->access_key.length <= kStoredKeyMax;
    if (key_usable && mode >= ApiAccessEnabled && mode <= ApiAccessKeyRequired) {
        ctx->access_mode = static_cast<ApiAccessMode>(mode);
    }
}

bool api_access_allowed(const ApiRootCtx& ctx, const NetConn* c, const NetHttpMessage* hm) {
    if (is_usb_pool_client(ctx, c)) return true;
    if (is_loopback_client(c)) return true;
    switch (ctx.access_mode) {
        case ApiAccessEnabled:
            return true;
        case ApiAccessKeyRequired:
            return token_allowed(ctx, hm);
        case ApiAccessDisabled:
            break;
    }
    return false;
}

bool api_access_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, ApiRootCtx* ctx) {
    if (rest != "access") return false;
    if (hm->method == "GET") {
        const bool key_valid = ctx->access_key.length >= 5 && ctx->access_key.length <= 9;
        http_api_reply_object(c, 200, "\"mode\":\"%s\",\"key_valid\":%s",
                              mode_name(ctx->access_mode), key_valid ? "true" : "false");
        return true;
    }
    if (hm->method == "POST") {
        post_access(c, hm, ctx);
        return true;
    }
    return false;
}
