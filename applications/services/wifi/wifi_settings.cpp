// The settings file: the last credentials and IP configuration that connected.
#include <cjson/cJSON.h>

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "net/text.h"
#include "storage/storage.h"
#include "toolbox/secret_box.h"
#include "wifi_i.h"

namespace {

// The position in each array is the stored enum value. Parse casts the index it finds straight to
// the enum, and print indexes by the enum, so the order must follow the enum's values for a file
// to read back as written.
constexpr const char* kSecurityNames[] = {
    "open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
};
// Read back by position, but written by comparing with WifiIpTypeV6: index 1 for IPv6, index 0 for
// every other value.
constexpr const char* kTypeNames[] = {"ipv4", "ipv6"};
// Written the same way: index 1 only for WifiIpManagementDynamic, index 0 otherwise.
constexpr const char* kMgmtNames[] = {"static", "dhcp"};

// Index of `text` among `names` (letter case ignored), or -1.
template <size_t N>
int find_name(const cJSON* item, const char* const (&names)[N]) {
    // A missing item and a non-string value both give -1, so callers need one check for absent and
    // unknown names.
    if (!cJSON_IsString(item)) return -1;
    for (size_t i = 0; i < N; ++i)
        if (strcasecmp(item->valuestring, names[i]) == 0) return static_cast<int>(i);
    return -1;
}

// Copies a string into a fixed field. `keep_terminator`: the field always ends in a zero.
void copy_text(char* field, size_t field_size, const char* text, bool keep_terminator) {
    // With keep_terminator an 8-byte field takes at most 7 characters and ends in a zero; without
    // it all 8 bytes can be filled. Zeroing first pads the rest, so no earlier bytes remain after
    // a short text.
    const size_t limit = keep_terminator ? field_size - 1 : field_size;
    std::memset(field, 0, field_size);
    std::memcpy(field, text, strnlen(text, limit));
}

// The passphrase is stored sealed with the device key, bound to the network's name: "sealed:"
// and the Base64 of the sealed 64-byte field. Older files hold it in the clear, never longer
// than the field, so the two forms cannot be confused.
constexpr const char* kSealedPrefix = "sealed:";
// Must equal strlen(kSealedPrefix), since it serves both for the prefix check and to skip the
// prefix before decoding.
constexpr size_t kSealedPrefixLength = 7;
constexpr const char* kKeyPurpose = "wifi-settings";
// The whole passphrase field is sealed, zero padding included, so every sealed text has the same
// length.
constexpr size_t kSealedSize = kWifiPassphraseSize + toolbox::kSecretBoxOverhead;
// read_passphrase uses this fixed length to tell a sealed passphrase from one in the clear.
constexpr size_t kSealedTextLength = kSealedPrefixLength + net_base64_encoded_length(kSealedSize);

// The SSID bytes up to its first zero, capped at the field size. Sealing and opening bind to these
// same bytes, so a changed SSID in the file makes opening fail.
std::span<const uint8_t> ssid_bytes(const char* ssid) {
    return {reinterpret_cast<const uint8_t*>(ssid), strnlen(ssid, kWifiSsidSize)};
}

// Writes the stored form of `passphrase` (kSealedTextLength characters and a zero) into `text`.
void seal_passphrase(const WifiCredentials& credentials, char (&text)[kSealedTextLength + 1]) {
    uint8_t sealed[kSealedSize];
    toolbox::secret_box_seal(
        kKeyPurpose, ssid_bytes(credentials.ssid),
        {reinterpret_cast<const uint8_t*>(credentials.passphrase), kWifiPassphraseSize}, sealed);
    std::memcpy(text, kSealedPrefix, kSealedPrefixLength);
    // The count net_base64_encode returns places the terminator right after the encoded
    // characters.
    text[kSealedPrefixLength + net_base64_encode(sealed, text + kSealedPrefixLength)] = '\0';
}

enum class StoredPassphrase { Sealed, Clear, Invalid };

// Reads a stored passphrase into `credentials` (whose SSID is set). Invalid: sealed, but changed,
// or sealed for another network or on another device.
StoredPassphrase read_passphrase(const char* text, WifiCredentials* credentials) {
    // Any text of another length, or one without the prefix, is taken as a passphrase in the
    // clear.
    if (std::strlen(text) != kSealedTextLength ||
        std::strncmp(text, kSealedPrefix, kSealedPrefixLength) != 0) {
        // No terminator is kept, because a clear passphrase may use every byte of the field.
        copy_text(credentials->passphrase, kWifiPassphraseSize, text, false);
        return StoredPassphrase::Clear;
    }
    // Base64 turns each 3 bytes into 4 characters, so the encoded length / 4 * 3 bounds the
    // decoded size and is at least kSealedSize.
    uint8_t sealed[net_base64_encoded_length(kSealedSize) / 4 * 3];
    const long length = net_base64_decode(text + kSealedPrefixLength, sealed);
    // A decode of any other length counts as invalid before secret_box_open is asked to check the
    // seal.
    const bool opened =
        length == static_cast<long>(kSealedSize) &&
        toolbox::secret_box_open(kKeyPurpose, ssid_bytes(credentials->ssid), {sealed, kSealedSize},
                                 reinterpret_cast<uint8_t*>(credentials->passphrase));
    return opened ? StoredPassphrase::Sealed : StoredPassphrase::Invalid;
}

bool parse_address(const cJSON* object, const char* key, WifiIpv4* address) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // An address that is absent, not a string or malformed fails, and the caller then rejects the
    // whole file.
    return cJSON_IsString(item) && wifi_parse_ipv4(item->valuestring, address);
}

cJSON* address_string(const WifiIpv4& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%hhu.%hhu.%hhu.%hhu", address.addr[0], address.addr[1],
                  address.addr[2], address.addr[3]);
    return cJSON_CreateString(text);
}

}  // namespace

bool wifi_parse_ipv4(const char* text, WifiIpv4* address) {
    WifiIpv4 parsed{};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // Every part after the first must be preceded by a dot.
        if (i > 0 && *p++ != '.') return false;
        // An empty part, as in "1..2.3", fails here, and so does a sign.
        if (*p < '0' || *p > '9') return false;
        unsigned value = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // `digits` counts the digits already taken, so a fourth digit fails even when the
            // value stays small, as in "0001".
            if (value > 255 || digits >= 3) return false;
        }
        parsed.addr[i] = static_cast<uint8_t>(value);
    }
    *address = parsed;
    return true;
}

// Runs every check on a local copy inside do/while(false), where each break means the file is
// invalid. `settings` and `passphrase_in_clear` are written only when all checks passed.
bool wifi_settings_parse(const char* text, WifiSettings* settings, bool* passphrase_in_clear) {
    cJSON* root = cJSON_Parse(text);
    bool in_clear = false;
    WifiSettings parsed{};
    bool ok = false;
    do {
        if (!cJSON_IsObject(root)) break;
        const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
        // Only version 0 is accepted. A file of any other version is rejected.
        if (!cJSON_IsNumber(version) || version->valuedouble != 0) break;

        const cJSON* credentials = cJSON_GetObjectItemCaseSensitive(root, "credentials");
        if (!cJSON_IsObject(credentials)) break;
        const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(credentials, "ssid");
        if (!cJSON_IsString(ssid)) break;
        // The SSID is set before the passphrase is read, because read_passphrase binds the seal to
        // it.
        copy_text(parsed.credentials.ssid, kWifiSsidSize, ssid->valuestring, true);
        const int security =
            find_name(cJSON_GetObjectItemCaseSensitive(credentials, "security"), kSecurityNames);
        if (security < 0) break;
        parsed.credentials.security_mode = static_cast<WifiSecurityMode>(security);
        // An open network needs no "psk". Any "psk" present is ignored, and the passphrase stays
        // zeroed.
        if (security != WifiSecurityModeOpen) {
            const cJSON* psk = cJSON_GetObjectItemCaseSensitive(credentials, "psk");
            if (!cJSON_IsString(psk)) break;
            const StoredPassphrase stored = read_passphrase(psk->valuestring, &parsed.credentials);
            if (stored == StoredPassphrase::Invalid) break;
            in_clear = stored == StoredPassphrase::Clear;
        }

        const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
        if (!cJSON_IsObject(ip)) break;
        const int type = find_name(cJSON_GetObjectItemCaseSensitive(ip, "type"), kTypeNames);
        const int mgmt = find_name(cJSON_GetObjectItemCaseSensitive(ip, "mgmt"), kMgmtNames);
        // A missing or unknown "mgmt" fails even for a dynamic configuration.
        if (type < 0 || mgmt < 0) break;
        parsed.ip_config.type = static_cast<WifiIpType>(type);
        parsed.ip_config.mgmt = static_cast<WifiIpManagement>(mgmt);
        if (parsed.ip_config.mgmt == WifiIpManagementStatic) {
            // Static IPv6 is never stored: such a file is not one this service wrote.
            if (parsed.ip_config.type == WifiIpTypeV6) break;
            const cJSON* values = cJSON_GetObjectItemCaseSensitive(ip, "settings");
            if (!cJSON_IsObject(values)) break;
            WifiIpv4Settings& ip4 = parsed.ip_config.ip4;
            if (!parse_address(values, "address", &ip4.address) ||
                !parse_address(values, "netmask", &ip4.mask) ||
                !parse_address(values, "gateway", &ip4.gateway))
                break;
        }
        ok = true;
    } while (false);
    // cJSON_Delete accepts the null that a failed cJSON_Parse returns.
    cJSON_Delete(root);
    if (ok) {
        *settings = parsed;
        if (passphrase_in_clear) *passphrase_in_clear = in_clear;
    }
    // The local copy held the opened passphrase, so it is zeroed whether or not parsing succeeded.
    std::memset(&parsed, 0, sizeof parsed);
    return ok;
}

bool wifi_settings_load(WifiSettings* settings, const char* path) {
    bool in_clear = false;
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const auto size = static_cast<size_t>(storage_file_size(file));
        // An empty file is treated like a missing one: nothing is parsed and the function returns
        // false.
        if (size > 0) {
            // One extra zeroed byte terminates the text for cJSON_Parse. A short read leaves ok
            // false.
            auto* text = static_cast<char*>(memmgr_calloc(1, size + 1));
            if (storage_file_read(file, text, size) == size)
                ok = wifi_settings_parse(text, settings, &in_clear);
            // The buffer held the file text, possibly a passphrase in the clear, so it is wiped
            // before it is freed.
            std::memset(text, 0, size);
            memmgr_free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    tamo_record_close(RECORD_STORAGE);
    // A file from before passphrases were sealed is sealed now, once.
    if (ok && in_clear) wifi_settings_save(settings, path);
    // The result of that save is not reported, because the loaded settings are valid either way.
    return ok;
}

char* wifi_settings_print(const WifiSettings* settings) {
    const WifiCredentials& credentials = settings->credentials;
    const WifiIpConfig& ip_config = settings->ip_config;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON* credentials_json = cJSON_AddObjectToObject(root, "credentials");
    // The SSID field need not end in a zero, so a copy one byte longer guarantees the terminator
    // the string needs.
    char ssid[kWifiSsidSize + 1] = {};
    std::memcpy(ssid, credentials.ssid, kWifiSsidSize);
    cJSON_AddStringToObject(credentials_json, "ssid", ssid);
    // A mode outside the name table is written as "open", which also leaves out the passphrase.
    const unsigned security = credentials.security_mode < std::size(kSecurityNames)
                                  ? credentials.security_mode
                                  : WifiSecurityModeOpen;
    if (security != WifiSecurityModeOpen) {
        char psk[kSealedTextLength + 1];
        seal_passphrase(credentials, psk);
        cJSON_AddStringToObject(credentials_json, "psk", psk);
    }
    cJSON_AddStringToObject(credentials_json, "security", kSecurityNames[security]);
    cJSON* ip = cJSON_AddObjectToObject(root, "ip");
    // The comparison yields 0 or 1, so any value other than IPv6 is written as "ipv4".
    cJSON_AddStringToObject(ip, "type", kTypeNames[ip_config.type == WifiIpTypeV6]);
    cJSON_AddStringToObject(ip, "mgmt", kMgmtNames[ip_config.mgmt == WifiIpManagementDynamic]);
    // Only the ip4 addresses are written, matching parse, which rejects a static IPv6 file.
    if (ip_config.mgmt == WifiIpManagementStatic) {
        cJSON* values = cJSON_AddObjectToObject(ip, "settings");
        cJSON_AddItemToObject(values, "address", address_string(ip_config.ip4.address));
        cJSON_AddItemToObject(values, "netmask", address_string(ip_config.ip4.mask));
        cJSON_AddItemToObject(values, "gateway", address_string(ip_config.ip4.gateway));
    }
    // cJSON_Print allocates new text, which the caller releases with cJSON_free. The tree is no
    // longer needed.
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    return text;
}

bool wifi_settings_save(const WifiSettings* settings, const char* path) {
    char* text = wifi_settings_print(settings);
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // FSOM_CREATE_ALWAYS empties an existing file, so if the write that follows comes up short,
    // the file is left short or empty.
    const bool opened = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (opened) {
        // The written byte count is not checked. The return value reflects only whether the file
        // opened.
        storage_file_write(file, text, std::strlen(text));
        storage_file_close(file);
    }
    storage_file_free(file);
    tamo_record_close(RECORD_STORAGE);
    cJSON_free(text);
    return opened;
}
