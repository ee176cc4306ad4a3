/*
 * Installs a firmware update packed as a tar file. It empties and recreates an "update" folder
 * next to the tar, unpacks the archive into it, and checks the manifest found there. It then
 * writes the pointer file naming that manifest and reboots into update mode. Each step returns its
 * own UpdateFwTarStatus on failure and stops the sequence, so the boot mode is set only after the
 * pointer file is written.
 */
#include "toolbox/update_fw_tar.h"

#include <string>

#include "hal/tamo_hal.h"
#include "tamo.h"
#include "toolbox/storage_file_access.h"
#include "toolbox/update_config.h"

namespace {

constexpr const char* kTag = "UpdateFwTar";
constexpr uint32_t kRebootDelayMs = 100;

bool prepare_staging_dir(Storage* storage, const std::string& staging_dir) {
    // An existing staging folder is removed first, so files from an earlier package can't mix with
    // this one.
    if (storage_dir_exists(storage, staging_dir.c_str())) {
        TAMO_LOG_I(kTag, "Cleaning up directory recursively: %s", staging_dir.c_str());
        storage_simply_remove_recursive(storage, staging_dir.c_str());
    }
    // The exists check confirms the folder is really there after mkdir.
    return storage_simply_mkdir(storage, staging_dir.c_str()) &&
           storage_dir_exists(storage, staging_dir.c_str());
}

UpdateFwTarStatus unpack(Storage* storage, const char* tar_path, const std::string& staging_dir) {
    TarArchive* archive = tar_archive_alloc(storage);
    UpdateFwTarStatus status = UpdateFwTarStatusSuccess;
    if (!tar_archive_open(archive, tar_path, tar_archive_get_mode_for_path(tar_path))) {
        TAMO_LOG_E(kTag, "Failed to open TAR file %s", tar_path);
        status = UpdateFwTarStatusErrorOpenTar;
    } else if (!tar_archive_unpack_to(archive, staging_dir.c_str(), nullptr)) {
        TAMO_LOG_E(kTag, "Failed to unpack TAR contents to %s", staging_dir.c_str());
        status = UpdateFwTarStatusErrorUnpackTar;
    }
    // The archive is freed whether opening or unpacking failed or succeeded.
    tar_archive_free(archive);
    return status;
}

UpdateFwTarStatus validate(const std::string& manifest_path) {
    // A fresh UpdateConfig serves only this check and is freed before returning, which also closes
    // its storage record.
    UpdateConfig* update_config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(update_config, manifest_path.c_str());
    update_config_free(update_config);
    if (result == UpdateConfigValidationOK) return UpdateFwTarStatusSuccess;
    TAMO_LOG_E(kTag, "Failed to load updater configuration: %s",
               update_config_validation_get_error_str(result));
    return UpdateFwTarStatusErrorValidateManifest;
}

}  // namespace

UpdateFwTarStatus update_fw_tar_install(const char* tar_path) {
    tamo_check(tar_path);
    TamoRecordRef<Storage> storage(RECORD_STORAGE);
    // Example: "/ext/fw/pkg.tar" gives the staging folder "/ext/fw/update"; a tar path with no '/'
    // gives an empty folder and so "/update".
    const std::string staging_dir = updater_manifest_folder(tar_path) + "/update";
    const std::string manifest_path = staging_dir + "/" + kUpdateManifestName;

    if (!prepare_staging_dir(storage.get(), staging_dir)) {
        TAMO_LOG_E(kTag, "Failed to create package directory: %s", staging_dir.c_str());
        return UpdateFwTarStatusErrorCreateStagingDir;
    }
    const UpdateFwTarStatus unpacked = unpack(storage.get(), tar_path, staging_dir);
    if (unpacked != UpdateFwTarStatusSuccess) {
        if (unpacked == UpdateFwTarStatusErrorUnpackTar) {
            TAMO_LOG_E(kTag, "Failed to unpack update TAR.");
        }
        return unpacked;
    }
    // Checked before validation so a missing manifest is reported apart from an invalid one.
    if (!storage_file_exists(storage.get(), manifest_path.c_str())) {
        TAMO_LOG_E(kTag, "Manifest file not found: %s", manifest_path.c_str());
        return UpdateFwTarStatusErrorManifestNotFound;
    }
    const UpdateFwTarStatus validated = validate(manifest_path);
    if (validated != UpdateFwTarStatusSuccess) return validated;
    if (!update_config_write_pointer_file(storage.get(), manifest_path.c_str())) {
        TAMO_LOG_E(kTag, "Failed to write manifest path to pointer file.");
        return UpdateFwTarStatusErrorWritePointerFile;
    }
    update_fw_reboot_to_update();
}

void update_fw_reboot_to_update() {
    // The boot mode is written to NVM before the reset, so it is in place when the device
    // restarts.
    tamo_hal_nvm_set_boot_mode(TamoHalNvmBootModeUpdate);
    TAMO_LOG_I(kTag, "Boot mode set to Update. Rebooting...");
    // A 100 ms pause separates the log line from the reset.
    tamo_delay_ms(kRebootDelayMs);
    tamo_hal_power_reset();
}
