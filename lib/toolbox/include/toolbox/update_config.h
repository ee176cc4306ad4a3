// Loading and validating an installed update package's manifest from the volumes, and the pointer
// file that tells the next boot which manifest to install.
//
// Thread context: threads only (never an interrupt); the calls block while the storage service
// serves them. An `UpdateConfig` belongs to the thread that allocated it. Null arguments crash.
#pragma once

#include <cstdint>

#include "storage/storage.h"
#include "toolbox/update_manifest.h"

// Results of `update_config_load`, in the order the checks run.
enum UpdateConfigValidation {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
};

// The file naming the manifest the next boot in update mode installs: its path, no terminator.
inline constexpr const char* kUpdatePointerFilePath = "/ext/.sys_update.txt";
inline constexpr size_t kUpdatePointerMaxLength = 255;

struct UpdateConfig {
    Storage* storage;        // the storage record, held while the config lives
    File* file;              // the handle the manifest and stage are read with
    UpdateManifest* config;  // the loaded manifest, its paths prefixed with its folder
};

UpdateConfig* update_config_alloc();
void update_config_free(UpdateConfig* update_config);

// Loads the manifest at `manifest_path`, prefixes its paths with the manifest's folder and checks,
// stopping at the first failure: it opens (ManifestPathInvalid) and parses (ManifestInvalid), its
// version is 1 (OutdatedManifestVersion), its target is this firmware's (TargetMismatch), its
// stage opens (StageMissing) and the stage's CRC-32 matches (StageIntegrityError). Each failure is
// logged.
UpdateConfigValidation update_config_load(UpdateConfig* update_config, const char* manifest_path);

// The text of a validation result; "Unknown error code" for any other number.
const char* update_config_validation_get_error_str(int validation);

// Writes `manifest_path` (an existing file, at most 255 bytes of path) into the pointer file,
// replacing its content. False, logged, when the manifest is missing, the path is too long or the
// file cannot be written.
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);
