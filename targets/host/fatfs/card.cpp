/*
 * Holds the simulated card's size and stores the card's description, its partitions and each
 * volume's file-system geometry, as lines of text in card/card.txt under the state folder.
 * load_card reads that file; when it is missing, load_card builds a factory card from the
 * configured size and saves it first. make_partitions lays out the partition table and
 * make_geometry derives the cluster layout; both only compute, and callers persist the result with
 * save_card. save_card writes a temporary file and renames it over the old one.
 */
#include "card.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_board.h"
#include "host_fatfs.h"

namespace hostfatfs {
namespace {

// Read only when a factory card is built, so changing it does not resize a card that was already
// saved.
std::atomic<uint32_t> card_sectors{kDefaultCardSectors};

// The backup partition of the factory layout.
constexpr LBA_t kBackupSectors = 524288;
// Partitions start here, as the partitioning call leaves the first track to the boot record.
constexpr uint64_t kFirstPartitionSector = 63;

constexpr uint64_t kExfatLimitSectors = 0x4000000;  // from 32 GiB FM_ANY picks exFAT
constexpr uint64_t kFat32FromSectors = 0x40000;     // from 128 MiB FM_ANY picks FAT32
constexpr uint64_t kFat16FromSectors = 0x4000;      // from 8 MiB FAT16, below FAT12
constexpr uint32_t kUpcaseTableBytes = 5836;

// For example, divide_up(5, 4) = 2 and divide_up(8, 4) = 2.
uint64_t divide_up(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit;
}

// Sectors per cluster by volume size: one step per doubling of the size from `unit` sectors on,
// capped by the table's length.
uint32_t cluster_by_size(uint64_t sectors, uint64_t unit, std::initializer_list<uint64_t> steps) {
    // For example, FAT32 with 0x100000 sectors and unit 0x20000 gives a ratio of 8. Steps 1, 2, 4
    // and 8 double csize to 16, and step 16 stops the loop. Six steps cap csize at 64.
    uint32_t csize = 1;
    for (const uint64_t step : steps) {
        if (step > sectors / unit) break;
        csize <<= 1;
    }
    return csize;
}

std::filesystem::path card_file() {
    return std::filesystem::path(hostboard::state_dir()) / "card" / "card.txt";
}

CardMeta factory_card() {
    CardMeta card;
    const uint32_t sectors = configured_card_sectors();
    // The backup partition comes first and the external volume asks for the rest. On a card no
    // larger than the backup, the second entry is 0 and ends the table.
    const LBA_t table[4] = {kBackupSectors, sectors > kBackupSectors ? sectors - kBackupSectors : 0,
                            0, 0};
    // Partitions start at sector 63, so the external request comes up short and is capped. On
    // 1048576 sectors, backup covers 63..524350 and the external volume gets 1048576 - 524351 =
    // 524225 sectors.
    make_partitions(sectors, table, card);
    for (VolumeMeta& volume : card.volumes) {
        if (volume.sectors == 0) continue;
        // Only exFAT is allowed, so a volume too small for it keeps geometry type 0.
        if (auto geometry = make_geometry(volume.sectors, FM_EXFAT, 0)) volume.geometry = *geometry;
    }
    return card;
}

}  // namespace

void set_card_sectors(uint32_t sectors) {
    card_sectors = sectors;
}

bool parse_card_size(std::string_view text, uint32_t& sectors) {
    uint64_t bytes = 0;
    size_t digits = 0;
    // The loop stops once the value exceeds UINT32_MAX, so the multiplication cannot overflow 64
    // bits. The check that follows rejects that case.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' &&
           bytes <= UINT32_MAX) {
        bytes = bytes * 10 + static_cast<uint64_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || bytes > UINT32_MAX) return false;
    const std::string_view unit = text.substr(digits);
    // The suffix must be exactly K, M or G with nothing after it, so "512MB" and "1.5G" are
    // refused. "512M" gives (512 << 20) / FF_SS sectors. Even UINT32_MAX << 30 fits in 64 bits.
    const unsigned shift = unit.empty()  ? 0
                           : unit == "K" ? 10
                           : unit == "M" ? 20
                           : unit == "G" ? 30
                                         : 64;
    if (shift == 64) return false;
    const uint64_t total = (bytes << shift) / FF_SS;
    // The external volume needs at least 1 MiB beside the backup partition.
    constexpr uint64_t kSmallest = kBackupSectors + 2048;
    if (total < kSmallest || total > UINT32_MAX) return false;
    sectors = static_cast<uint32_t>(total);
    return true;
}

uint32_t configured_card_sectors() {
    return card_sectors;
}

std::string volume_folder(unsigned volume) {
    // Volume 0 maps to "bkp" and volume 1 to "ext". The result is empty without a state folder.
    if (hostboard::state_dir().empty() || volume >= kVolumeCount) return {};
    return (std::filesystem::path(hostboard::state_dir()) / "card" / (volume == 0 ? "bkp" : "ext"))
        .string();
}

std::optional<Geometry> make_geometry(uint64_t sectors, BYTE fmt, uint32_t au_bytes) {
    // Format bits that name no file-system kind count as any kind.
    if ((fmt & FM_ANY) == 0) fmt |= FM_ANY;
    Geometry geometry;
    // exFAT wins when it is the only kind allowed or the volume has at least 0x4000000 sectors.
    // FAT32 wins when FAT12/16 is excluded or the volume has at least 0x40000 sectors. For
    // example, FM_ANY with 0x100000 sectors gives FAT32.
    if ((fmt & FM_EXFAT) && ((fmt & FM_ANY) == FM_EXFAT || sectors >= kExfatLimitSectors)) {
        geometry.type = FS_EXFAT;
    } else if ((fmt & FM_FAT32) && ((fmt & FM_FAT) == 0 || sectors >= kFat32FromSectors)) {
        geometry.type = FS_FAT32;
    } else if (fmt & FM_FAT) {
        geometry.type = sectors >= kFat16FromSectors ? FS_FAT16 : FS_FAT12;
    } else {
        return std::nullopt;
    }

    if (au_bytes != 0) {
        // The requested size is used as given (at least 1 sector) and is not rounded to a power of
        // two.
        geometry.csize = std::max<uint32_t>(1, au_bytes / FF_SS);
    } else if (geometry.type == FS_EXFAT) {
        geometry.csize = sectors >= kExfatLimitSectors ? 256 : sectors >= 0x80000 ? 64 : 8;
    } else if (geometry.type == FS_FAT32) {
        geometry.csize = cluster_by_size(sectors, 0x20000, {1, 2, 4, 8, 16, 32});
    } else {
        geometry.csize = cluster_by_size(sectors, 0x1000, {1, 4, 16, 64, 256, 512});
    }

    // The system area: boot sectors, the allocation tables and (FAT12/16) the root directory.
    const uint64_t estimate = sectors / geometry.csize;
    uint64_t system_sectors = 0;
    // estimate counts the whole volume as data clusters, so the tables are sized slightly larger
    // than needed. FAT32 and FAT12/16 keep two tables, exFAT keeps one. FAT12/16 also adds 32
    // sectors of root directory, and FAT12 entries take 1.5 bytes.
    switch (geometry.type) {
        case FS_EXFAT:
            system_sectors = 32 + divide_up((estimate + 2) * 4, FF_SS);
            break;
        case FS_FAT32:
            system_sectors = 32 + 2 * divide_up((estimate + 2) * 4, FF_SS);
            break;
        case FS_FAT16:
            system_sectors = 1 + 2 * divide_up((estimate + 2) * 2, FF_SS) + 32;
            break;
        default:
            system_sectors = 1 + 2 * divide_up((estimate + 2) * 3 / 2 + 1, FF_SS) + 32;
            break;
    }
    // Rounded up to whole clusters, so data starts on a cluster boundary. For example, 530 system
    // sectors with csize 16 become 544.
    system_sectors = divide_up(system_sectors, geometry.csize) * geometry.csize;
    // No file system fits when its own tables would fill the partition.
    if (system_sectors >= sectors) return std::nullopt;
    geometry.clusters = static_cast<uint32_t>((sectors - system_sectors) / geometry.csize);

    const uint64_t cluster_bytes = geometry.cluster_bytes();
    // One bitmap bit per cluster, the fixed up-case table and one root cluster. FAT12/16 keep
    // their root in the system area, so their count stays 0.
    if (geometry.type == FS_EXFAT) {
        // Allocation bitmap, up-case table and root directory.
        geometry.system_clusters =
            static_cast<uint32_t>(divide_up(divide_up(geometry.clusters, 8), cluster_bytes) +
                                  divide_up(kUpcaseTableBytes, cluster_bytes) + 1);
    } else if (geometry.type == FS_FAT32) {
        geometry.system_clusters = 1;  // the root directory
    }
    // No data cluster would remain.
    if (geometry.system_clusters >= geometry.clusters) return std::nullopt;
    return geometry;
}

bool make_partitions(uint64_t sectors, const LBA_t ptbl[4], CardMeta& card) {
    card = CardMeta{};
    card.sectors = sectors;
    uint64_t next = kFirstPartitionSector;
    // Each entry of 100 or less is a percentage of the whole card, not of what is left. For
    // example, 50 on 1000 sectors asks for 500, and 100 asks for everything. Larger entries are
    // sector counts, and each size is capped at the space remaining.
    for (unsigned i = 0; i < 4 && ptbl[i] != 0; ++i) {
        uint64_t size = ptbl[i];
        if (size <= 100) size = size == 100 ? sectors : sectors / 100 * size;
        // A nonzero entry after the card is full makes the whole table fail.
        if (next >= sectors) return false;
        size = std::min(size, sectors - next);
        // Partitions beyond the two volumes are laid out but never mounted.
        if (i < kVolumeCount) card.volumes[i] = VolumeMeta{next, size, {}, {}};
        next += size;
    }
    // Fails when the first entry is 0, which leaves volume 0 without a partition.
    return card.volumes[0].sectors != 0;
}

std::optional<CardMeta> load_card() {
    if (hostboard::state_dir().empty()) return std::nullopt;
    std::ifstream in(card_file());
    if (!in) {
        CardMeta card = factory_card();
        // The factory card is written before it is returned, so later loads read the same layout.
        if (!save_card(card)) return std::nullopt;
        return card;
    }
    CardMeta card;
    std::string line;
    // Each "volume" line holds the index, start, sectors, type, csize, clusters, system clusters
    // and a label. Lines with other keys are ignored.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "sectors") {
            fields >> card.sectors;
        } else if (key == "volume") {
            unsigned index = kVolumeCount;
            fields >> index;
            // An index missing from the line stays at kVolumeCount and rejects the file.
            if (index >= kVolumeCount) return std::nullopt;
            VolumeMeta& volume = card.volumes[index];
            unsigned type = 0;
            fields >> volume.start >> volume.sectors >> type >> volume.geometry.csize >>
                volume.geometry.clusters >> volume.geometry.system_clusters;
            volume.geometry.type = static_cast<BYTE>(type);
            fields.get();  // the space before the label
            std::getline(fields, volume.label);
        }
        // A read that failed only at the end of the line is accepted; this is how getline of an
        // empty label passes. A failure before the end of the line rejects the file.
        if (!fields && !fields.eof()) return std::nullopt;
    }
    // Rejects a file without a nonzero "sectors" line.
    if (card.sectors == 0) return std::nullopt;
    return card;
}

bool save_card(const CardMeta& card) {
    std::error_code error;
    // An error here is ignored; it shows up when the file cannot be opened and flush fails.
    std::filesystem::create_directories(card_file().parent_path(), error);
    const std::filesystem::path temporary = card_file().string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "sectors " << card.sectors << "\n";
        for (unsigned i = 0; i < kVolumeCount; ++i) {
            const VolumeMeta& volume = card.volumes[i];
            out << "volume " << i << " " << volume.start << " " << volume.sectors << " "
                << unsigned{volume.geometry.type} << " " << volume.geometry.csize << " "
                << volume.geometry.clusters << " " << volume.geometry.system_clusters << " "
                << volume.label << "\n";
        }
        // A failed write returns false and leaves the previous card.txt untouched.
        if (!out.flush()) return false;
    }
    // Replaced in one step, so that a crash never leaves half a partition table.
    std::filesystem::rename(temporary, card_file(), error);
    // The save succeeds only if the rename succeeded.
    return !error;
}

}  // namespace hostfatfs
