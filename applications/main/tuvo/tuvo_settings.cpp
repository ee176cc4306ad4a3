// The settings file of the focus timer: reading and checking it, writing it whole, and the
// application's start-up step that hands it to the engine.
#include "tuvo_settings.h"

#include <cjson/cJSON.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "storage/storage.h"
#include "tamo.h"

namespace {

constexpr const char* kTag = "Tuvo";
constexpr int kVersion = 0;

// The file is a few hundred bytes. Larger files, and documents nested deeper than any settings
// file is, are refused before parsing: the parser recurses once per level on the caller's stack,
// and a crafted file must not take the application down at every start.
constexpr uint64_t kMaxFileSize = 32 * 1024;
constexpr int kMaxDepth = 16;

// The engine counts in seconds in 32 bits, so a length in minutes must stay below this.
constexpr uint32_t kMaxMinutes = UINT32_MAX / 60;

constexpr std::array<const char*, TuvoTimerModeMax> kModeNames = {"infinite", "simple", "interval"};

struct NumberKey {
    const char* key;
    uint32_t TuvoTimerConfig::*field;
    uint32_t max;
};
constexpr std::array kNumberKeys = {
    NumberKey{"time", &TuvoTimerConfig::time_mn, kMaxMinutes},
    NumberKey{"work_time", &TuvoTimerConfig::work_time_mn, kMaxMinutes},
    NumberKey{"rest_time", &TuvoTimerConfig::rest_time_mn, kMaxMinutes},
    NumberKey{"cycle_count", &TuvoTimerConfig::cycle_count, UINT32_MAX},
};

struct BoolKey {
    const char* key;
    bool TuvoTimerConfig::*field;
};
constexpr std::array kBoolKeys = {
    BoolKey{"enable_autostart", &TuvoTimerConfig::enable_autostart},
    BoolKey{"enable_demo_mode", &TuvoTimerConfig::enable_demo_mode},
};

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

struct DeleteJson {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, DeleteJson>;

// Keys compare as the JSON library's object lookup does: ASCII letters without case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_timer_key(std::string_view name) {
    if (equals_ignoring_case(name, "mode")) return true;
    for (const NumberKey& number : kNumberKeys)
        if (equals_ignoring_case(name, number.key)) return true;
    for (const BoolKey& flag : kBoolKeys)
        if (equals_ignoring_case(name, flag.key)) return true;
    return false;
}

// Brackets outside strings; a text that is not JSON at all passes and fails in the parser.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxDepth) return false;
        } else if (c == '}' || c == ']') {
            depth--;
        }
    }
    return true;
}

// The settings file as a zero-terminated text, or null when it is missing, empty, too large or
// cannot be read whole. The file is closed before returning.
Text read_settings_text(Storage* storage) {
    File* file = storage_file_alloc(storage);
    Text text;
    if (storage_file_open(file, TUVO_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if (size > 0 && size <= kMaxFileSize) {
            text.reset(static_cast<char*>(std::calloc(size + 1, 1)));
            if (storage_file_read(file, text.get(), size) != size) text.reset();
        }
    }
    storage_file_free(file);
    return text;
}

Json parse_settings_text(const Text& text) {
    if (!text || !nesting_within_limit(text.get())) return nullptr;
    return Json{cJSON_Parse(text.get())};
}

// Moves the members of the present file that are not timer settings into `root`, which already
// holds the new "version" and "timer": a save replaces the settings and nothing else.
void keep_foreign_members(Storage* storage, cJSON* root) {
    const Json old = parse_settings_text(read_settings_text(storage));
    if (!cJSON_IsObject(old.get())) return;
    cJSON* timer = cJSON_GetObjectItemCaseSensitive(root, "timer");
    while (cJSON* child = old->child) {
        Json member{cJSON_DetachItemViaPointer(old.get(), child)};
        if (equals_ignoring_case(member->string, "version")) continue;
        if (equals_ignoring_case(member->string, "timer")) {
            if (!cJSON_IsObject(member.get())) continue;
            while (cJSON* timer_child = member->child) {
                Json timer_member{cJSON_DetachItemViaPointer(member.get(), timer_child)};
                if (is_timer_key(timer_member->string)) continue;
                cJSON_AddItemToObject(timer, timer_member->string, timer_member.get());
                timer_member.release();
            }
            continue;
        }
        cJSON_AddItemToObject(root, member->string, member.get());
        member.release();
    }
}

}  // namespace

bool tuvo_settings_parse_timer_config(const cJSON* object, TuvoTimerConfig* config) {
    tamo_check(config);
    if (!cJSON_IsObject(object)) return false;

    const cJSON* mode = cJSON_GetObjectItem(object, "mode");
    if (!cJSON_IsString(mode)) return false;
    bool mode_known = false;
    for (uint32_t index = 0; index < kModeNames.size(); index++) {
        if (equals_ignoring_case(mode->valuestring, kModeNames[index])) {
            config->mode = TuvoTimerMode(index);
            mode_known = true;
        }
    }
    if (!mode_known) return false;

    for (const NumberKey& number : kNumberKeys) {
        const cJSON* item = cJSON_GetObjectItem(object, number.key);
        if (!cJSON_IsNumber(item)) return false;
        // The integer part counts; a negative or oversized value would wrap in the unsigned
        // field and turn into an absurd length.
        const double value = std::trunc(item->valuedouble);
        if (!(value >= 0 && value <= number.max)) return false;
        config->*number.field = uint32_t(value);
    }

    for (const BoolKey& flag : kBoolKeys) {
        const cJSON* item = cJSON_GetObjectItem(object, flag.key);
        if (!cJSON_IsBool(item)) return false;
        config->*flag.field = cJSON_IsTrue(item);
    }

    config->enable_intervals = false;
    return true;
}

bool tuvo_settings_parse(const cJSON* root, TuvoSettings* settings) {
    tamo_check(settings);
    if (!cJSON_IsObject(root)) return false;
    const cJSON* version = cJSON_GetObjectItem(root, "version");
    if (!cJSON_IsNumber(version) || std::trunc(version->valuedouble) != kVersion) return false;
    return tuvo_settings_parse_timer_config(cJSON_GetObjectItem(root, "timer"),
                                            &settings->timer_config);
}

void tuvo_settings_serialize_timer_config(cJSON* root, const TuvoTimerConfig* config) {
    tamo_check(cJSON_IsObject(root));
    tamo_check(config);
    tamo_check(config->mode < TuvoTimerModeMax);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer");
    cJSON_AddStringToObject(timer, "mode", kModeNames[config->mode]);
    for (const NumberKey& number : kNumberKeys)
        cJSON_AddNumberToObject(timer, number.key, config->*number.field);
    for (const BoolKey& flag : kBoolKeys)
        cJSON_AddBoolToObject(timer, flag.key, config->*flag.field);
}

bool tuvo_settings_load(TuvoSettings* settings) {
    tamo_check(settings);
    const TamoRecordRef<Storage> storage(RECORD_STORAGE);
    const Json root = parse_settings_text(read_settings_text(storage.get()));
    return tuvo_settings_parse(root.get(), settings);
}

bool tuvo_settings_save(const TuvoSettings* settings) {
    tamo_check(settings);
    const TamoRecordRef<Storage> storage(RECORD_STORAGE);

    const Json root{cJSON_CreateObject()};
    cJSON_AddNumberToObject(root.get(), "version", kVersion);
    tuvo_settings_serialize_timer_config(root.get(), &settings->timer_config);
    keep_foreign_members(storage.get(), root.get());
    const Text text{cJSON_Print(root.get())};
    const size_t length = std::strlen(text.get());

    File* file = storage_file_alloc(storage.get());
    bool written = false;
    if (storage_file_open(file, TUVO_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        written = storage_file_write(file, text.get(), length) == length;
        // Closing flushes the file; a failed close means the text may not be on the card.
        written = storage_file_close(file) && written;
    }
    storage_file_free(file);
    return written;
}

bool tuvo_settings_load_into_timer(TuvoSettings* settings, TuvoTimer* timer) {
    tamo_check(settings);
    tamo_check(timer);
    const bool loaded = tuvo_settings_load(settings);
    if (loaded) {
        tuvo_timer_set_config(timer, &settings->timer_config);
    } else {
        TAMO_LOG_W(kTag, "Loading default settings");
        tuvo_timer_get_config(timer, &settings->timer_config);
        tuvo_settings_save(settings);
    }
    return loaded;
}
