// JSON configuration files over the storage service and cJSON. The file is read whole at open and
// written whole at free, and its handle is never kept open in between.
#include "toolbox/json_config.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "storage/storage.h"
#include "tamo.h"

// State of one open config file. file_path is set by json_config_open even when the open fails.
// root stays null unless the file was parsed or replaced by an empty object. write_pending makes
// json_config_free save the file.
struct JsonConfig {
    TamoString* file_path = nullptr;
    cJSON* root = nullptr;
    bool write_pending = false;
};

namespace {

constexpr const char* kTag = "JsonConfig";
// Appended to the file's path to name the temporary file a save writes first.
constexpr const char* kTemporarySuffix = ".tmp";

// Deleters for unique_ptr, so early returns still release the cJSON tree and the printed text.
struct CJsonDelete {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
struct CJsonTextFree {
    void operator()(char* text) const { cJSON_free(text); }
};

// One storage file handle for the duration of a call, with the record held as long.
class ConfigFile {
  public:
    // storage_ must stay declared before file_, because file_'s initializer uses it. The
    // destructor frees the handle before closing the record, and copying is deleted so each is
    // released once.
    ConfigFile()
        : storage_(static_cast<Storage*>(tamo_record_open(RECORD_STORAGE))),
          file_(storage_file_alloc(storage_)) {}
    ~ConfigFile() {
        storage_file_free(file_);
        tamo_record_close(RECORD_STORAGE);
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    File* get() const { return file_; }
    Storage* storage() const { return storage_; }

  private:
    Storage* storage_;
    File* file_;
};

// Fatal when open failed or was never called.
cJSON* content(JsonConfig* config) {
    tamo_check(config != nullptr);
    tamo_check(config->root != nullptr);  // an open that failed leaves nothing to read or write
    return config->root;
}

// Deleting first keeps the key unique, since cJSON_AddItemToObject on its own would add a second
// member with the same name. A replaced key moves to the end of the object, and root takes
// ownership of item.
JsonConfigStatus replace(JsonConfig* config, const char* key, cJSON* item) {
    tamo_check(key != nullptr);
    cJSON* root = content(config);
    cJSON_DeleteItemFromObject(root, key);
    cJSON_AddItemToObject(root, key, item);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

// The member `key` when it exists with a type `accept` approves, else null.
template <typename Accept>
const cJSON* lookup(JsonConfig* config, const char* key, const void* value, Accept accept) {
    // value is only checked for null here; the caller writes it.
    tamo_check(key != nullptr && value != nullptr);
    const cJSON* item = cJSON_GetObjectItem(content(config), key);
    return item != nullptr && accept(item) ? item : nullptr;
}

// The double closest to the shortest decimal that reads back as `value`, so that 0.1f is saved as
// 0.1 and not as the float's exact binary value.
double shortest_double(float value) {
    // Tries 1 to 9 significant digits, and 9 digits always reproduce a float. For 0.1f, "%.1g"
    // gives "0.1", which reads back equal, so the loop stops at once.
    char text[32];
    for (int digits = 1; digits < 10; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (strtof(text, nullptr) == value) break;
    }
    return strtod(text, nullptr);
}

// Opens a temporary config, reads one key and frees it. The free saves the file when the read
// wrote a default or the file was missing or unusable. When open returns an error, the default is
// stored through Config and nothing is written. The returned status is the read's.
template <typename Config, typename Reader, typename Value, typename Default>
JsonConfigStatus read_single(const char* path, const char* key, Value* value, Default default_value,
                             Reader read) {
    tamo_check(path != nullptr && key != nullptr && value != nullptr);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        Config::store_default(value, default_value);
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = read(config, key, value, default_value);
    json_config_free(config);
    return status;
}

// Returns json_config_free's status, which is the result of the save.
template <typename Writer, typename Value>
JsonConfigStatus write_single(const char* path, const char* key, Value value, Writer write) {
    tamo_check(path != nullptr && key != nullptr);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    write(config, key, value);
    return json_config_free(config);
}

// A null default leaves *value as it was; a string default is copied into the TamoString.
struct PlainDefault {
    template <typename Value>
    static void store_default(Value* value, const Value* default_value) {
        if (default_value != nullptr) *value = *default_value;
    }
    static void store_default(TamoString* value, const char* default_value) {
        if (default_value != nullptr) tamo_string_set_str(value, default_value);
    }
};

// Where a save writes the new text before it replaces the file.
TamoString* temporary_path_of(const char* path) {
    // For example, "/ext/app.json" gives "/ext/app.json.tmp". The caller frees the result.
    return tamo_string_alloc_printf("%s%s", path, kTemporarySuffix);
}

// A save writes the whole text beside the file before the one request that swaps it in, so a
// temporary file next to a missing one is whole, and next to a present one it is a save that
// never reached its swap.
void settle_interrupted_save(Storage* storage, const char* path) {
    TamoString* temporary = temporary_path_of(path);
    const char* temporary_path = tamo_string_get_cstr(temporary);
    if (storage_file_exists(storage, temporary_path)) {
        if (storage_common_exists(storage, path)) {
            storage_simply_remove(storage, temporary_path);
        } else if (storage_common_rename(storage, temporary_path, path) != FSE_OK) {
            TAMO_LOG_E(kTag, "Cannot restore %s", path);
        }
    }
    tamo_string_free(temporary);
}

// Each step runs only when the one before succeeded. The sync comes before close so the text is on
// storage before the rename. A failed write or sync can leave the handle open.
bool write_whole(File* file, const char* path, const char* text) {
    const size_t length = std::strlen(text);
    return storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
           storage_file_write(file, text, length) == length && storage_file_sync(file) &&
           storage_file_close(file);
}

JsonConfigStatus save(JsonConfig* config) {
    const char* path = tamo_string_get_cstr(config->file_path);
    // cJSON_Print produces formatted text, released through cJSON_free when this scope ends.
    const std::unique_ptr<char, CJsonTextFree> text(cJSON_Print(config->root));
    tamo_check(text != nullptr);  // cJSON fails only when out of memory
    ConfigFile file;
    TamoString* temporary = temporary_path_of(path);
    const char* temporary_path = tamo_string_get_cstr(temporary);
    bool saved = write_whole(file.get(), temporary_path, text.get());
    // Closes a handle that write_whole left open after an early failure, before the rename touches
    // the file.
    if (storage_file_is_open(file.get())) storage_file_close(file.get());
    // The rename runs only after a complete write. On any failure the temporary file is removed
    // and the old file stays in place.
    saved = saved && storage_common_rename(file.storage(), temporary_path, path) == FSE_OK;
    if (!saved) storage_simply_remove(file.storage(), temporary_path);
    tamo_string_free(temporary);
    return saved ? JsonConfigStatusOk : JsonConfigStatusError;
}

}  // namespace

JsonConfig* json_config_alloc() {
    return new JsonConfig{};
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    tamo_check(config != nullptr && path != nullptr);
    tamo_check(config->file_path == nullptr);  // open once per config
    // The path is stored before anything can fail, so json_config_free can release it on every
    // path.
    config->file_path = tamo_string_alloc_set_str(path);

    ConfigFile file;
    // Finishes or discards an interrupted save before the file is read.
    settle_interrupted_save(file.storage(), path);
    // FSOM_OPEN_ALWAYS creates a missing file, so a missing file is read as size 0 and ends in the
    // Missing branch.
    if (!storage_file_open(file.get(), path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        return JsonConfigStatusError;
    }
    const uint64_t size = storage_file_size(file.get());
    // Each Error return leaves root null, so free will not save and any read or write is fatal
    // through content.
    if (storage_file_get_error(file.get()) != FSE_OK) return JsonConfigStatusError;

    if (size > 0) {
        // The extra byte holds a terminator, although the parser is also given the length.
        auto text = std::make_unique<char[]>(size + 1);
        if (storage_file_read(file.get(), text.get(), size) != size) return JsonConfigStatusError;
        text[size] = '\0';
        std::unique_ptr<cJSON, CJsonDelete> parsed(cJSON_ParseWithLength(text.get(), size));
        // Only an object has keys; any other document is as unusable as a damaged one.
        if (parsed && cJSON_IsObject(parsed.get())) {
            config->root = parsed.release();
            return JsonConfigStatusOk;
        }
    }
    // An empty, unparsable or non-object file starts over as an empty object marked for writing,
    // so free replaces it. A file holding "[1,2]" ends up as "{}" plus any keys written.
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    tamo_check(config != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    // No root means the open failed, so nothing is saved.
    if (config->write_pending && config->root != nullptr) status = save(config);
    if (config->file_path != nullptr) tamo_string_free(config->file_path);
    // root may be null here; cJSON_Delete accepts null.
    cJSON_Delete(config->root);
    delete config;
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value) {
    if (const cJSON* item = lookup(config, key, value, cJSON_IsNumber)) {
        *value = item->valueint;
        return JsonConfigStatusOk;
    }
    // A missing key, or one with another JSON type, is replaced by the default and marked for
    // writing, yet the status is still Missing. Without a default, *value is not touched.
    if (default_value != nullptr) {
        json_config_write_int(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* value,
                                         const float* default_value) {
    if (const cJSON* item = lookup(config, key, value, cJSON_IsNumber)) {
        *value = static_cast<float>(item->valuedouble);
        return JsonConfigStatusOk;
    }
    if (default_value != nullptr) {
        json_config_write_number(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* value,
                                       const bool* default_value) {
    if (const cJSON* item = lookup(config, key, value, cJSON_IsBool)) {
        *value = cJSON_IsTrue(item);
        return JsonConfigStatusOk;
    }
    if (default_value != nullptr) {
        json_config_write_bool(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, TamoString* value,
                                      const char* default_value) {
    if (const cJSON* item = lookup(config, key, value, cJSON_IsString)) {
        tamo_string_set_str(value, item->valuestring);
        return JsonConfigStatusOk;
    }
    if (default_value != nullptr) {
        json_config_write_str(config, key, default_value);
        tamo_string_set_str(value, default_value);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value) {
    return replace(config, key, cJSON_CreateNumber(value));
}

JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value) {
    // Saving the shortest form keeps the file text short and readable: 0.1f is written as 0.1.
    return replace(config, key, cJSON_CreateNumber(shortest_double(value)));
}

JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value) {
    return replace(config, key, cJSON_CreateBool(value));
}

JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value) {
    tamo_check(value != nullptr);
    return replace(config, key, cJSON_CreateString(value));
}

// The save is requested even when the key was absent.
JsonConfigStatus json_config_delete(JsonConfig* config, const char* key) {
    tamo_check(key != nullptr);
    cJSON_DeleteItemFromObject(content(config), key);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value) {
    return read_single<PlainDefault>(path, key, value, default_value, json_config_read_int);
}

JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* value,
                                                const float* default_value) {
    return read_single<PlainDefault>(path, key, value, default_value, json_config_read_number);
}

JsonConfigStatus json_config_read_single_str(const char* path, const char* key, TamoString* value,
                                             const char* default_value) {
    return read_single<PlainDefault>(path, key, value, default_value, json_config_read_str);
}

// Each single write opens the file, changes one key and rewrites the whole file.
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value) {
    return write_single(path, key, value, json_config_write_int);
}

JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value) {
    return write_single(path, key, value, json_config_write_number);
}

JsonConfigStatus json_config_write_single_str(const char* path, const char* key,
                                              const char* value) {
    tamo_check(value != nullptr);
    return write_single(path, key, value, json_config_write_str);
}
