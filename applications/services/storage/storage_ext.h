// The card's FAT volumes as storage back ends: the operation table over the FAT interface, the
// mapping of its results onto FS_Error, formatting and re-partitioning. Storage thread only.
#pragma once

#include "fatfs/ff.h"
#include "storage_i.h"

// The backup partition in sectors (256 MiB); the external volume takes the rest of the card.
inline constexpr LBA_t kStorageBackupSectors = 524288;
inline constexpr const char* kStorageLabel = "Corvan SD";

FS_Error storage_ext_parse_error(FRESULT error);

// Binds `storage` to FAT volume `logical_unit` (0: "0:/", 1: "1:/"); does not mount.
void storage_ext_init(StorageData* storage, uint8_t logical_unit);
// 0 when the card answers, 1 otherwise.
int storage_ext_init_bsp();
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// Re-partitions the whole card (backup partition first) and creates exFAT on both volumes.
FS_Error storage_ext_mk_partititons();
