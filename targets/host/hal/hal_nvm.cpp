// Non-volatile flags and boot mode. On the device they live in backup RAM; the simulated board
// keeps the same 24-byte record in the file "nvm.bin" of the state folder, written through on every
// change, so it survives a reboot of the simulated device. A change is read back from the file, as
// the device reads backup RAM back, so a state folder that refuses the write is noticed at once.
#include <array>

#include "hal/tamo_hal.h"
#include "host_board.h"
#include "tamo.h"

namespace {

constexpr uint32_t kNvmMagic = 0xB00B0005;
constexpr uint32_t kNvmVersion = 1;
constexpr const char* kNvmFile = "nvm.bin";

enum Word : size_t { kMagic, kVersion, kFlags, kBootMode, kFaultData, kSwitchPos, kWordCount };
using Record = std::array<uint32_t, kWordCount>;

// The record as the firmware last wrote or read it.
Record backup_ram{};

// Little-endian words, as in backup RAM. Without a state folder the record lives in memory only.
Record read_record() {
    std::array<uint8_t, kWordCount * 4> bytes{};
    if (!hostboard::read_state_file(kNvmFile, bytes)) {
        if (hostboard::state_dir().empty()) return backup_ram;
        return Record{};
    }
    Record record{};
    for (size_t i = 0; i < kWordCount; ++i) {
        record[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16 |
                    static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    }
    return record;
}

void write_record() {
    std::array<uint8_t, kWordCount * 4> bytes;
    for (size_t i = 0; i < kWordCount; ++i) {
        for (size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(backup_ram[i] >> (8 * b));
    }
    hostboard::write_state_file(kNvmFile, bytes);
}

bool record_valid() {
    return backup_ram[kMagic] == kNvmMagic && backup_ram[kVersion] == kNvmVersion;
}

void load_valid_record() {
    backup_ram = read_record();
    if (!record_valid()) tamo_hal_nvm_reset();
}

// Writes the flags word and reads it back.
void write_flags(uint32_t flags) {
    backup_ram[kFlags] = flags;
    write_record();
    backup_ram = read_record();
}

}  // namespace

void tamo_hal_nvm_reset() {
    backup_ram.fill(0);
    backup_ram[kMagic] = kNvmMagic;
    backup_ram[kVersion] = kNvmVersion;
    write_record();
}

void tamo_hal_nvm_init_early() {
    load_valid_record();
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
    write_flags(backup_ram[kFlags] | 1u << flag);
    tamo_assert(tamo_hal_nvm_is_flag_set(flag));
}

void tamo_hal_nvm_reset_flag(TamoHalNvmFlag flag) {
    tamo_check(flag < TamoHalNvmFlagCount);
    write_flags(backup_ram[kFlags] & ~(1u << flag));
    tamo_assert(!tamo_hal_nvm_is_flag_set(flag));
}

TamoHalNvmBootMode tamo_hal_nvm_get_boot_mode() {
    return static_cast<TamoHalNvmBootMode>(backup_ram[kBootMode] & 0xFF);
}

void tamo_hal_nvm_set_boot_mode(TamoHalNvmBootMode mode) {
    backup_ram[kBootMode] = (backup_ram[kBootMode] & ~0xFFu) | mode;
    write_record();
}

namespace hostboard {

void nvm_set_debug_flag() {
    load_valid_record();
    tamo_hal_nvm_set_flag(TamoHalNvmFlagDebug);
}

void nvm_reset() {
    tamo_hal_nvm_reset();
}

}  // namespace hostboard
