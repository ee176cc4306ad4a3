/*
 * Prepares the simulated board's storage from outside the firmware. card_is_new tells whether the
 * card folder lacks card.txt. install copies an image folder's bkp and ext subfolders onto the two
 * volumes. prepare_flash makes sure the internal flash holds an image that passes the firmware
 * image check; when none can be read, it seals one from the build's own version record.
 */
#include "factory_image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "boot/corvan_version.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "toolbox/firmware_image.h"

namespace factoryimage {
namespace {

// A long branch name or repository URL is cut to its field rather than keep the device from
// starting.
template <size_t N>
void copy_cut(char (&field)[N], const char* text) {
    // N - 1 leaves room for the terminator: with N 8 and a 12-character text, 7 characters are
    // copied and the null goes at index 7.
    const size_t length = std::min(std::strlen(text), N - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

bool card_is_new() {
    // Only the file's existence counts; its contents are not read.
    return !std::filesystem::exists(std::filesystem::path(hostboard::state_dir()) / "card" /
                                    "card.txt");
}

bool install(const std::string& image_folder, std::string& error) {
    namespace fs = std::filesystem;
    // Index 0 is bkp and index 1 is ext, and each index is passed to volume_folder as the volume
    // number.
    const char* const volumes[] = {"bkp", "ext"};
    for (unsigned volume = 0; volume < 2; ++volume) {
        const fs::path source = fs::path(image_folder) / volumes[volume];
        std::error_code code;
        // A missing subfolder is skipped rather than treated as an error, so an image may carry
        // only one volume; an error from this check also skips it.
        if (!fs::is_directory(source, code)) continue;
        const fs::path target = hostfatfs::volume_folder(volume);
        // Its result is not checked, because code is reused by the copy below, and only the copy's
        // outcome decides.
        fs::create_directories(target, code);
        // overwrite_existing replaces files already on the volume; files there that the image
        // lacks are left in place.
        fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                 code);
        if (code) {
            error =
                "cannot copy " + source.string() + " to " + target.string() + ": " + code.message();
            return false;
        }
    }
    return true;
}

bool prepare_flash(std::string& error) {
    std::vector<uint8_t> image;
    // An image already in flash is kept only if it passes the check; a failing one is reported and
    // never replaced.
    if (hostboard::read_flash_image(image)) {
        const FirmwareImageCheck check = firmware_image_check(image, nullptr);
        if (check == FirmwareImageCheckOk) return true;
        error = std::string("the internal flash holds no bootable firmware image (") +
                firmware_image_check_text(check) + ")";
        return false;
    }
    // The build's image: its version record; the code itself is this program.
    const Version* own = version_get();
    FirmwareImageVersion record;
    record.major = own->major;
    record.minor = own->minor;
    record.target = own->target;
    record.dirty = own->build_is_dirty;
    // A minimum-size image filled with 0xFF, which is then sealed with the record below.
    image.assign(kFirmwareImageMinSize, 0xFF);
    copy_cut(record.version, own->version);
    copy_cut(record.git_hash, own->git_hash);
    copy_cut(record.git_branch, own->git_branch);
    copy_cut(record.build_date, own->build_date);
    copy_cut(record.firmware_origin, own->firmware_origin);
    copy_cut(record.git_origin, own->git_origin);
    // Sealing is checked before programming, so a failed seal never reaches the flash; both
    // failures give the same message.
    if (!firmware_image_seal(image, record) || !hostboard::program_flash_image(image)) {
        error = "cannot program the internal flash in " + hostboard::state_dir();
        return false;
    }
    return true;
}

}  // namespace factoryimage
