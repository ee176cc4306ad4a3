// The simulated card: its size, partition table and the file system of each volume, kept in
// "card/card.txt" of the state folder, and the geometry a file system of a given size gets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fatfs/ff.h"

namespace hostfatfs {

inline constexpr unsigned kVolumeCount = 2;

// Cluster layout of one formatted volume.
struct Geometry {
    BYTE type = 0;                 // FS_FAT12 .. FS_EXFAT; 0: no file system
    uint32_t csize = 0;            // sectors per cluster
    uint32_t clusters = 0;         // data clusters (the FAT has clusters + 2 entries)
    uint32_t system_clusters = 0;  // taken by the file system's own structures (root, bitmap, ...)

    uint64_t cluster_bytes() const { return uint64_t{csize} * FF_SS; }
    // Clusters a file of `size` bytes occupies.
    uint64_t clusters_for(uint64_t size) const {
        return (size + cluster_bytes() - 1) / cluster_bytes();
    }
};

// The file system `f_mkfs` puts on a partition of `sectors` sectors with format bits `fmt` and
// cluster size `au_bytes` (0: chosen by size). Empty when no file system of those kinds fits.
std::optional<Geometry> make_geometry(uint64_t sectors, BYTE fmt, uint32_t au_bytes);

struct VolumeMeta {
    uint64_t start = 0;    // first sector of the partition
    uint64_t sectors = 0;  // 0: no partition
    Geometry geometry;
    std::string label;
};

struct CardMeta {
    uint64_t sectors = 0;
    std::array<VolumeMeta, kVolumeCount> volumes;
};

// The card of the current state folder: read from "card/card.txt", or created as a factory card
// when missing. Empty without a state folder or when the file is unreadable.
std::optional<CardMeta> load_card();
bool save_card(const CardMeta& card);

// The partition table f_fdisk writes for `ptbl` on a card of `sectors` sectors (volumes without
// file systems). False when the first entry is 0 or a partition would be empty.
bool make_partitions(uint64_t sectors, const LBA_t ptbl[4], CardMeta& card);

uint32_t configured_card_sectors();

}  // namespace hostfatfs
