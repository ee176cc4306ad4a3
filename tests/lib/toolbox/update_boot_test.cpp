// The boot-time update hand-off on the simulated card: the pointer file and its rewrites, the size
// limits of pointer, manifest and stage, the stage's CRC-32, and the whole hand-off up to the
// simulated board's update stage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "hal/tamo_hal.h"
#include "hal/tamo_hal_version.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "sim_harness.h"
#include "storage_fixture.h"
#include "toolbox/crc32.h"
#include "toolbox/firmware_image.h"
#include "toolbox/update_boot.h"

namespace {

namespace fs = std::filesystem;

// A fresh card in a temporary state folder; the hand-off mounts it itself, without the service.
class UpdateBootTest : public StorageFixture {
  protected:
    // Writes a file below the "/ext" volume.
    void put(const std::string& path, const std::string& bytes) {
        const fs::path host = ext_folder() / path;
        fs::create_directories(host.parent_path());
        // Opening without append replaces an earlier file, so each case sees only its own bytes.
        std::ofstream(host, std::ios::binary) << bytes;
    }

    // Runs `body` on the simulated CPU with both volumes mounted as the hand-off mounts them.
    void with_volumes(const std::function<void()>& body) {
        // Mounting is checked with EXPECT, not ASSERT, so the body still runs and the volumes are
        // released even if mounting fails.
        sim::run([&] {
            UpdateBootMounts* mounts = platform_boot_update_sys_init();
            EXPECT_TRUE(platform_boot_update_mount_fs(mounts));
            body();
            platform_boot_update_sys_deinit(mounts);
            return 0;
        });
    }
};

TEST_F(UpdateBootTest, PointerFileNamesTheManifestAsADrivePath) {
    struct Case {
        std::string pointer;  // "-" for no pointer file
        bool found;
        std::string path;
    };
    // "/ext" maps to drive "1:/" and "/bkp" to "0:/", each keeping the rest of the path, while a
    // path already in drive form passes through. The 255-byte pointer is accepted and the 256-byte
    // one refused.
    const std::vector<Case> cases = {
        {"/ext/update/fw/update.json", true, "1://update/fw/update.json"},
        {"/bkp/pkg/update.json", true, "0://pkg/update.json"},
        {"1:/pkg/update.json", true, "1:/pkg/update.json"},
        {"/" + std::string(254, 'a'), true, "/" + std::string(254, 'a')},
        {"/" + std::string(255, 'a'), false, ""},  // 256 bytes
        {"", false, ""},
        {"-", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer.substr(0, 40));
        // The pointer file is deleted first, so a case without one does not see the previous
        // case's file.
        fs::remove(ext_folder() / ".sys_update.txt");
        if (c.pointer != "-") put(".sys_update.txt", c.pointer);
        with_volumes([&] {
            // On failure the path is expected to be cleared from "stale" to "".
            std::string path = "stale";
            EXPECT_EQ(platform_boot_read_manifest_path(kUpdateBootPointerPath, &path), c.found);
            EXPECT_EQ(path, c.path);
        });
    }
}

TEST_F(UpdateBootTest, ManifestMustHoldOneTo2047Bytes) {
    const std::string object = R"({"version": 1, "updater_stage": "s.bin"})";
    // Padded with blanks inside the object, so that every size is still valid JSON.
    auto sized = [&](size_t size) {
        // The closing brace is moved to after the blanks, giving exactly `size` bytes; `size` must
        // be at least the object's length.
        return object.substr(0, object.size() - 1) + std::string(size - object.size(), ' ') + "}";
    };
    struct Case {
        std::string text;
        bool loads;
    };
    const std::vector<Case> cases = {
        {sized(2047), true}, {sized(2048), false}, {"", false}, {"{\"version\": ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        put("pkg/update.json", c.text);
        with_volumes([&] {
            UpdateManifest* manifest = platform_boot_load_update_config("1://pkg/update.json");
            EXPECT_EQ(manifest != nullptr, c.loads);
            if (manifest) {
                EXPECT_STREQ(updater_manifest_get_path(manifest, UpdateManifestPathStage), "s.bin");
                updater_manifest_free(manifest);
            }
        });
    }
}

TEST_F(UpdateBootTest, StageIsLoadedOnlyWhenItsCrcMatches) {
    const std::string stage = "a stage image";
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    put("pkg/stage.bin", stage);
    put("pkg/empty.bin", "");
    // One byte over the stage limit.
    put("pkg/big.bin", std::string(kUpdateBootStageMaxSize + 1, 's'));
    struct Case {
        const char* path;
        uint32_t crc;
        bool loads;
    };
    for (const Case& c :
         {Case{"1:/pkg/stage.bin", crc, true}, Case{"1:/pkg/stage.bin", crc ^ 1, false},
          Case{"", crc, false}, Case{"1:/pkg/none.bin", crc, false},
          Case{"1:/pkg/empty.bin", 0, false}, Case{"1:/pkg/big.bin", 0, false}}) {
        SCOPED_TRACE(c.path);
        with_volumes([&] {
            UpdateManifest* manifest = updater_manifest_alloc();
            manifest->updater_stage = c.path;
            manifest->updater_stage_crc32 = c.crc;
            // The vector starts non-empty, and every refused case is expected to leave it empty.
            std::vector<uint8_t> loaded = {1};
            EXPECT_EQ(platform_boot_load_and_verify_stage(manifest, &loaded), c.loads);
            EXPECT_EQ(std::string(loaded.begin(), loaded.end()), c.loads ? stage : "");
            updater_manifest_free(manifest);
        });
    }
}

TEST_F(UpdateBootTest, WithoutACardTheHandOffReturns) {
    // An empty state folder leaves the board with no card, so mounting fails.
    hostboard::set_state_dir("");
    sim::run([] {
        UpdateBootMounts* mounts = platform_boot_update_sys_init();
        EXPECT_FALSE(platform_boot_update_mount_fs(mounts));
        platform_boot_update_sys_deinit(mounts);
        platform_boot_to_update();  // returns: nothing was started
        return 0;
    });
}

// A package unpacked on "/ext": the manifest names the stage and a firmware image.
class UpdateHandOffTest : public UpdateBootTest {
  protected:
    void put_package(uint32_t stage_crc_flip) {
        std::string stage(16, '\0');
        // Two 32-bit words at the start of the 16-byte stage, the rest zero.
        const uint32_t words[2] = {0x20040000, 0x20000009};
        std::memcpy(stage.data(), words, sizeof(words));
        const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size()) ^ stage_crc_flip;
        // The smallest allowed image is sealed for this board's hardware target with version
        // "9.8.7", which the flashed image is checked for later.
        std::vector<uint8_t> image(kFirmwareImageMinSize, 0xFF);
        FirmwareImageVersion version;
        version.target = tamo_hal_version_get_hw_target();
        firmware_image_set_text(version.version, "9.8.7");
        ASSERT_TRUE(firmware_image_seal(image, version));
        put("update/fw/stage.bin", stage);
        put("update/fw/fw.img", std::string(image.begin(), image.end()));
        put("update/fw/update.json",
            R"({"version": 1, "updater_stage": " /stage.bin ", "updater_dfu": "fw.img", )"
            R"("updater_stage_crc32": )" +
                std::to_string(crc) + "}");
        // The pointer names the manifest by its "/ext" path, which the hand-off maps to drive
        // form.
        put(".sys_update.txt", "/ext/update/fw/update.json");
    }

    std::string flashed_version() {
        std::vector<uint8_t> image;
        FirmwareImageVersion version;
        if (!hostboard::read_flash_image(image) ||
            firmware_image_check(image, &version) != FirmwareImageCheckOk) {
            return "none";
        }
        return version.version;
    }
};

TEST_F(UpdateHandOffTest, AStageWithAWrongCrcIsNotStarted) {
    // Flipping the top bit makes the stored CRC wrong, so the hand-off must return without the
    // stage touching the flash.
    put_package(0x80000000);
    sim::run([] {
        platform_boot_to_update();
        return 0;
    });
    EXPECT_EQ(flashed_version(), "none");
}

// The stage ends in a reset, which leaves the test program; the state folder shows what it did.
TEST_F(UpdateHandOffTest, TheStageProgramsTheImageAndResets) {
    put_package(0);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The style is saved and restored around the death test so the setting does not carry into
    // later tests.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The stage's reset exits the child process with code 0, and its output must contain the
    // programming line for version "9.8.7".
    EXPECT_EXIT(sim::run([] {
                    platform_boot_to_update();
                    return 0;
                }),
                ::testing::ExitedWithCode(0), "update stage: programming firmware image 9.8.7");
    GTEST_FLAG_SET(death_test_style, style);
    // The parent reads the flash back from the state folder the child wrote.
    EXPECT_EQ(flashed_version(), "9.8.7");
}

}  // namespace
