/*
 * Reads a subcommand and a path from the argument string and hands the path to one of two
 * installers. install_manifest validates an unpacked package's manifest, records its path in the
 * update pointer file and reboots into update mode, while install_tar passes an archive to the tar
 * installer. Usage text is printed when either word is missing or the subcommand is unknown.
 */
#include "updater/update_cli.h"

#include <cstdio>
#include <cstring>

#include "hal/tamo_hal.h"
#include "storage/storage.h"
#include "tamo.h"
#include "toolbox/update_config.h"
#include "toolbox/update_fw_tar.h"

namespace {

void print_usage() {
    printf("Usage:\r\nupdate <install|install_tar> path\r\n");
}

// An unpacked package: its manifest validated, the pointer written, then the reboot.
void install_manifest(const char* manifest_path) {
    printf("Installing update bundle from: %s\r\n", manifest_path);
    UpdateConfig* config = update_config_alloc();
    // The configuration is freed right away, because only the validation result is used.
    const UpdateConfigValidation result = update_config_load(config, manifest_path);
    update_config_free(config);
    if (result != UpdateConfigValidationOK) {
        printf("Failed to load updater configuration: %s\r\n",
               update_config_validation_get_error_str(result));
        return;
    }
    printf("Updater configuration valid\r\n");
    // The pointer file is written only after validation passed, so a manifest that fails to load
    // is never recorded.
    auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
    const bool pointed = update_config_write_pointer_file(storage, manifest_path);
    tamo_record_close(RECORD_STORAGE);
    if (!pointed) {
        printf("Failed to write manifest path to pointer file.\r\n");
        return;
    }
    printf("Manifest path written to %s\r\n", kUpdatePointerFilePath);
    printf("Boot mode set to Update. Rebooting...\r\n");
    update_fw_reboot_to_update();
}

void install_tar(const char* tar_path) {
    printf("Installing update bundle from: %s\r\n", tar_path);
    // Returns only when the install failed.
    update_fw_tar_install(tar_path);
    printf("Update failed\r\n");
}

}  // namespace

void update_cli_command(PipeSide*, TamoString* args, void*) {
    TamoString* command = tamo_string_alloc();
    TamoString* path = tamo_string_alloc();
    const bool parsed =
        args_read_string_and_trim(args, command) && args_read_string_and_trim(args, path);
    // Taken before the check, but used only when both words were read.
    const char* name = tamo_string_get_cstr(command);
    if (!parsed) {
        print_usage();
    } else if (strcmp(name, "install") == 0) {
        install_manifest(tamo_string_get_cstr(path));
    } else if (strcmp(name, "install_tar") == 0) {
        install_tar(tamo_string_get_cstr(path));
    } else {
        print_usage();
    }
    tamo_string_free(path);
    tamo_string_free(command);
}
