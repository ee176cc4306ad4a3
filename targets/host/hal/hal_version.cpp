// The identity of the simulated board. The microcontroller's unique identifier is the file
// "uid.bin" of the state folder (three little-endian words), drawn at random when the folder has
// none: a new state folder is a new device, and a reboot keeps its identity. The running firmware's
// version record is the one of the image in the internal flash; without a state folder or an image
// there (unit tests), it is the build's own.
#include <array>
#include <random>
#include <string>
#include <vector>

#include "boot/corvan_version.h"
#include "hal/tamo_hal_version.h"
#include "host_board.h"
#include "host_kernel.h"
#include "tamo.h"
#include "toolbox/firmware_image.h"

#ifndef TUVOBOX_BLE_MAC_PREFIX
#error "the build sets TUVOBOX_BLE_MAC_PREFIX, the device address's 3-byte vendor prefix"
#endif

namespace {

constexpr const char* kUidFile = "uid.bin";
constexpr uint8_t kMacPrefix[3] = {TUVOBOX_BLE_MAC_PREFIX};

using UidWords = std::array<uint32_t, 3>;  // the words at 0x0BFA0700, 0x0BFA0704, 0x0BFA0708

UidWords draw_uid() {
    std::random_device source;
    return UidWords{source(), source(), source()};
}

UidWords load_or_create_uid() {
    std::array<uint8_t, 12> bytes{};
    UidWords words{};
    if (hostboard::read_state_file(kUidFile, bytes)) {
        for (size_t i = 0; i < bytes.size(); ++i)
            words[i / 4] |= uint32_t{bytes[i]} << (8 * (i % 4));
        return words;
    }
    words = draw_uid();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    hostboard::write_state_file(kUidFile, bytes);
    return words;
}

struct Identity {
    UidWords uid{};
    std::array<uint8_t, 6> mac{};
    std::string state_dir;
    bool known = false;
};

Identity identity;

// The chip's identity is fixed for a state folder; it is read once per folder.
const Identity& current_identity() {
    if (!identity.known || identity.state_dir != hostboard::state_dir()) {
        hostkernel::HostCodeScope host;
        identity.uid = load_or_create_uid();
        const uint32_t first = identity.uid[0];
        const uint32_t second = identity.uid[1];
        identity.mac = {kMacPrefix[0],
                        kMacPrefix[1],
                        kMacPrefix[2],
                        static_cast<uint8_t>(first >> 16),
                        static_cast<uint8_t>(first),
                        static_cast<uint8_t>(second >> 16)};
        identity.state_dir = hostboard::state_dir();
        identity.known = true;
    }
    return identity;
}

// The record of the image in the internal flash, read again when the flash or the state folder
// changed.
struct FlashRecord {
    FirmwareImageVersion image;
    Version version{};
    std::string state_dir;
    uint32_t generation = 0;
    bool known = false;
    bool valid = false;
};

FlashRecord flash_record;

const Version* flashed_version() {
    FlashRecord& record = flash_record;
    if (!record.known || record.state_dir != hostboard::state_dir() ||
        record.generation != hostboard::flash_generation()) {
        hostkernel::HostCodeScope host;
        std::vector<uint8_t> image;
        record.valid = hostboard::read_flash_image(image) &&
                       firmware_image_check(image, &record.image) == FirmwareImageCheckOk;
        const FirmwareImageVersion& i = record.image;
        record.version =
            Version{kVersionMagic, i.major,  i.minor, i.git_hash,        i.git_branch, i.build_date,
                    i.version,     i.target, i.dirty, i.firmware_origin, i.git_origin};
        record.state_dir = hostboard::state_dir();
        record.generation = hostboard::flash_generation();
        record.known = true;
    }
    return record.valid ? &record.version : version_get();
}

}  // namespace

const Version* tamo_hal_version_get_firmware_version() {
    return flashed_version();
}

void tamo_hal_version_get_uid_str(TamoString* uid) {
    const UidWords& words = current_identity().uid;
    tamo_string_printf(uid, "%08lx%08lx%08lx", static_cast<unsigned long>(words[2]),
                       static_cast<unsigned long>(words[1]), static_cast<unsigned long>(words[0]));
}

const uint8_t* tamo_hal_version_get_ble_mac() {
    return current_identity().mac.data();
}

uint8_t tamo_hal_version_get_hw_target() {
    return tamo_hal_version_get_firmware_version()->target;
}

namespace hostboard {

void load_identity() {
    current_identity();
}

}  // namespace hostboard
