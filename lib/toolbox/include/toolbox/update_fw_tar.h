// Installing an update package: unpacking it next to itself, validating its manifest and stage,
// writing the pointer file and rebooting into the boot-time hand-off.
//
// Thread context: a thread (never an interrupt) that may block for as long as the unpack takes;
// the storage service must be running.
#pragma once

enum UpdateFwTarStatus {
    UpdateFwTarStatusSuccess = 0,
    UpdateFwTarStatusErrorCreateStagingDir = 1,
    UpdateFwTarStatusErrorOpenTar = 2,
    UpdateFwTarStatusErrorUnpackTar = 3,
    UpdateFwTarStatusErrorManifestNotFound = 4,
    UpdateFwTarStatusErrorValidateManifest = 5,
    UpdateFwTarStatusErrorWritePointerFile = 6,
    UpdateFwTarStatusErrorUnknown = 7,
};

// Installs the package `tar_path` (a tar archive, or a heatshrink-compressed one when its name ends
// in ".ths"): the folder "update" beside it is emptied and receives the package, whose
// "update.json" is validated; then the pointer file names it, the boot mode becomes Update and the
// device resets, so on success the call does not return. Otherwise the running firmware is left as
// it was and the failed step is returned (and logged). Each step is logged at info level, which is
// the progress a user watching the log sees.
UpdateFwTarStatus update_fw_tar_install(const char* tar_path);

// The end of every install once the pointer file names the manifest: boot mode Update, the log
// line "Boot mode set to Update. Rebooting...", 100 ms for the log to leave, reset.
[[noreturn]] void update_fw_reboot_to_update();
