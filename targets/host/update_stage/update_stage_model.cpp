// The update stage of the simulated board. On the device the hand-off copies the package's stage
// program to RAM and jumps into it; here the board model takes the stage's place and never runs
// its bytes: it checks that they start with a vector table a processor could start from, then does
// what the stage does on the device and resets:
//
// 1. finds the manifest through the pointer file, as the hand-off does, its paths prefixed;
// 2. reads the main firmware image named by `updater_dfu` and checks it (toolbox/firmware_image.h:
//    header, size, CRC-32, and the board's hardware target); a stage refuses a bad image before it
//    changes anything;
// 3. installs `updater_resources` (a tar or ".ths" archive whose entries "ext/..." and "bkp/..."
//    go to the volumes "/ext" and "/bkp"; other entries, and anything that would leave a volume,
//    are skipped);
// 4. programs the image into the internal flash in one step (the commit point: a stage cut short
//    before it leaves the old image, after it the new one).
//
// The co-processor images (`updater_sil_fw`, `updater_sil_radio_fw`) are the running firmware's
// job after the update, not the stage's. Each step is reported on standard error as the board's
// own messages ("tuvobox-sim: update stage: ..."): the firmware has no log output at this point.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "boot/corvan_version.h"
#include "fat_file_system.h"
#include "fatfs/ff.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_boot_update.h"
#include "host_board.h"
#include "host_console.h"
#include "host_kernel.h"
#include "tamo.h"
#include "toolbox/firmware_image.h"
#include "toolbox/tar_archive.h"
#include "toolbox/update_boot.h"

namespace {

// The RAM the stage is copied to: SRAM from 0x20000000, 2.5 MiB on this microcontroller.
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramSize = 0x280000;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    hostkernel::HostCodeScope host;
    va_list args;
    va_start(args, format);
    char text[256];
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    hostconsole::notice(std::string("tuvobox-sim: update stage: ") + text);
}

uint32_t word(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// A processor started at 0x20000000 loads its stack pointer from word 0 (it must lie in SRAM,
// 8-byte aligned) and continues at word 1 (a Thumb address, odd, inside the stage).
bool has_vector_table(const uint8_t* stage, size_t size) {
    if (size < 8) return false;
    const uint32_t stack = word(stage);
    const uint32_t entry = word(stage + 4);
    const uint32_t entry_address = entry & ~1u;
    return stack > kSramBase && stack <= kSramBase + kSramSize && stack % 8 == 0 &&
           (entry & 1u) != 0 && entry_address >= kSramBase + 8 && entry_address < kSramBase + size;
}

struct Mounts {
    FATFS bkp{};
    FATFS ext{};
    Mounts() { ok = f_mount(&bkp, "0:", 1) == FR_OK && f_mount(&ext, "1:", 1) == FR_OK; }
    ~Mounts() {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
    }
    bool ok = false;
};

bool read_image(const char* path, std::vector<uint8_t>& image) {
    hoststage::FatFile file;
    if (!file.open(path, ToolboxOpenModeRead)) return false;
    const uint64_t size = file.size();
    if (size > kFirmwareImageMaxSize) return false;
    image.resize(static_cast<size_t>(size));
    return file.read(image.data(), image.size()) == image.size() && !file.has_error();
}

// The resources' entries for one volume: those below its folder name, files only (their folders
// are made as they are needed).
struct VolumeFilter {
    std::string_view folder;  // "ext/" or "bkp/"
};

std::string_view without_dot_slash(std::string_view name) {
    while (name.starts_with("./"))
        name.remove_prefix(2);
    return name;
}

bool in_volume(const char* name, bool is_directory, void* context) {
    const auto* filter = static_cast<const VolumeFilter*>(context);
    const std::string_view entry = without_dot_slash(name);
    return !is_directory && entry.starts_with(filter->folder) &&
           entry.size() > filter->folder.size();
}

// "ext/a/b" -> "a/b": the path inside the volume.
void strip_volume_folder(TamoString* name) {
    const std::string_view entry = without_dot_slash(tamo_string_get_cstr(name));
    const size_t slash = entry.find('/');
    const std::string inside(entry.substr(slash + 1));
    tamo_string_set_str(name, inside.c_str());
}

bool install_resources(const char* path) {
    hoststage::FatFileSystem volumes;
    struct Target {
        const char* drive;
        VolumeFilter filter;
    };
    for (const Target& target : {Target{"0:", {"bkp/"}}, Target{"1:", {"ext/"}}}) {
        TarArchive* archive = tar_archive_alloc(&volumes);
        tar_archive_set_file_callback(archive, in_volume,
                                      const_cast<VolumeFilter*>(&target.filter));
        const bool ok = tar_archive_open(archive, path, tar_archive_get_mode_for_path(path)) &&
                        tar_archive_unpack_to(archive, target.drive, strip_volume_folder);
        tar_archive_free(archive);
        if (!ok) return false;
    }
    return true;
}

// The stage's work; false when it stopped before the flash was programmed.
bool run_stage() {
    Mounts mounts;
    if (!mounts.ok) {
        report("the volumes do not mount; nothing installed");
        return false;
    }
    std::string manifest_path;
    UpdateManifest* manifest = nullptr;
    if (!platform_boot_read_manifest_path(kUpdateBootPointerPath, &manifest_path) ||
        !(manifest = platform_boot_load_update_config(manifest_path.c_str()))) {
        report("no manifest; nothing installed");
        return false;
    }
    updater_manifest_prefix_paths(manifest, updater_manifest_folder(manifest_path).c_str());
    const std::string image_path = updater_manifest_get_path(manifest, UpdateManifestPathDfu);
    const std::string resources = updater_manifest_get_path(manifest, UpdateManifestPathResources);
    updater_manifest_free(manifest);

    std::vector<uint8_t> image;
    FirmwareImageVersion version;
    if (!image_path.empty()) {
        if (!read_image(image_path.c_str(), image)) {
            report("cannot read the firmware image %s; nothing installed", image_path.c_str());
            return false;
        }
        const FirmwareImageCheck check = firmware_image_check(image, &version);
        if (check != FirmwareImageCheckOk) {
            report("firmware image %s refused (%s); nothing installed", image_path.c_str(),
                   firmware_image_check_text(check));
            return false;
        }
        if (version.target != version_get()->target) {
            report("firmware image %s is for target %u, this board is %u; nothing installed",
                   image_path.c_str(), static_cast<unsigned>(version.target),
                   static_cast<unsigned>(version_get()->target));
            return false;
        }
    }
    if (!resources.empty()) {
        report("installing resources from %s", resources.c_str());
        if (!install_resources(resources.c_str())) {
            report("resources %s could not be installed; the firmware image stays",
                   resources.c_str());
            return false;
        }
    }
    if (!image.empty()) {
        report("programming firmware image %s", version.version);
        if (!hostboard::program_flash_image(image)) {
            report("the internal flash refused the image; the old one stays");
            return false;
        }
    }
    report("done");
    return true;
}

}  // namespace

void tamo_hal_boot_update_init() {}

void tamo_hal_boot_update_deinit() {}

void platform_boot_jump_to_stage(const uint8_t* stage, size_t size) {
    tamo_check(stage);
    if (!has_vector_table(stage, size)) {
        // The processor would fault on its first step; the reset that follows boots normally.
        report("the stage has no vector table to start from; reset");
    } else {
        report("started (%zu bytes)", size);
        run_stage();
    }
    tamo_hal_power_reset();
}
