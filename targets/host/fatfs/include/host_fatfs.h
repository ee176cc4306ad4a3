// The simulated card below the FAT interface (fatfs/ff.h): where its volumes live on the host and
// how big it is. Used by the simulated device's start-up, tests and benchmarks; firmware code only
// sees ff.h.
//
// Layout inside the device's state folder: "card/card.txt" holds the card's size, partition table
// and the file-system type, cluster size and label of each volume; "card/bkp" and "card/ext" hold
// the files of volume 0 and volume 1. Names the FAT rules reject (such as "card/ext/::order",
// which keeps a folder's creation order) are never shown to the firmware, and symbolic links
// inside a volume folder are neither followed nor listed.
//
// A state folder without a card gets a new one on first access, as the device leaves the factory:
// the size set here, partitioned into a 256 MiB backup partition and the rest, both exFAT, no
// label. Without a state folder (hostboard::state_dir() empty) the card is not ready.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostfatfs {

// Size in 512-byte sectors of a card created from now on (an existing card keeps its size).
// Default: kDefaultCardSectors. Any host thread, while no firmware uses the card.
inline constexpr uint32_t kDefaultCardSectors = 7634944;  // a 4 GB eMMC
void set_card_sectors(uint32_t sectors);

// The sectors of a card size given as a number of bytes with an optional K, M or G (powers of
// 1024), such as "8G" or "512M". False for other text, and for sizes that leave no room for the
// external volume beside the 256 MiB backup partition or do not fit 32-bit sector numbers.
bool parse_card_size(std::string_view text, uint32_t& sectors);

// The host folder of volume 0 or 1 in the current state folder (empty without one).
std::string volume_folder(unsigned volume);

}  // namespace hostfatfs
