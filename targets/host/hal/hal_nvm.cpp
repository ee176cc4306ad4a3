// Non-volatile flags and boot mode. On the device they live in backup RAM; the simulated board
// keeps the same 24-byte record in the file "nvm.bin" of the state folder, written through on every
// change, so it survives a reboot of the simulated device.
#include <array>
#include <cstdio>
#include <cstring>

#include "hal/tamo_hal.h"
#include "host_board.h"
#include "tamo.h"

namespace {

constexpr uint32_t kNvmMagic = 0xB00B0005;
constexpr uint32_t kNvmVersion = 1;
constexpr const char* kNvmFile = "nvm.bin";

enum Word : size_t { kMagic, kVersion, kFlags, kBootMode, kFaultData, kSwitchPos, kWordCount };

// Little-endian words, as in backup RAM.
std::array<uint32_t, kWordCount> backup_ram{};

void load() {
    backup_ram.fill(0);
    const std::string path = hostboard::state_path(kNvmFile);
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char bytes[kWordCount * 4] = {};
        if (std::fread(bytes, 1, sizeof(bytes), f) == sizeof(bytes)) {
            for (size_t i = 0; i < kWordCount; ++i) {
                backup_ram[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16 |
                                static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
            }
        }
        std::fclose(f);
    }
}

void store() {
    const std::string path = hostboard::state_path(kNvmFile);
    if (path.empty()) return;
    unsigned char bytes[kWordCount * 4];
    for (size_t i = 0; i < kWordCount; ++i) {
        for (size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<unsigned char>(backup_ram[i] >> (8 * b));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes, 1, sizeof(bytes), f);
    std::fclose(f);
}

}  // namespace

void tamo_hal_nvm_reset() {
    backup_ram.fill(0);
    backup_ram[kMagic] = kNvmMagic;
    backup_ram[kVersion] = kNvmVersion;
    store();
}

void tamo_hal_nvm_init_early() {
    load();
    if (backup_ram[kMagic] != kNvmMagic || backup_ram[kVersion] != kNvmVersion)
        tamo_hal_nvm_reset();
    tamo_log_set_level(tamo_hal_nvm_is_flag_set(TamoHalNvmFlagDebug) ? TamoLogLevelDebug
                                                                     : TamoLogLevelDefault);
}

void tamo_hal_nvm_init() {
    TAMO_LOG_I("TamoHalNvm", "Init OK");
}

bool tamo_hal_nvm_is_flag_set(TamoHalNvmFlag flag) {
    tamo_check(flag < TamoHalNvmFlagCount);
    return backup_ram[kFlags] & (1u << flag);
}

void tamo_hal_nvm_set_flag(TamoHalNvmFlag flag) {
    tamo_check(flag < TamoHalNvmFlagCount);
    backup_ram[kFlags] |= 1u << flag;
    store();
    tamo_assert(tamo_hal_nvm_is_flag_set(flag));
}

void tamo_hal_nvm_reset_flag(TamoHalNvmFlag flag) {
    tamo_check(flag < TamoHalNvmFlagCount);
    backup_ram[kFlags] &= ~(1u << flag);
    store();
    tamo_assert(!tamo_hal_nvm_is_flag_set(flag));
}

TamoHalNvmBootMode tamo_hal_nvm_get_boot_mode() {
    return static_cast<TamoHalNvmBootMode>(backup_ram[kBootMode] & 0xFF);
}

void tamo_hal_nvm_set_boot_mode(TamoHalNvmBootMode mode) {
    backup_ram[kBootMode] = (backup_ram[kBootMode] & ~0xFFu) | mode;
    store();
}
