// Update packages: the manifest parser, its validation on the volumes, the pointer file and the
// install flow, with well-formed and hostile packages.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "hal/tamo_hal.h"
#include "hal/tamo_hal_version.h"
#include "storage_fixture.h"
#include "toolbox/crc32.h"
#include "toolbox/update_config.h"
#include "toolbox/update_fw_tar.h"
#include "toolbox/update_manifest.h"

namespace {

namespace fs = std::filesystem;

// ---- the manifest parser -------------------------------------------------------------------

UpdateManifest parse(const std::string& json, bool* ok = nullptr) {
    // Parses through a heap manifest and returns a copy by value, so each test owns plain data and
    // the allocation is freed before returning. On a failed parse the copy still carries whatever
    // the manifest holds, which the failure cases expect to be version 0.
    UpdateManifest* manifest = updater_manifest_alloc();
    const bool parsed = updater_manifest_init_from_memory(manifest, json.data(), json.size());
    if (ok) *ok = parsed;
    UpdateManifest copy = *manifest;
    updater_manifest_free(manifest);
    return copy;
}

TEST(UpdateManifestTest, FillsEveryFieldAndIgnoresOtherKeys) {
    bool ok = false;
    // Unknown keys such as "extra" with an array value are skipped without failing the parse.
    // 4294967295 is the largest 32-bit value, so the stage CRC must be read with no sign or width
    // loss.
    const UpdateManifest m = parse(R"({"version": 1, "target": 7, "updater_stage": "s.bin",
        "updater_stage_crc32": 4294967295, "updater_resources": "res.tar",
        "updater_sil_fw": "a.bin", "updater_sil_radio_fw": "r.bin", "updater_dfu": "fw.img",
        "update_name": "Spring", "extra": [1]})",
                                   &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(updater_manifest_get_version(&m), 1u);
    EXPECT_EQ(updater_manifest_get_target(&m), 7);
    EXPECT_EQ(updater_manifest_get_stage_crc32(&m), 0xFFFFFFFFu);
    EXPECT_STREQ(updater_manifest_get_path(&m, UpdateManifestPathStage), "s.bin");
    EXPECT_STREQ(updater_manifest_get_path(&m, UpdateManifestPathResources), "res.tar");
    // The updater_sil_fw and updater_sil_radio_fw keys fill the 917 and 917Radio paths. Paths come
    // back exactly as written, with no folder prefix added at parse time.
    EXPECT_STREQ(updater_manifest_get_path(&m, UpdateManifestPath917), "a.bin");
    EXPECT_STREQ(updater_manifest_get_path(&m, UpdateManifestPath917Radio), "r.bin");
    EXPECT_STREQ(updater_manifest_get_path(&m, UpdateManifestPathDfu), "fw.img");
    EXPECT_STREQ(updater_manifest_get_name(&m), "Spring");
}

TEST(UpdateManifestTest, AbsentOrMistypedKeysTakeTheirDefaults) {
    bool ok = false;
    // Every key except target has the wrong JSON type, yet parsing succeeds. 513 is 0x201, so
    // keeping only the low byte leaves 1.
    const UpdateManifest m = parse(R"({"version": "1", "target": 513, "updater_stage": 5,
        "updater_stage_crc32": "x", "updater_dfu": null, "update_name": true})",
                                   &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(m.version, 0u);
    EXPECT_EQ(m.target, 1) << "the target keeps its low 8 bits";
    EXPECT_EQ(m.updater_stage_crc32, 0u);
    // Every path slot is checked, including resources and the two 917 paths, which the text leaves
    // out.
    for (int path = 0; path < UpdateManifestPathCount; ++path)
        EXPECT_STREQ(updater_manifest_get_path(&m, static_cast<UpdateManifestPath>(path)), "");
    EXPECT_STREQ(updater_manifest_get_name(&m), "");
}

TEST(UpdateManifestTest, TextThatIsNotAJsonObjectFails) {
    // The last case shows that a complete object followed by other text is refused, not read up to
    // its closing brace.
    for (const char* text : {"", "{", "[1]", "\"text\"", "{\"version\": 1} trailing"}) {
        SCOPED_TRACE(text);
        bool ok = true;
        const UpdateManifest m = parse(text, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(m.version, 0u);
    }
}

TEST(UpdateManifestTest, PrefixingJoinsTheFolderAndTheTrimmedEntry) {
    struct Case {
        const char* folder;
        const char* entry;
        const char* expected;
    };
    // Traced cases: blanks and the entry's leading slash are trimmed. The folder loses its
    // trailing blanks and slash, so exactly one slash joins the two parts. An entry's trailing
    // slash is dropped but "./" is kept. An empty folder yields a rooted path, and an empty entry
    // stays empty rather than becoming the folder.
    for (const Case& c : {
             Case{"/ext/update/fw", " /stage.bin ", "/ext/update/fw/stage.bin"},
             Case{"/ext/update/fw/ \t", "\n./s.bin/\r", "/ext/update/fw/./s.bin"},
             Case{"1:/", "dir/s.bin", "1:/dir/s.bin"},
             Case{"", "s.bin", "/s.bin"},
             Case{"/ext", "", ""},
         }) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.entry);
        UpdateManifest m;
        m.updater_stage = c.entry;
        m.updater_dfu = c.entry;
        // The stage and DFU slots share one entry to show that every non-empty path is prefixed
        // the same way, while the unset resources path stays empty.
        updater_manifest_prefix_paths(&m, c.folder);
        EXPECT_EQ(m.updater_stage, c.expected);
        EXPECT_EQ(m.updater_dfu, c.expected);
        EXPECT_EQ(m.updater_resources, "");
    }
}

TEST(UpdateManifestTest, ValidationTexts) {
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationOK), "OK");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationStageIntegrityError),
                 "Stage integrity error");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationUnspecifiedError),
                 "Unspecified error");
    // Codes outside the enumeration, whether past its end or negative, all get the same fallback
    // text.
    EXPECT_STREQ(update_config_validation_get_error_str(11), "Unknown error code");
    EXPECT_STREQ(update_config_validation_get_error_str(-1), "Unknown error code");
}

// ---- packages on the volumes ---------------------------------------------------------------

// A tar entry as a fixture: any type flag, any name, optionally cut short.
struct TarEntry {
    // The type flag defaults to '0', a regular file. The flags '1' and '2' with a link target make
    // hard and symbolic links, which the hostile-package test relies on.
    TarEntry(std::string entry_name, std::string entry_data, char entry_type = '0',
             std::string link_target = "")
        : name(std::move(entry_name)),
          data(std::move(entry_data)),
          type(entry_type),
          link(std::move(link_target)) {}
    std::string name;
    std::string data;
    char type;
    std::string link;
};

// Builds a ustar archive in memory: one 512-byte header per entry with octal numeric fields, then
// the data padded to a whole block, then two zero blocks at the end. Names and link targets longer
// than 100 bytes are cut to fit their fields.
std::vector<uint8_t> make_tar(const std::vector<TarEntry>& entries) {
    std::vector<uint8_t> tar;
    for (const TarEntry& entry : entries) {
        uint8_t header[512] = {};
        std::memcpy(header, entry.name.data(), std::min<size_t>(entry.name.size(), 100));
        std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", 0644);
        std::snprintf(reinterpret_cast<char*>(header + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(header + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011zo", entry.data.size());
        std::snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 0);
        header[156] = static_cast<uint8_t>(entry.type);
        std::memcpy(header + 157, entry.link.data(), std::min<size_t>(entry.link.size(), 100));
        std::memcpy(header + 257,
                    "ustar\0"
                    "00",
                    8);
        // The ustar checksum sums all 512 header bytes with its own 8-byte field counted as
        // spaces. The spaces must therefore be in place before the sum, and the octal result then
        // overwrites them.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t byte : header)
            sum += byte;
        std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
        tar.insert(tar.end(), header, header + 512);
        tar.insert(tar.end(), entry.data.begin(), entry.data.end());
        // Rounds up to the next block boundary: a 512-byte header plus the 19-byte stage gives
        // 531, and (531 + 511) / 512 * 512 = 1024.
        tar.resize((tar.size() + 511) / 512 * 512, 0);
    }
    // Two all-zero blocks mark the end of the archive for a tar reader.
    tar.resize(tar.size() + 1024, 0);
    return tar;
}

// Seed 0 gives the plain checksum of the bytes, the value a manifest here must carry for its stage
// to pass validation.
uint32_t crc_of(const std::string& data) {
    return crc32_calc_buffer(0, data.data(), data.size());
}

const std::string kStage = "stage program bytes";

// The DFU entry is always fw.img, matching the image good_package puts in the archive. The stage
// name is inserted as given, so tests can pass padded or empty names.
std::string manifest_json(uint32_t version, unsigned target, const std::string& stage,
                          uint32_t crc) {
    return "{\"version\": " + std::to_string(version) + ", \"target\": " + std::to_string(target) +
           ", \"updater_stage\": \"" + stage +
           "\", \"updater_stage_crc32\": " + std::to_string(crc) + ", \"updater_dfu\": \"fw.img\"}";
}

class UpdatePackageTest : public StorageFixture {
  protected:
    // Installs the capture handler only while the body runs and removes it afterwards, so logged()
    // sees only messages from that run.
    void run_logged(const std::function<void(Storage*)>& body) {
        run([&](Storage* storage) {
            tamo_log_add_handler(log_.as_handler());
            body(storage);
            tamo_log_remove_handler(log_.as_handler());
        });
    }
    bool logged(const std::string& text) const {
        return log_.text().find(text) != std::string::npos;
    }
    // The host file below the "/ext" volume.
    void put(const std::string& path, const std::vector<uint8_t>& bytes) {
        // Writes straight into the host folder, bypassing the storage API, so packages exist
        // before the volume is used.
        const fs::path host = ext_folder() / path;
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Every path below the "/ext" volume, relative to it.
    std::vector<std::string> ext_tree() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(ext_folder())) {
            // The volume model keeps its own bookkeeping files beside the device's.
            if (entry.path().filename().string().find("::") != std::string::npos) continue;
            names.push_back(fs::relative(entry.path(), ext_folder()).string());
        }
        // Sorted so the comparison does not depend on directory iteration order.
        std::sort(names.begin(), names.end());
        return names;
    }

    coretest::LogCapture log_;
};

// A manifest's target must equal this value for validation to pass.
unsigned own_target() {
    return tamo_hal_version_get_hw_target();
}

// Each case passes every check before the one it breaks, so the returned status and log line name
// the first failing check. For example, the empty object fails on version before its target is
// looked at.
TEST_F(UpdatePackageTest, ValidationStopsAtTheFirstFailedCheckWithItsText) {
    struct Case {
        const char* what;
        std::string manifest;  // empty: no manifest file
        UpdateConfigValidation expected;
        std::string log;
    };
    const uint32_t good_crc = crc_of(kStage);
    const unsigned target = own_target();
    // The expected target text masks with 0xFF because the parsed target keeps only its low byte.
    // For a device target of 7, the log reads manifest for '8', device is '7'. The good case's
    // padded " /stage.bin " shows that stage paths are trimmed and resolved against the manifest's
    // folder.
    const std::vector<Case> cases = {
        {"missing", "", UpdateConfigValidationManifestPathInvalid,
         "Failed to open manifest '/ext/pkg/update.json'"},
        {"not json", "{version", UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/pkg/update.json'"},
        {"version 2", manifest_json(2, target, "stage.bin", good_crc),
         UpdateConfigValidationOutdatedManifestVersion,
         "Manifest version mismatch: expected 1, got 2"},
        {"empty object", "{}", UpdateConfigValidationOutdatedManifestVersion, "expected 1, got 0"},
        {"other target", manifest_json(1, target + 1, "stage.bin", good_crc),
         UpdateConfigValidationTargetMismatch,
         "Target mismatch: manifest for '" + std::to_string((target + 1) & 0xFF) +
             "', device is '" + std::to_string(target) + "'"},
        {"no stage", manifest_json(1, target, "", good_crc), UpdateConfigValidationStageMissing,
         "Stage path is empty in manifest"},
        {"absent stage", manifest_json(1, target, "nothing.bin", good_crc),
         UpdateConfigValidationStageMissing, "Failed to open stage file /ext/pkg/nothing.bin"},
        {"one bit off", manifest_json(1, target, "stage.bin", good_crc ^ 0x10),
         UpdateConfigValidationStageIntegrityError, "Stage /ext/pkg/stage.bin CRC mismatch"},
        {"good", manifest_json(1, target, " /stage.bin ", good_crc), UpdateConfigValidationOK,
         "Updater stage from manifest: /ext/pkg/stage.bin"},
    };
    run_logged([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/pkg"));
        ASSERT_TRUE(write_text(storage, "/ext/pkg/stage.bin", kStage));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Removing first, and ignoring the result when nothing is there, makes the missing
            // case start with no manifest. It also keeps an earlier case's manifest from leaking
            // into later ones.
            storage_simply_remove(storage, "/ext/pkg/update.json");
            if (!c.manifest.empty()) {
                ASSERT_TRUE(write_text(storage, "/ext/pkg/update.json", c.manifest));
            }
            // Clearing the log ties each expected line to this case's load alone.
            log_.pieces.clear();
            UpdateConfig* config = update_config_alloc();
            EXPECT_EQ(update_config_load(config, "/ext/pkg/update.json"), c.expected);
            update_config_free(config);
            EXPECT_TRUE(logged(c.log)) << log_.text();
        }
    });
}

TEST_F(UpdatePackageTest, PointerFileHoldsExactlyTheManifestPath) {
    run_logged([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/a_long_folder_name"));
        ASSERT_TRUE(write_text(storage, "/ext/a_long_folder_name/update.json", "{}"));
        ASSERT_TRUE(write_text(storage, "/ext/u.json", "{}"));
        // Writing the longer path first checks that the later, shorter write replaces the content
        // instead of leaving the old tail behind.
        EXPECT_TRUE(
            update_config_write_pointer_file(storage, "/ext/a_long_folder_name/update.json"));
        // A shorter path replaces the longer one whole.
        EXPECT_TRUE(update_config_write_pointer_file(storage, "/ext/u.json"));
        EXPECT_EQ(read_text(storage, kUpdatePointerFilePath), "/ext/u.json");

        // A path that does not exist is refused, and the previous pointer content stays unchanged.
        EXPECT_FALSE(update_config_write_pointer_file(storage, "/ext/none.json"));
        EXPECT_TRUE(logged("Manifest path '/ext/none.json' does not exist"));
        EXPECT_EQ(read_text(storage, kUpdatePointerFilePath), "/ext/u.json");
    });
}

// ---- the install flow ----------------------------------------------------------------------

std::vector<TarEntry> good_package(unsigned target) {
    // The target is a parameter so that a package can differ from a good one only in its target.
    return {
        {"update.json", manifest_json(1, target, "stage.bin", crc_of(kStage))},
        {"stage.bin", kStage},
        {"fw.img", "image"},
    };
}

TEST_F(UpdatePackageTest, FailedInstallsReportTheirStepAndLeaveTheBootModeAlone) {
    std::vector<TarEntry> no_manifest = good_package(own_target());
    // Drops update.json, the first entry.
    no_manifest.erase(no_manifest.begin());
    std::vector<TarEntry> wrong_target = good_package(own_target() + 1);
    std::vector<uint8_t> truncated = make_tar(good_package(own_target()));
    // 512 + 10 bytes keeps the first header and 10 of the manifest's bytes, so the archive opens
    // but unpacking cannot finish.
    truncated.resize(512 + 10);  // the manifest's header and a part of its data
    // Two seven-byte .ths files that the install cannot open as archives; both report the open
    // error.
    std::vector<uint8_t> bad_window = {'H', 'S', 'D', 'S', 0, 20, 4};
    std::vector<uint8_t> no_magic = {'H', 'S', 'D', 'X', 0, 8, 4};

    put("pkgs/no_manifest.tar", make_tar(no_manifest));
    put("pkgs/wrong_target.tar", make_tar(wrong_target));
    put("pkgs/truncated.tar", truncated);
    put("pkgs/bad_window.ths", bad_window);
    put("pkgs/no_magic.ths", no_magic);

    struct Case {
        const char* path;
        UpdateFwTarStatus expected;
        const char* log;
    };
    // The expected texts show that the staging folder is an update folder beside the archive, and
    // that update.json is looked for inside it.
    const std::vector<Case> cases = {
        {"/ext/pkgs/missing.tar", UpdateFwTarStatusErrorOpenTar,
         "Failed to open TAR file /ext/pkgs/missing.tar"},
        {"/ext/pkgs/bad_window.ths", UpdateFwTarStatusErrorOpenTar, "Failed to open TAR file"},
        {"/ext/pkgs/no_magic.ths", UpdateFwTarStatusErrorOpenTar, "Failed to open TAR file"},
        {"/ext/pkgs/truncated.tar", UpdateFwTarStatusErrorUnpackTar,
         "Failed to unpack TAR contents to /ext/pkgs/update"},
        {"/ext/pkgs/no_manifest.tar", UpdateFwTarStatusErrorManifestNotFound,
         "Manifest file not found: /ext/pkgs/update/update.json"},
        {"/ext/pkgs/wrong_target.tar", UpdateFwTarStatusErrorValidateManifest,
         "Failed to load updater configuration: Target mismatch"},
    };
    run_logged([&](Storage* storage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            log_.pieces.clear();
            EXPECT_EQ(update_fw_tar_install(c.path), c.expected);
            EXPECT_TRUE(logged(c.log)) << log_.text();
            // Whichever step fails, the boot mode stays normal and no pointer file appears, so a
            // failed install leaves the next boot unchanged.
            EXPECT_EQ(tamo_hal_nvm_get_boot_mode(), TamoHalNvmBootModeNormal);
            EXPECT_FALSE(storage_file_exists(storage, kUpdatePointerFilePath));
        }
    });
}

TEST_F(UpdatePackageTest, HostileEntriesAreRefusedAndNothingLandsOutsideTheStagingFolder) {
    // The wrong target makes the install unpack and then stop at validation, so what the unpack
    // left behind can be inspected.
    std::vector<TarEntry> entries = good_package(own_target() + 1);  // refused after the unpack
    entries.push_back({"../escaped.txt", "out"});
    entries.push_back({"sub/../../escaped2.txt", "out"});
    entries.push_back({"/ext/absolute.txt", "out"});
    entries.push_back({"link", "", '2', "/ext/pkgs/victim.txt"});
    entries.push_back({"hard", "", '1', "../victim.txt"});
    put("pkgs/hostile.tar", make_tar(entries));
    put("pkgs/victim.txt", {'v'});
    // Leftovers of an earlier install are removed first.
    put("pkgs/update/stale.bin", {'s'});

    run_logged([&](Storage*) {
        EXPECT_EQ(update_fw_tar_install("/ext/pkgs/hostile.tar"),
                  UpdateFwTarStatusErrorValidateManifest);
    });
    // Only the three ordinary entries land in the staging folder. No escaped or absolute file
    // appears anywhere under /ext, neither link is created, victim.txt is still present, and
    // stale.bin is gone.
    EXPECT_EQ(ext_tree(), (std::vector<std::string>{"pkgs", "pkgs/hostile.tar", "pkgs/update",
                                                    "pkgs/update/fw.img", "pkgs/update/stage.bin",
                                                    "pkgs/update/update.json", "pkgs/victim.txt"}));
    EXPECT_TRUE(logged("Cleaning up directory recursively: /ext/pkgs/update"));
    EXPECT_TRUE(logged("not extracting unsupported type \"link\""));
}

// The install ends in a reset, which leaves the test program; the program's state folder shows
// what the install left for the next boot.
TEST_F(UpdatePackageTest, SuccessfulInstallWritesThePointerSetsUpdateModeAndResets) {
    put("pkgs/good.tar", make_tar(good_package(own_target())));
    // Forked where it stands, so the child installs into this test's state folder.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child ends through the reset with exit code 0, and EXPECT_EXIT matches the pattern
    // against the child's stderr.
    EXPECT_EXIT(
        {
            run_logged([&](Storage*) {
                // Copies log lines to stderr; without this handler the reboot message would never
                // reach the stream the pattern is matched against.
                tamo_log_add_handler({coretest::write_to_stderr, nullptr});
                update_fw_tar_install("/ext/pkgs/good.tar");
            });
        },
        ::testing::ExitedWithCode(0), "Boot mode set to Update. Rebooting...");
    // Restores the saved style so later death tests run as configured.
    GTEST_FLAG_SET(death_test_style, style);

    // The parent reads the pointer straight from the host folder the child wrote, and it must name
    // the staged manifest.
    std::ifstream pointer(ext_folder() / ".sys_update.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(pointer)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "/ext/pkgs/update/update.json");
    // Checks the NVM state the child saved: byte 12 must hold the update boot mode.
    uint8_t nvm[24] = {};
    ASSERT_TRUE(hostboard::read_state_file("nvm.bin", nvm));
    EXPECT_EQ(nvm[12], TamoHalNvmBootModeUpdate);
}

}  // namespace
