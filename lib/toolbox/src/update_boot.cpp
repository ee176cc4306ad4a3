/*
 * Runs the boot-time update hand-off. It mounts the two FAT drives, reads a pointer file naming
 * the update manifest, loads the manifest, then loads the stage image it names into memory and
 * jumps to it once its CRC-32 matches. platform_boot_to_update calls the other functions in that
 * order; any failure skips the remaining steps and falls through to unmounting. The
 * UpdateBootMounts object from init holds the FATFS work areas of both drives and must stay alive
 * until deinit, which unmounts before freeing it. FatFile closes its handle at scope exit, so
 * every early return releases the file.
 */
#include "toolbox/update_boot.h"

#include <cstring>
#include <string_view>

#include "fatfs/ff.h"
#include "hal/tamo_hal_boot_update.h"
#include "tamo.h"
#include "toolbox/crc32.h"

// FatFs keeps pointers to these work areas while the drives are mounted, so they live on the heap
// from init to deinit.
struct UpdateBootMounts {
    FATFS bkp{};  // "0:/"
    FATFS ext{};  // "1:/"
};

namespace {

constexpr const char* kBkpDrive = "0:/";
constexpr const char* kExtDrive = "1:/";

// An open FAT file that closes itself.
class FatFile {
  public:
    FatFile() = default;
    // Only a handle whose f_open succeeded is closed.
    ~FatFile() {
        if (open_) f_close(&file_);
    }
    FatFile(const FatFile&) = delete;
    FatFile& operator=(const FatFile&) = delete;

    bool open(const char* path) {
        open_ = f_open(&file_, path, FA_READ | FA_OPEN_EXISTING) == FR_OK;
        return open_;
    }
    FSIZE_t size() const { return f_size(&file_); }
    // Reads exactly `size` bytes.
    bool read_all(void* buffer, size_t size) {
        UINT read = 0;
        // A short read counts as failure, so a truncated file is never taken as complete.
        return f_read(&file_, buffer, static_cast<UINT>(size), &read) == FR_OK && read == size;
    }
    // Reads up to `size` bytes; the count, or -1 on an error.
    long read_some(void* buffer, size_t size) {
        UINT read = 0;
        if (f_read(&file_, buffer, static_cast<UINT>(size), &read) != FR_OK) return -1;
        return static_cast<long>(read);
    }

  private:
    FIL file_{};
    bool open_ = false;
};

bool mount_and_query(FATFS* fs, const char* drive) {
    DWORD free_clusters = 0;
    FATFS* mounted = nullptr;
    // Option 1 mounts at once rather than on first access, and f_getfree then reads the allocation
    // table. A drive that mounts but can't be read therefore fails here.
    return f_mount(fs, drive, 1) == FR_OK && f_getfree(drive, &free_clusters, &mounted) == FR_OK;
}

// The pointer's alias of the running firmware, as a drive path.
std::string to_drive_path(std::string_view text) {
    // Replaces the four-character alias with the FatFs drive prefix and keeps the rest of the
    // text; any other text is returned unchanged.
    if (text.starts_with("/ext")) return std::string(kExtDrive) + std::string(text.substr(4));
    if (text.starts_with("/bkp")) return std::string(kBkpDrive) + std::string(text.substr(4));
    return std::string(text);
}

}  // namespace

void platform_boot_to_update() {
    UpdateBootMounts* mounts = platform_boot_update_sys_init();
    std::string manifest_path;
    if (platform_boot_update_mount_fs(mounts) &&
        platform_boot_read_manifest_path(kUpdateBootPointerPath, &manifest_path)) {
        UpdateManifest* manifest = platform_boot_load_update_config(manifest_path.c_str());
        if (manifest) {
            // Manifest paths are relative to the manifest's own folder, so they are rebased before
            // the stage is looked up.
            updater_manifest_prefix_paths(manifest, updater_manifest_folder(manifest_path).c_str());
            std::vector<uint8_t> stage;
            if (platform_boot_load_and_verify_stage(manifest, &stage)) {
                // The free and deinit that follow run only if the jump returns.
                platform_boot_jump_to_stage(stage.data(), stage.size());
            }
            updater_manifest_free(manifest);
        }
    }
    // Runs on every path, including failed mounts, because init always allocates the mounts.
    platform_boot_update_sys_deinit(mounts);
}

UpdateBootMounts* platform_boot_update_sys_init() {
    tamo_hal_boot_update_init();
    return new UpdateBootMounts();
}

void platform_boot_update_sys_deinit(UpdateBootMounts* mounts) {
    tamo_check(mounts);
    // Unmounting first drops the FatFs registration of each work area before delete frees its
    // memory.
    f_mount(nullptr, kBkpDrive, 0);
    f_mount(nullptr, kExtDrive, 0);
    delete mounts;
    tamo_hal_boot_update_deinit();
}

bool platform_boot_update_mount_fs(UpdateBootMounts* mounts) {
    tamo_check(mounts);
    return mount_and_query(&mounts->bkp, kBkpDrive) && mount_and_query(&mounts->ext, kExtDrive);
}

bool platform_boot_read_manifest_path(const char* pointer_path, std::string* fat_path) {
    tamo_check(pointer_path && fat_path);
    fat_path->clear();
    FatFile file;
    if (!file.open(pointer_path)) return false;
    // One byte more than allowed shows a pointer that is too long.
    char text[kUpdateBootPointerMaxSize + 1];
    const long read = file.read_some(text, sizeof(text));
    // An empty file or a read error (-1) fails as well.
    if (read < 1 || static_cast<size_t>(read) > kUpdateBootPointerMaxSize) return false;
    *fat_path = to_drive_path(std::string_view(text, strnlen(text, static_cast<size_t>(read))));
    return true;
}

UpdateManifest* platform_boot_load_update_config(const char* path) {
    tamo_check(path);
    FatFile file;
    if (!file.open(path)) return nullptr;
    const FSIZE_t size = file.size();
    // Checking the size before reading guarantees the stack buffer of max + 1 bytes holds the file
    // plus the zero placed at text[size].
    if (size < 1 || size > kUpdateBootManifestMaxSize) return nullptr;
    char text[kUpdateBootManifestMaxSize + 1];
    if (!file.read_all(text, static_cast<size_t>(size))) return nullptr;
    text[size] = '\0';
    UpdateManifest* manifest = updater_manifest_alloc();
    // On a parse failure the manifest is freed here, so the caller owns a manifest only when one
    // is returned.
    if (updater_manifest_init_from_memory(manifest, text, static_cast<size_t>(size))) {
        return manifest;
    }
    updater_manifest_free(manifest);
    return nullptr;
}

bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest,
                                         std::vector<uint8_t>* stage) {
    tamo_check(manifest && stage);
    stage->clear();
    const char* path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    FatFile file;
    // An empty stage path means the manifest names no stage.
    if (path[0] == '\0' || !file.open(path)) return false;
    const FSIZE_t size = file.size();
    if (size < 1 || size > kUpdateBootStageMaxSize) return false;
    // The size check above bounds this heap allocation.
    stage->resize(static_cast<size_t>(size));
    if (!file.read_all(stage->data(), stage->size()) ||
        crc32_calc_buffer(0, stage->data(), stage->size()) !=
            updater_manifest_get_stage_crc32(manifest)) {
        // clear and shrink_to_fit release the image memory, and the caller sees an empty stage
        // after any failure.
        stage->clear();
        stage->shrink_to_fit();
        return false;
    }
    return true;
}
