// The time settings: six rows describing the keys of "/data/settings.json", loaded and saved
// through one pair of functions per type.
#include <cstring>

#include "log/tamo_log.h"
#include "sntp_i.h"
#include "string/tamo_string.h"
#include "toolbox/json_config.h"

namespace {

constexpr const char* kTag = "SntpSettings";
constexpr const char* kDefaultServer = "udp://pool.ntp.org:123";
// The longest address that fits in the field together with its terminator.
constexpr size_t kServerAddressMax = sizeof(SntpSettings::server_address) - 1;

// Validator for an int setting, with inclusive bounds: for the retry interval, 300 and 3600 pass
// and 299 fails.
template <int32_t Min, int32_t Max>
bool int_in_range(const void* value) {
    const int32_t v = *static_cast<const int32_t*>(value);
    return v >= Min && v <= Max;
}

// Also for a field without its terminator: longer than allowed.
bool server_address_valid(const void* value) {
    // Counting stops at kServerAddressMax + 1, so an unterminated field is read no further than
    // that and counts as too long. An empty address also fails.
    const size_t length = strnlen(static_cast<const char*>(value), kServerAddressMax + 1);
    return length >= 1 && length <= kServerAddressMax;
}

// Maps a row of kSntpSettings to its field. Index 5 and any other value fall to is_enabled, so the
// table rows must stay in SntpSettingIdx order.
void* field_of(SntpSettings* settings, int index) {
    switch (index) {
        case SntpSettingIdxTimezone:
            return &settings->timezone_offset;
        case SntpSettingIdxBackgroundSyncInterval:
            return &settings->background_sync_interval;
        case SntpSettingIdxRetrySyncInterval:
            return &settings->retry_sync_interval;
        case SntpSettingIdxBootDelay:
            return &settings->boot_delay;
        case SntpSettingIdxServerAddress:
            return settings->server_address;
        default:
            return &settings->is_enabled;
    }
}

// A const view for saving; the cast only reuses the mapping, and nothing is written through it.
const void* field_of(const SntpSettings* settings, int index) {
    return field_of(const_cast<SntpSettings*>(settings), index);
}

bool valid(const SntpSetting& setting, const void* value) {
    return !setting.is_value_valid || setting.is_value_valid(value);
}

// A failed read leaves the fallback in value. A value that was read but is out of range, such as
// timezone 900, becomes 240 in memory only, while the file keeps 900.
void load_int(JsonConfig* config, const SntpSetting& setting, int32_t* value) {
    const int32_t fallback = setting.default_value.int_value;
    if (json_config_read_int(config, setting.name, value, &fallback) != JsonConfigStatusOk) {
        TAMO_LOG_W(kTag, "Failed to load %s setting, using default", setting.name);
    }
    if (!valid(setting, value)) {
        TAMO_LOG_W(kTag, "Invalid %s setting, loading default", setting.name);
        *value = fallback;
    }
}

void load_string(JsonConfig* config, const SntpSetting& setting, char* value) {
    TamoString* text = tamo_string_alloc();
    if (json_config_read_str(config, setting.name, text, setting.default_value.string_value) !=
        JsonConfigStatusOk) {
        TAMO_LOG_W(kTag, "Failed to load %s setting, using default", setting.name);
    }
    const char* loaded = tamo_string_get_cstr(text);
    // The loaded text is checked before copying, so an address longer than the field is replaced
    // by the default rather than cut short.
    if (!valid(setting, loaded)) {
        TAMO_LOG_W(kTag, "Invalid %s setting, loading default", setting.name);
        loaded = setting.default_value.string_value;
    }
    // strncpy writes no terminator for a source of kServerAddressMax characters or more, hence the
    // explicit one.
    std::strncpy(value, loaded, kServerAddressMax);
    value[kServerAddressMax] = '\0';
    tamo_string_free(text);
}

// Bools have no validator: whatever was read, or the fallback, is kept as it is.
void load_bool(JsonConfig* config, const SntpSetting& setting, bool* value) {
    const bool fallback = setting.default_value.bool_value;
    if (json_config_read_bool(config, setting.name, value, &fallback) != JsonConfigStatusOk) {
        TAMO_LOG_W(kTag, "Failed to load %s setting, using default", setting.name);
    }
}

// An invalid value is not written, so the key keeps what the file already held.
void save_int(JsonConfig* config, const SntpSetting& setting, const int32_t* value) {
    if (!valid(setting, value)) {
        TAMO_LOG_W(kTag, "Invalid %s setting save attempt", setting.name);
        return;
    }
    json_config_write_int(config, setting.name, *value);
}

void save_string(JsonConfig* config, const SntpSetting& setting, const char* value) {
    if (!valid(setting, value)) {
        TAMO_LOG_W(kTag, "Invalid %s setting save attempt", setting.name);
        return;
    }
    json_config_write_str(config, setting.name, value);
}

void save_bool(JsonConfig* config, const SntpSetting& setting, const bool* value) {
    json_config_write_bool(config, setting.name, *value);
}

}  // namespace

// Rows follow SntpSettingIdx order, matching field_of. Intervals are in seconds, and the timezone
// is in minutes: -720..840 is -12 h to +14 h, with a default of 240, +4 h. Background sync runs
// from 2 h to 48 h (default 3 h), retry from 5 min to 1 h (default 10 min), and boot delay from 1
// to 10 min (default 5 min).
const SntpSetting kSntpSettings[SntpSettingIdxCount] = {
    {"timezone", {.int_value = 240}, int_in_range<-720, 840>, SntpSettingTypeInt},
    {"background_sync_interval",
     {.int_value = 10800},
     int_in_range<7200, 172800>,
     SntpSettingTypeInt},
    {"retry_sync_interval", {.int_value = 600}, int_in_range<300, 3600>, SntpSettingTypeInt},
    {"boot_delay", {.int_value = 300}, int_in_range<60, 600>, SntpSettingTypeInt},
    {"server_address",
     {.string_value = kDefaultServer},
     server_address_valid,
     SntpSettingTypeString},
    {"is_enabled", {.bool_value = true}, nullptr, SntpSettingTypeBool},
};

SntpSettings sntp_settings_default() {
    // The struct is zeroed first, so the server field's last byte stays a terminator even where
    // strncpy writes none.
    SntpSettings settings{};
    for (int i = 0; i < SntpSettingIdxCount; i++) {
        const SntpSetting& setting = kSntpSettings[i];
        void* field = field_of(&settings, i);
        switch (setting.type) {
            case SntpSettingTypeInt:
                *static_cast<int32_t*>(field) = setting.default_value.int_value;
                break;
            case SntpSettingTypeString:
                std::strncpy(static_cast<char*>(field), setting.default_value.string_value,
                             kServerAddressMax);
                break;
            case SntpSettingTypeBool:
                *static_cast<bool*>(field) = setting.default_value.bool_value;
                break;
        }
    }
    return settings;
}

namespace {

// Runs `each(config, setting, index)` for the six settings in order on the open file, then saves
// it. False when the file cannot be opened, read or written.
template <typename Each>
bool for_each_setting(const char* path, Each each) {
    JsonConfig* config = json_config_alloc();
    // Only the Error status aborts; any other open status goes on to the settings loop.
    if (json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        TAMO_LOG_E(kTag, "Failed to open %s", path);
        return false;
    }
    for (int i = 0; i < SntpSettingIdxCount; i++)
        each(config, kSntpSettings[i], i);
    // The write-back happens in json_config_free, so even a load rewrites the file, including any
    // defaults filled in for missing keys.
    if (json_config_free(config) != JsonConfigStatusOk) {
        TAMO_LOG_E(kTag, "Failed to save %s", path);
        return false;
    }
    return true;
}

}  // namespace

bool sntp_settings_load(SntpSettings* settings, const char* path) {
    // Straight into the caller's settings: the service thread's stack is small.
    return for_each_setting(path,
                            [settings](JsonConfig* config, const SntpSetting& setting, int i) {
                                // Each field is reached through field_of and cast by the row's
                                // type, so a row's type must match the field it maps to.
                                void* field = field_of(settings, i);
                                switch (setting.type) {
                                    case SntpSettingTypeInt:
                                        load_int(config, setting, static_cast<int32_t*>(field));
                                        break;
                                    case SntpSettingTypeString:
                                        load_string(config, setting, static_cast<char*>(field));
                                        break;
                                    case SntpSettingTypeBool:
                                        load_bool(config, setting, static_cast<bool*>(field));
                                        break;
                                }
                            });
}

// Values that fail their validator are skipped key by key, so the save still returns true when
// only some keys were written.
bool sntp_settings_save(const SntpSettings* settings, const char* path) {
    return for_each_setting(
        path, [settings](JsonConfig* config, const SntpSetting& setting, int i) {
            const void* field = field_of(settings, i);
            switch (setting.type) {
                case SntpSettingTypeInt:
                    save_int(config, setting, static_cast<const int32_t*>(field));
                    break;
                case SntpSettingTypeString:
                    save_string(config, setting, static_cast<const char*>(field));
                    break;
                case SntpSettingTypeBool:
                    save_bool(config, setting, static_cast<const bool*>(field));
                    break;
            }
        });
}
