// JSON configuration files through the storage service on the simulated CPU.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "storage_ext.h"
#include "storage_fixture.h"
#include "storage_i.h"
#include "toolbox/json_config.h"

namespace {

using JsonConfigTest = StorageFixture;

TEST_F(JsonConfigTest, OneShotReadOfAMissingFileWritesTheDefaultBack) {
    // With a default given, reading a missing file reports Missing, fills the value and creates
    // the file holding the default.
    run([&](Storage* storage) {
        int32_t value = 0;
        const int32_t fallback = 5;
        EXPECT_EQ(json_config_read_single_int("/ext/settings.json", "count", &value, &fallback),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(read_text(storage, "/ext/settings.json"), "{\n\t\"count\":\t5\n}");

        value = 0;
        // The key lookup ignores case: "COUNT" finds the "count" written above.
        EXPECT_EQ(json_config_read_single_int("/ext/settings.json", "COUNT", &value, nullptr),
                  JsonConfigStatusOk);
        EXPECT_EQ(value, 5);
        // Without a default a missing key leaves the value and the file alone.
        EXPECT_EQ(json_config_read_single_int("/ext/settings.json", "other", &value, nullptr),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(read_text(storage, "/ext/settings.json"), "{\n\t\"count\":\t5\n}");
    });
}

TEST_F(JsonConfigTest, DamagedOrNonObjectFilesAreReplacedWholeAtTheNextSave) {
    run([&](Storage* storage) {
        // The cases are an unclosed object, an array, a bare string and an empty file. Each one
        // opens as Missing, and the next save writes a fresh object holding only the new key.
        for (const char* text : {"{", "[1, 2]", "\"text\"", ""}) {
            SCOPED_TRACE(text);
            ASSERT_TRUE(write_text(storage, "/ext/c.json", text));
            JsonConfig* config = json_config_alloc();
            EXPECT_EQ(json_config_open(config, "/ext/c.json"), JsonConfigStatusMissing);
            EXPECT_EQ(json_config_write_bool(config, "on", true), JsonConfigStatusOk);
            EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
            EXPECT_EQ(read_text(storage, "/ext/c.json"), "{\n\t\"on\":\ttrue\n}");
        }
    });
}

TEST_F(JsonConfigTest, RewrittenKeysMoveToTheEnd) {
    run([&](Storage* storage) {
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/order.json"), JsonConfigStatusMissing);
        json_config_write_int(config, "a", 1);
        json_config_write_str(config, "b", "x");
        // "A" matches "a" regardless of case. The old entry is dropped and the new one is appended
        // under the new spelling, so "b" ends up first.
        json_config_write_int(config, "A", 3);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(read_text(storage, "/ext/order.json"), "{\n\t\"b\":\t\"x\",\n\t\"A\":\t3\n}");
    });
}

TEST_F(JsonConfigTest, WrongTypesAreReplacedByTheDefault) {
    run([&](Storage* storage) {
        // Each value has the wrong type for the reader used below, except "f", which is read as a
        // number, and "i", which is read as an int.
        ASSERT_TRUE(write_text(storage, "/ext/t.json",
                               R"({"n": "seven", "f": 0.25, "b": 1, "s": 2, "i": 41.9})"));
        JsonConfig* config = json_config_alloc();
        ASSERT_EQ(json_config_open(config, "/ext/t.json"), JsonConfigStatusOk);
        int32_t n = 0;
        const int32_t seven = 7;
        // A string where an int is wanted counts as missing, so the default 7 is stored both in n
        // and in the file.
        EXPECT_EQ(json_config_read_int(config, "n", &n, &seven), JsonConfigStatusMissing);
        EXPECT_EQ(n, 7);
        float f = 0;
        // "F" finds the key "f" despite the different case.
        EXPECT_EQ(json_config_read_number(config, "F", &f, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(f, 0.25f);
        bool b = true;
        const bool no = false;
        EXPECT_EQ(json_config_read_bool(config, "b", &b, &no), JsonConfigStatusMissing);
        EXPECT_FALSE(b);
        TamoString* s = tamo_string_alloc();
        EXPECT_EQ(json_config_read_str(config, "s", s, "two"), JsonConfigStatusMissing);
        EXPECT_STREQ(tamo_string_get_cstr(s), "two");
        tamo_string_free(s);
        int32_t i = 0;
        // A fractional number read as an int is cut toward zero: 41.9 gives 41, and the status is
        // Ok, so nothing is replaced.
        EXPECT_EQ(json_config_read_int(config, "i", &i, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(i, 41);
        EXPECT_EQ(json_config_delete(config, "i"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        // "f" keeps its first place. "n", "b" and "s" were replaced by their defaults and so moved
        // to the end in the order they were read, and "i" is gone.
        EXPECT_EQ(read_text(storage, "/ext/t.json"),
                  "{\n\t\"f\":\t0.25,\n\t\"n\":\t7,\n\t\"b\":\tfalse,\n\t\"s\":\t\"two\"\n}");
    });
}

TEST_F(JsonConfigTest, UnchangedConfigsAreNotRewritten) {
    run([&](Storage* storage) {
        const std::string text = R"({"volume": 0.5})";
        ASSERT_TRUE(write_text(storage, "/ext/audio.json", text));
        float volume = 0;
        const float full = 1.0f;
        // The default is not needed here, so the file keeps its original compact text byte for
        // byte.
        EXPECT_EQ(json_config_read_single_number("/ext/audio.json", "volume", &volume, &full),
                  JsonConfigStatusOk);
        EXPECT_EQ(volume, 0.5f);
        EXPECT_EQ(read_text(storage, "/ext/audio.json"), text);
    });
}

TEST_F(JsonConfigTest, FloatsAreSavedAsTheirShortestDecimal) {
    run([&](Storage* storage) {
        // 0.1f is saved as the short text "0.1", and reading it back gives exactly the same float.
        EXPECT_EQ(json_config_write_single_number("/ext/n.json", "v", 0.1f), JsonConfigStatusOk);
        EXPECT_EQ(read_text(storage, "/ext/n.json"), "{\n\t\"v\":\t0.1\n}");
        float v = 0;
        EXPECT_EQ(json_config_read_single_number("/ext/n.json", "v", &v, nullptr),
                  JsonConfigStatusOk);
        EXPECT_EQ(v, 0.1f);
    });
}

TEST_F(JsonConfigTest, OneShotWritesUseTheCallersDataFolder) {
    run([&](Storage* storage) {
        // Run as app "tuvo", the "/data" prefix resolves to that app's folder under
        // "/ext/apps_data". The second one-shot write adds its key to the file rather than
        // replacing the file.
        run_as("tuvo", [] {
            EXPECT_EQ(json_config_write_single_str("/data/settings.json", "name", "desk"),
                      JsonConfigStatusOk);
            EXPECT_EQ(json_config_write_single_int("/data/settings.json", "rounds", 4),
                      JsonConfigStatusOk);
        });
        EXPECT_EQ(read_text(storage, "/ext/apps_data/tuvo/settings.json"),
                  "{\n\t\"name\":\t\"desk\",\n\t\"rounds\":\t4\n}");
    });
}

TEST_F(JsonConfigTest, FilesThatCannotBeOpenedGiveErrorAndTheDefault) {
    run([](Storage*) {
        // "/bkp" is read-only after start-up, and "/nowhere" is on no volume.
        for (const char* path : {"/bkp/config.json", "/nowhere/config.json"}) {
            SCOPED_TRACE(path);
            int32_t value = 0;
            const int32_t fallback = 9;
            // Even when the file cannot be opened, the read still hands back the default while
            // reporting Error.
            EXPECT_EQ(json_config_read_single_int(path, "k", &value, &fallback),
                      JsonConfigStatusError);
            EXPECT_EQ(value, 9);
            EXPECT_EQ(json_config_write_single_int(path, "k", 1), JsonConfigStatusError);
        }
    });
}

TEST_F(JsonConfigTest, ASaveOnAFullVolumeKeepsTheOldSettings) {
    hostfatfs::set_card_sectors(524288 + 63 + 4096);  // 2 MiB for "/ext"
    // The filler is larger than the whole "/ext" volume, so writing it leaves the volume full.
    const std::vector<char> filler(4 << 20, 'x');  // made on the host: more than the device's heap
    run([&](Storage* storage) {
        ASSERT_EQ(json_config_write_single_str("/ext/s.json", "name", "desk"), JsonConfigStatusOk);
        const std::string saved = read_text(storage, "/ext/s.json");
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/fill", FSAM_WRITE, FSOM_CREATE_NEW));
        // A short write proves the volume really ran out of space.
        EXPECT_LT(storage_file_write(file, filler.data(), filler.size()), filler.size());
        storage_file_free(file);

        // A value longer than the saved "desk" makes the new save need space that is no longer
        // there.
        const std::string longer(8192, 'n');
        EXPECT_EQ(json_config_write_single_str("/ext/s.json", "name", longer.c_str()),
                  JsonConfigStatusError);
        EXPECT_EQ(read_text(storage, "/ext/s.json"), saved);
        // The failed save leaves no temporary file beside the settings.
        EXPECT_FALSE(storage_common_exists(storage, "/ext/s.json.tmp"));
        TamoString* name = tamo_string_alloc();
        EXPECT_EQ(json_config_read_single_str("/ext/s.json", "name", name, "default"),
                  JsonConfigStatusOk);
        EXPECT_STREQ(tamo_string_get_cstr(name), "desk");
        tamo_string_free(name);
    });
}

// The storage service served by the test itself, one request at a time, so that a power cut can
// be simulated between any two requests: what the volume folder holds then is what a restart finds.
class PowerCutTest : public StorageFixture {
  protected:
    using Files = std::map<std::string, std::string>;

    // Runs `client` on its own thread and serves its requests; `at_cut` sees the volume after
    // `cut` requests (or at the end when there are fewer). Returns the number of requests served.
    size_t serve(Storage* storage, const std::function<void()>& client, size_t cut,
                 const std::function<void()>& at_cut) {
        // Shared with the client thread. done is set only after the body returns, and the serving
        // loop checks it once the queue stays quiet.
        struct Client {
            const std::function<void()>* body;
            bool done = false;
        } state{&client};
        TamoThread* thread = tamo_thread_alloc_ex(
            "Client", 8192,
            [](void* context) -> int32_t {
                auto* state = static_cast<Client*>(context);
                (*state->body)();
                state->done = true;
                return 0;
            },
            &state);
        tamo_thread_start(thread);
        size_t served = 0;
        // at_cut runs just before request number cut (counting from 0) is processed, that is,
        // after exactly cut requests. With cut = 0 it sees the volume before any request.
        while (true) {
            StorageMessage message;
            if (tamo_message_queue_get(storage->message_queue, &message, 10) == TamoStatusOk) {
                if (served == cut) at_cut();
                storage_process_message(storage, &message);
                ++served;
            } else if (state.done) {
                break;
            }
        }
        // If the client made no more than cut requests, at_cut never ran inside the loop, so the
        // snapshot is taken at the end instead.
        if (served <= cut) at_cut();
        tamo_thread_join(thread);
        tamo_thread_free(thread);
        return served;
    }

    Files files() const {
        // Only regular files directly in the volume folder are kept, keyed by file name.
        // Subfolders are skipped.
        Files found;
        for (const auto& entry : std::filesystem::directory_iterator(ext_folder())) {
            if (!entry.is_regular_file()) continue;
            std::ostringstream text;
            text << std::ifstream(entry.path()).rdbuf();
            found[entry.path().filename()] = text.str();
        }
        return found;
    }

    // Puts `snapshot` back as the whole volume and mounts it again, as a restart would.
    void restore(Storage* storage, const Files& snapshot) {
        // The folder is emptied before the snapshot is written back, so files created after the
        // cut do not survive. The remount makes the service read the volume afresh.
        for (const auto& entry : std::filesystem::directory_iterator(ext_folder()))
            std::filesystem::remove_all(entry.path());
        for (const auto& [name, text] : snapshot)
            std::ofstream(ext_folder() / name) << text;
        ASSERT_EQ(storage_ext_mount(&storage->storage[ST_EXT]), FSE_OK);
    }
};

TEST_F(PowerCutTest, ASaveCutAtAnyRequestLeavesTheOldOrTheNewSettings) {
    sim::run_booted([&]() -> int {
        // The storage is created and registered here, and the test thread itself works through its
        // requests in serve, so it can stop between any two of them.
        Storage* storage = storage_alloc();
        EXPECT_EQ(storage_ext_mount(&storage->storage[ST_EXT]), FSE_OK);
        tamo_record_create(RECORD_STORAGE, storage);
        const auto save = [] {
            EXPECT_EQ(json_config_write_single_str("/ext/s.json", "name", "new"),
                      JsonConfigStatusOk);
        };
        std::string read_back;
        const auto read = [&] {
            TamoString* name = tamo_string_alloc();
            EXPECT_EQ(json_config_read_single_str("/ext/s.json", "name", name, "default"),
                      JsonConfigStatusOk);
            read_back = tamo_string_get_cstr(name);
            tamo_string_free(name);
        };
        // The starting file is written on the host side, with a second key beside "name".
        std::ofstream(ext_folder() / "s.json") << R"({"name": "old", "other": 1})";
        const Files before = files();
        std::vector<std::string> seen;
        for (size_t cut = 0;; ++cut) {
            SCOPED_TRACE(cut);
            // Each pass starts from the same old file, saves with a cut after cut requests, and
            // puts back what the volume held at that moment before reading.
            restore(storage, before);
            Files at_cut;
            const size_t served = serve(storage, save, cut, [&] { at_cut = files(); });
            restore(storage, at_cut);
            // The read is served with no cut, so it always completes.
            serve(storage, read, SIZE_MAX, [] {});
            seen.push_back(read_back);
            const Files after = files();
            // Whatever the cut left behind, no temporary file remains once the volume is remounted
            // and read.
            EXPECT_EQ(after.count("s.json.tmp"), 0u);
            // The first cut at or beyond the number of requests is an uncut save, and it ends the
            // loop.
            if (cut >= served) break;
        }
        // Old settings until the swap, new ones from then on.
        EXPECT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), "old");
        EXPECT_EQ(seen.back(), "new");
        for (size_t i = 1; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            // Between neighbouring cuts the result may only stay the same or go from "old" to
            // "new", never back again.
            EXPECT_TRUE(seen[i] == seen[i - 1] || (seen[i - 1] == "old" && seen[i] == "new"));
        }
        tamo_record_destroy(RECORD_STORAGE);
        return 0;
    });
}

}  // namespace
