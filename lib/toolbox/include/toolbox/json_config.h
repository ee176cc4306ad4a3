// JSON configuration files: how services keep their settings ("/data/config.json",
// "/data/settings.json", ...). A file holds one JSON object; keys are looked up without letter
// case. Reads take a default that is written back when the key is missing or has the wrong type,
// so a settings file ends up holding every key its service reads. Changes stay in memory until
// `json_config_free`, which saves the whole object at once.
//
// Thread context: any thread, never an interrupt. A `JsonConfig` is used by one thread at a time.
// Open and free block while the storage service reads or writes the file; the file handle is
// closed again before they return, so nothing stays locked between calls, and two threads may use
// the same file one after the other.
//
// Misuse crashes: null arguments (except the documented optional ones), opening a config twice,
// reading or writing a config whose open failed with `JsonConfigStatusError`.
#pragma once

#include <cstdint>

typedef struct JsonConfig JsonConfig;
typedef struct TamoString TamoString;

typedef enum : uint8_t {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,  // the file or the key was missing or unusable
    JsonConfigStatusError = 2,    // opening, reading or writing the file failed
} JsonConfigStatus;

// A closed config, owned by the caller until `json_config_free`.
JsonConfig* json_config_alloc();

// Reads and parses `path` (created empty when missing). A save that a power cut interrupted is
// settled first: a whole new text waiting beside the file replaces a missing file, a partial one
// is dropped. Ok: the file's object is the content.
// Missing: the file was empty or not valid JSON; the content is an empty object and the file is
// replaced at the next save. Error: the file could not be opened or read; only
// `json_config_free` may follow. Blocking.
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);

// Saves the whole object when it changed since the open, then frees the config. The text
// (formatted with tabs) goes to "<path>.tmp" beside the file, is synced, and replaces the file by
// a rename, so that the file always holds either the old or the new settings. Ok when nothing
// needed saving or the save succeeded; Error when it failed (the file is then unchanged).
// Blocking.
JsonConfigStatus json_config_free(JsonConfig* config);

// Reads `key` into `value`. Ok when present with the right JSON type (a number for int and
// number, true/false for bool, a string for str). Otherwise Missing: with a default, the default
// is written under the key (a pending change) and stored into `value`; without one (null), `value`
// is left untouched. An int reads the number's integer part; a number is narrowed to float.
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value);
JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* value,
                                         const float* default_value);
JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* value,
                                       const bool* default_value);
JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, TamoString* value,
                                      const char* default_value);

// Replaces `key` (any letter case) by a new member at the end of the object. Always Ok.
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value);
JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value);
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool value);
JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value);

// Removes `key` if present; the file is saved at free in any case. Always Ok.
JsonConfigStatus json_config_delete(JsonConfig* config, const char* key);

// One-shot reads: open, read with the default rule above, free (which writes a missing key's
// default back at once). Returns the read's status, or Error (with the default, when given, stored
// into `value`) when the file cannot be opened. The save's status is not reported. Blocking.
JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value);
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* value,
                                                const float* default_value);
JsonConfigStatus json_config_read_single_str(const char* path, const char* key, TamoString* value,
                                             const char* default_value);

// One-shot writes: open, write, free; the status of the save, or Error when the open failed.
// Blocking.
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value);
JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value);
JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* value);
