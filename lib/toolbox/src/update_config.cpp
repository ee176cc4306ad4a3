/*
 * Loads an update manifest through the storage service and checks it before an update starts. The
 * manifest must parse, carry the expected format version and this device's hardware target, and
 * name a stage file whose CRC-32 matches the one it records. UpdateConfig bundles the storage
 * record, one reusable File and the manifest: update_config_alloc opens them, update_config_free
 * releases them, and each step opens and closes the same File. update_config_load returns the
 * first failing check as an UpdateConfigValidation, which update_config_validation_get_error_str
 * turns into text.
 */
#include "toolbox/update_config.h"

#include <array>
#include <cstring>
#include <string>

#include "hal/tamo_hal_version.h"
#include "tamo.h"
#include "toolbox/storage_file_access.h"

namespace {

constexpr const char* kTag = "Updater";

// The table is indexed by the UpdateConfigValidation value, so its order must follow that
// numbering.
constexpr std::array<const char*, 11> kValidationTexts = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};

UpdateConfigValidation load_manifest(UpdateConfig* update_config, const char* manifest_path) {
    File* file = update_config->file;
    if (!storage_file_open(file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TAMO_LOG_E(kTag, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    toolbox::StorageFile manifest_file(file);
    const bool parsed = updater_manifest_init_from_file(update_config->config, &manifest_file);
    // The File is closed whatever the parse result, so check_stage can reopen it for the stage.
    storage_file_close(file);
    if (!parsed) {
        TAMO_LOG_E(kTag, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }
    return UpdateConfigValidationOK;
}

UpdateConfigValidation check_stage(UpdateConfig* update_config) {
    const UpdateManifest* manifest = update_config->config;
    const char* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if (stage[0] == '\0') {
        TAMO_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    File* file = update_config->file;
    if (!storage_file_open(file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TAMO_LOG_E(kTag, "Failed to open stage file %s", stage);
        return UpdateConfigValidationStageMissing;
    }
    // The CRC covers the stage file as stored. The file is closed before the comparison, so both
    // outcomes leave it closed.
    const uint32_t crc = crc32_calc_file(file, nullptr, nullptr);
    storage_file_close(file);
    const uint32_t expected = updater_manifest_get_stage_crc32(manifest);
    if (crc != expected) {
        // The casts to unsigned long match %lX wherever uint32_t is a different type.
        TAMO_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                   static_cast<unsigned long>(expected), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

UpdateConfig* update_config_alloc() {
    auto* update_config = new UpdateConfig();
    // The storage record stays open for the life of this UpdateConfig and is closed in
    // update_config_free.
    update_config->storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    update_config->file = storage_file_alloc(update_config->storage);
    update_config->config = updater_manifest_alloc();
    return update_config;
}

void update_config_free(UpdateConfig* update_config) {
    tamo_check(update_config);
    updater_manifest_free(update_config->config);
    storage_file_free(update_config->file);
    tamo_record_close(RECORD_STORAGE);
    delete update_config;
}

UpdateConfigValidation update_config_load(UpdateConfig* update_config, const char* manifest_path) {
    tamo_check(update_config && manifest_path);
    const UpdateConfigValidation loaded = load_manifest(update_config, manifest_path);
    if (loaded != UpdateConfigValidationOK) return loaded;

    UpdateManifest* manifest = update_config->config;
    // Rebasing must come before the stage check, since the stage path in the manifest is relative
    // to its folder. Example: "/ext/fw/update/m.json" gives the folder "/ext/fw/update".
    updater_manifest_prefix_paths(manifest, updater_manifest_folder(manifest_path).c_str());
    TAMO_LOG_I(kTag, "Updater stage from manifest: %s",
               updater_manifest_get_path(manifest, UpdateManifestPathStage));

    // Version is tested before target, so an old manifest reports OutdatedManifestVersion even if
    // its target is also wrong.
    if (updater_manifest_get_version(manifest) != kUpdateManifestVersion) {
        TAMO_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu",
                   static_cast<int>(kUpdateManifestVersion),
                   static_cast<unsigned long>(updater_manifest_get_version(manifest)));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t device_target = tamo_hal_version_get_hw_target();
    if (updater_manifest_get_target(manifest) != device_target) {
        TAMO_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'",
                   static_cast<unsigned>(updater_manifest_get_target(manifest)),
                   static_cast<unsigned>(device_target));
        return UpdateConfigValidationTargetMismatch;
    }
    // The stage check comes last because it reads the whole stage file to compute its CRC.
    return check_stage(update_config);
}

const char* update_config_validation_get_error_str(int validation) {
    // Negative or out-of-range codes get a fixed text instead of indexing past the table.
    if (validation < 0 || static_cast<size_t>(validation) >= kValidationTexts.size()) {
        return "Unknown error code";
    }
    return kValidationTexts[static_cast<size_t>(validation)];
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    tamo_check(storage && manifest_path);
    TAMO_LOG_D(kTag, "Saving '%s' to pointer file", manifest_path);
    if (!storage_file_exists(storage, manifest_path)) {
        TAMO_LOG_E(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    // The boot-time hand-off ignores a longer pointer; refusing it here reports the failure now.
    const size_t length = std::strlen(manifest_path);
    if (length > kUpdatePointerMaxLength) {
        TAMO_LOG_E(kTag, "Manifest path '%s' is longer than %u bytes", manifest_path,
                   static_cast<unsigned>(kUpdatePointerMaxLength));
        return false;
    }
    File* file = storage_file_alloc(storage);
    // FSOM_CREATE_ALWAYS replaces any previous pointer. Only the path bytes are written, with no
    // terminator or newline.
    bool ok = storage_file_open(file, kUpdatePointerFilePath, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
        TAMO_LOG_E(kTag, "Failed to open pointer file %s for writing: %s", kUpdatePointerFilePath,
                   storage_file_get_error_desc(file));
    } else if (storage_file_write(file, manifest_path, length) != length) {
        TAMO_LOG_E(kTag, "Failed to write to pointer file %s: %s", kUpdatePointerFilePath,
                   storage_file_get_error_desc(file));
        ok = false;
    }
    // The File is freed on the success and failure paths alike.
    storage_file_free(file);
    return ok;
}
