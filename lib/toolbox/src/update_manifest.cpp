/*
 * Holds an update manifest parsed from a JSON object and answers queries on it. A load reads
 * version, target, stage CRC and several path and name strings by exact key; a missing or wrongly
 * typed key becomes 0 or an empty string rather than a failure. Only a root that is not an object,
 * or non-blank text after it, makes a load fail. updater_manifest_prefix_paths then rebases the
 * non-empty paths onto a folder and must run once per load, since a second call prefixes again.
 * The returned strings stay valid until the manifest is reloaded or freed.
 */
#include "toolbox/update_manifest.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string_view>
#include <vector>

#include "tamo.h"

namespace {

struct CJsonDelete {
    // Deleter for unique_ptr, so the parsed tree is freed on every return.
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

uint32_t number_or_zero(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsNumber(item)) return 0;
    // The conversion to an unsigned 32-bit number keeps the low bits of the integer value, so
    // that a CRC written as a signed number still compares equal.
    const double value = item->valuedouble;
    // Example: 3000000000 stays 3000000000, -1 becomes 0xFFFFFFFF, fractions are cut toward zero,
    // and a value from 2^32 up or below -2^31 gives 0.
    if (value >= 0) return value < 4294967296.0 ? static_cast<uint32_t>(value) : 0;
    return value >= -2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(value)) : 0;
}

std::string text_or_empty(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) ? std::string(item->valuestring) : std::string();
}

// Maps each path selector to its string member. UpdateManifestPathCount, or any value outside the
// cases, crashes instead of returning null.
std::string* path_field(UpdateManifest* manifest, UpdateManifestPath path) {
    switch (path) {
        case UpdateManifestPathStage:
            return &manifest->updater_stage;
        case UpdateManifestPathResources:
            return &manifest->updater_resources;
        case UpdateManifestPath917:
            return &manifest->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return &manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return &manifest->updater_dfu;
        case UpdateManifestPathCount:
            break;
    }
    tamo_crash("invalid manifest path");
}

// Text after the JSON value makes the manifest invalid; a terminator is not text.
bool only_space(std::string_view rest) {
    // The explicit length 5 puts the zero byte into the set, where the literal alone would stop
    // before it. Example: "{...}\n\0" passes and "{...} x" fails.
    return rest.find_first_not_of(std::string_view(" \n\r\t\0", 5)) == std::string_view::npos;
}

constexpr std::string_view kSpaceOrSlash = " \n\r\t/";

std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kSpaceOrSlash);
    // Text made only of spaces and slashes trims to empty.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kSpaceOrSlash);
    return text.substr(first, last - first + 1);
}

}  // namespace

UpdateManifest* updater_manifest_alloc() {
    return new UpdateManifest();
}

void updater_manifest_free(UpdateManifest* manifest) {
    tamo_check(manifest);
    delete manifest;
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size) {
    tamo_check(manifest && json);
    *manifest = UpdateManifest();
    const char* end = nullptr;
    const std::unique_ptr<cJSON, CJsonDelete> root(
        cJSON_ParseWithLengthOpts(json, size, &end, false));
    if (!cJSON_IsObject(root.get()) || !only_space(std::string_view(end, json + size - end))) {
        return false;
    }
    manifest->version = number_or_zero(root.get(), "version");
    // Only the low byte of target is kept; for example, 258 becomes 2.
    manifest->target = static_cast<uint8_t>(number_or_zero(root.get(), "target"));
    manifest->updater_stage = text_or_empty(root.get(), "updater_stage");
    manifest->updater_stage_crc32 = number_or_zero(root.get(), "updater_stage_crc32");
    manifest->updater_resources = text_or_empty(root.get(), "updater_resources");
    manifest->updater_sil_fw = text_or_empty(root.get(), "updater_sil_fw");
    manifest->updater_sil_radio_fw = text_or_empty(root.get(), "updater_sil_radio_fw");
    manifest->updater_dfu = text_or_empty(root.get(), "updater_dfu");
    manifest->update_name = text_or_empty(root.get(), "update_name");
    return true;
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, ToolboxFile* file) {
    tamo_check(manifest && file);
    const uint64_t size = file->size();
    if (size == 0 || !file->seek(0)) return false;
    // The buffer is zero-filled with one byte to spare after the data, while init_from_memory is
    // still given the exact size.
    std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
    // A short read or a set error flag fails the load.
    if (file->read(text.data(), static_cast<size_t>(size)) != size || file->has_error()) {
        return false;
    }
    return updater_manifest_init_from_memory(manifest, text.data(), static_cast<size_t>(size));
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder) {
    tamo_check(manifest && folder);
    std::string_view base(folder);
    const size_t base_end = base.find_last_not_of(kSpaceOrSlash);
    // Trailing spaces and slashes are cut from the folder. A folder made only of them becomes
    // empty, giving paths such as "/stage.bin".
    base = base_end == std::string_view::npos ? std::string_view() : base.substr(0, base_end + 1);
    for (int i = 0; i < UpdateManifestPathCount; ++i) {
        std::string* entry = path_field(manifest, static_cast<UpdateManifestPath>(i));
        if (entry->empty()) continue;
        // Example: folder "/ext/fw/update/" and entry " /stage.bin" become
        // "/ext/fw/update/stage.bin"; empty entries were skipped above and stay empty.
        const std::string_view relative = trim(*entry);
        std::string prefixed(base);
        prefixed += '/';
        prefixed += relative;
        *entry = std::move(prefixed);
    }
}

std::string updater_manifest_folder(const std::string& manifest_path) {
    const size_t slash = manifest_path.find_last_of('/');
    // Example: "/ext/fw/m.json" gives "/ext/fw", while "m.json" and "/m.json" both give "".
    return slash == std::string::npos ? std::string() : manifest_path.substr(0, slash);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    tamo_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    tamo_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_stage_crc32(const UpdateManifest* manifest) {
    tamo_check(manifest);
    return manifest->updater_stage_crc32;
}

const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    tamo_check(manifest);
    // The const_cast only lets path_field be shared; the member is only read here.
    return path_field(const_cast<UpdateManifest*>(manifest), path)->c_str();
}

const char* updater_manifest_get_name(const UpdateManifest* manifest) {
    tamo_check(manifest);
    return manifest->update_name.c_str();
}
