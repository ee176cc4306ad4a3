// The boot-time update hand-off: in update mode `main` calls `platform_boot_to_update`, which finds
// the manifest named by the pointer file on the card, loads the update stage it names, checks the
// stage's CRC-32 and starts it (hal/tamo_hal_boot_update.h). Every failure is silent and ends in a
// return, after which `main` resets into the normal firmware.
//
// The hand-off runs before the scheduler, the services and the storage service exist: it reaches
// the volumes through the FAT interface, by drive number ("0:/" is "/bkp", "1:/" is "/ext"). The
// calls are for that boot path (and for the update stage model of the simulated board); they do not
// log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/update_manifest.h"

// The pointer file "/ext/.sys_update.txt" as the hand-off opens it.
inline constexpr const char* kUpdateBootPointerPath = "1:/.sys_update.txt";
// Accepted sizes: pointer text 1..255 bytes, manifest 1..2047 bytes, stage 1..2 MiB.
inline constexpr size_t kUpdateBootPointerMaxSize = 255;
inline constexpr size_t kUpdateBootManifestMaxSize = 2047;
inline constexpr size_t kUpdateBootStageMaxSize = 2 * 1024 * 1024;

// The two mount records ("0:/" and "1:/").
struct UpdateBootMounts;

// The whole hand-off; returns only when no stage was started.
void platform_boot_to_update();

// Brings up the board's part and allocates the mount records.
UpdateBootMounts* platform_boot_update_sys_init();
// Unmounts both volumes, frees the records and takes the board's part down.
void platform_boot_update_sys_deinit(UpdateBootMounts* mounts);

// Mounts "0:/" and "1:/" at once and queries the free space of both; true only when every step
// succeeded (no card, or a volume without a file system, gives false).
bool platform_boot_update_mount_fs(UpdateBootMounts* mounts);

// The manifest path the pointer file `pointer_path` names, as a FAT path: its text of 1..255 bytes
// with a leading "/ext" replaced by "1:/" and a leading "/bkp" by "0:/" (other text as it is).
// False for a missing, empty or longer file.
bool platform_boot_read_manifest_path(const char* pointer_path, std::string* fat_path);

// The manifest at `path` (1..2047 bytes), parsed, its paths not yet prefixed; null when it cannot
// be read or parsed. Free it with `updater_manifest_free`.
UpdateManifest* platform_boot_load_update_config(const char* path);

// Reads the manifest's stage (1..2 MiB) into `stage` and checks its CRC-32 against the manifest's.
// False, with `stage` emptied, for an empty stage path, a missing file, a size outside the bounds,
// a read error or a CRC mismatch.
bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest,
                                         std::vector<uint8_t>* stage);
