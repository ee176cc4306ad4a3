// JSON configuration files through the storage service on the simulated CPU.
#include <string>

#include "storage_fixture.h"
#include "toolbox/json_config.h"

namespace {

using JsonConfigTest = StorageFixture;

TEST_F(JsonConfigTest, OneShotReadOfAMissingFileWritesTheDefaultBack) {
    run([&](Storage* storage) {
        int32_t value = 0;
        const int32_t fallback = 5;
        EXPECT_EQ(json_config_read_single_int("/ext/settings.json", "count", &value, &fallback),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 5);
        EXPECT_EQ(read_text(storage, "/ext/settings.json"), "{\n\t\"count\":\t5\n}");

        value = 0;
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
        json_config_write_int(config, "A", 3);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(read_text(storage, "/ext/order.json"), "{\n\t\"b\":\t\"x\",\n\t\"A\":\t3\n}");
    });
}

TEST_F(JsonConfigTest, WrongTypesAreReplacedByTheDefault) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_text(storage, "/ext/t.json",
                               R"({"n": "seven", "f": 0.25, "b": 1, "s": 2, "i": 41.9})"));
        JsonConfig* config = json_config_alloc();
        ASSERT_EQ(json_config_open(config, "/ext/t.json"), JsonConfigStatusOk);
        int32_t n = 0;
        const int32_t seven = 7;
        EXPECT_EQ(json_config_read_int(config, "n", &n, &seven), JsonConfigStatusMissing);
        EXPECT_EQ(n, 7);
        float f = 0;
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
        EXPECT_EQ(json_config_read_int(config, "i", &i, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(i, 41);
        EXPECT_EQ(json_config_delete(config, "i"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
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
        EXPECT_EQ(json_config_read_single_number("/ext/audio.json", "volume", &volume, &full),
                  JsonConfigStatusOk);
        EXPECT_EQ(volume, 0.5f);
        EXPECT_EQ(read_text(storage, "/ext/audio.json"), text);
    });
}

TEST_F(JsonConfigTest, FloatsAreSavedAsTheirShortestDecimal) {
    run([&](Storage* storage) {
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
            EXPECT_EQ(json_config_read_single_int(path, "k", &value, &fallback),
                      JsonConfigStatusError);
            EXPECT_EQ(value, 9);
            EXPECT_EQ(json_config_write_single_int(path, "k", 1), JsonConfigStatusError);
        }
    });
}

}  // namespace
