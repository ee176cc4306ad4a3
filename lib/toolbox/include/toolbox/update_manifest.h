// The update package's manifest "update.json": parsing with its defaults, path prefixing and the
// getters. Used by the install flow (`update_config.h`) and by the boot-time hand-off, which reads
// the file through its own file access and gives the text to `updater_manifest_init_from_memory`.
//
// A manifest belongs to one thread at a time; no call blocks except
// `updater_manifest_init_from_file`, which blocks while the file is read. Null arguments crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "toolbox/file_access.h"

// The five path entries, for `updater_manifest_get_path`.
enum UpdateManifestPath {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
    UpdateManifestPathCount = 5,
};

// Absent or mistyped keys leave their defaults: 0 for numbers, empty for texts.
struct UpdateManifest {
    uint32_t version = 0;              // manifest format version; 1 is the one this firmware reads
    uint32_t updater_stage_crc32 = 0;  // CRC-32 of the stage file
    std::string updater_stage;         // the update stage program
    std::string updater_resources;     // resources installed into the volumes
    std::string updater_sil_fw;        // the co-processor's application image
    std::string updater_sil_radio_fw;  // the co-processor's radio image
    std::string updater_dfu;           // the main firmware image
    std::string update_name;
    uint8_t target = 0;  // hardware target, the low 8 bits of the manifest's number
};

// The manifest format version this firmware installs.
inline constexpr uint32_t kUpdateManifestVersion = 1;
// The manifest's file name inside a package.
inline constexpr const char* kUpdateManifestName = "update.json";

UpdateManifest* updater_manifest_alloc();
void updater_manifest_free(UpdateManifest* manifest);

// Replaces every field from the JSON text of `size` bytes (need not be terminated). False, with
// the manifest reset to its defaults, when the text is not valid JSON or not an object.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size);

// Reads the open `file` whole from its start and parses it as above. False for an empty file, a
// read error or text that does not parse.
bool updater_manifest_init_from_file(UpdateManifest* manifest, ToolboxFile* file);

// Puts `folder` in front of each non-empty path entry: the folder without trailing whitespace and
// "/", then "/", then the entry without surrounding whitespace and "/". Empty entries stay empty.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* folder);

// The folder a manifest's paths are relative to: `manifest_path` up to its last "/" ("" without
// one). Also the folder of any other path.
std::string updater_manifest_folder(const std::string& manifest_path);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_stage_crc32(const UpdateManifest* manifest);
// The path entry `path` (a fatal check for a value outside the enumeration); "" when empty. Valid
// until the manifest changes.
const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
const char* updater_manifest_get_name(const UpdateManifest* manifest);
