// The focus timer's settings file on a booted core with the storage service: first start, restarts
// on the same state folder, and every kind of damaged file, with the engine that the settings
// feed.
#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "storage_fixture.h"
#include "tuvo_settings.h"
#include "tuvo_timer.h"

// Field-by-field equality over all eight members, so EXPECT_EQ can compare whole configurations; a
// member added to TuvoTimerConfig and left out here would go unchecked by every comparison in this
// file.
bool operator==(const TuvoTimerConfig& a, const TuvoTimerConfig& b) {
    return a.mode == b.mode && a.time_mn == b.time_mn && a.work_time_mn == b.work_time_mn &&
           a.rest_time_mn == b.rest_time_mn && a.cycle_count == b.cycle_count &&
           a.enable_intervals == b.enable_intervals && a.enable_autostart == b.enable_autostart &&
           a.enable_demo_mode == b.enable_demo_mode;
}

// Lets gtest print a configuration when a comparison fails, in the same member order as the
// equality above.
std::ostream& operator<<(std::ostream& out, const TuvoTimerConfig& c) {
    return out << "{mode " << c.mode << ", time " << c.time_mn << ", work " << c.work_time_mn
               << ", rest " << c.rest_time_mn << ", cycles " << c.cycle_count << ", intervals "
               << c.enable_intervals << ", autostart " << c.enable_autostart << ", demo "
               << c.enable_demo_mode << "}";
}

namespace {

// Where the settings land for the application "tuvo": the application names TUVO_SETTINGS_PATH and
// runs as "tuvo", while the test reads this full path from outside any application.
constexpr const char* kFile = "/ext/apps_data/tuvo/settings.json";

// What a successful load gives for a file holding the defaults.
TuvoTimerConfig loaded_defaults() {
    // The written file has no enable_intervals member (see the first-start text below), and a
    // loaded record comes back with it false even though the engine default has it true.
    TuvoTimerConfig config = tuvo_timer_config_default;
    config.enable_intervals = false;
    return config;
}

// Builds a version-0 document; `extra` goes between version and timer and must end in ", ", e.g.
// extra "\"owner\": \"desk\", " gives {"version": 0, "owner": "desk", "timer": {...}}.
std::string settings_file(const std::string& timer_members, const std::string& extra = "") {
    return "{\"version\": 0, " + extra + "\"timer\": {" + timer_members + "}}";
}

// Every value differs from the defaults, so a load that fell back to the defaults cannot pass for
// a load of this text.
const std::string kValidTimer =
    "\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
    "\"cycle_count\": 7, \"enable_autostart\": true, \"enable_demo_mode\": true";

class TuvoSettingsTest : public StorageFixture {
  protected:
    // One start of the application as far as the settings go: a fresh engine, the settings
    // loaded into it, `then` with both, on a thread of the application "tuvo".
    struct Start {
        // What tuvo_settings_load_into_timer returned.
        bool loaded;
        // The engine's configuration read back after `then` ran, just before the engine is freed.
        TuvoTimerConfig engine;
        // The settings record as the load (and `then`) left it.
        TuvoSettings settings;
    };
    // Must run as "tuvo" so that TUVO_SETTINGS_PATH resolves to kFile; the engine is created and
    // freed inside the run, so each call is a fresh start that shares only the files.
    Start start_app(Storage*, const std::function<void(TuvoSettings*, TuvoTimer*)>& then = {}) {
        Start result{};
        run_as("tuvo", [&] {
            TuvoTimer* timer = tuvo_timer_alloc();
            // On a missing or rejected file this returns false, and the tests below find the
            // defaults then written to the file.
            result.loaded = tuvo_settings_load_into_timer(&result.settings, timer);
            if (then) then(&result.settings, timer);
            // Read after `then`, so an edit made there through tuvo_timer_set_config shows up
            // here.
            tuvo_timer_get_config(timer, &result.engine);
            tuvo_timer_free(timer);
        });
        return result;
    }

    // Puts `text` where the application's next start finds its settings.
    static bool write_as_app(Storage* storage, const std::string& text) {
        bool written = false;
        // Written as the application, so the relative settings path lands on kFile and not in
        // another folder.
        run_as("tuvo", [&] { written = write_text(storage, TUVO_SETTINGS_PATH, text); });
        return written;
    }

    // The file as the next start reads it.
    static bool load_as_app(TuvoSettings* settings) {
        bool loaded = false;
        run_as("tuvo", [&] { loaded = tuvo_settings_load(settings); });
        return loaded;
    }

    // The value of a top-level member of the file, printed unformatted; "" when absent.
    static std::string member(Storage* storage, const char* key, const char* in = nullptr) {
        // cJSON_GetObjectItem matches keys without regard to case and passes a null parent
        // through, so an unreadable file or a missing parent object yields "" rather than a crash.
        cJSON* root = cJSON_Parse(read_text(storage, kFile).c_str());
        const cJSON* object = in ? cJSON_GetObjectItem(root, in) : root;
        const cJSON* item = cJSON_GetObjectItem(object, key);
        char* printed = item ? cJSON_PrintUnformatted(item) : nullptr;
        std::string text = printed ? printed : "";
        cJSON_free(printed);
        cJSON_Delete(root);
        return text;
    }
};

TEST_F(TuvoSettingsTest, FirstStartWritesTheDefaultsInOrder) {
    run([&](Storage* storage) {
        // A booted core starts with an empty state folder, so this is a true first start.
        EXPECT_FALSE(storage_common_exists(storage, kFile));
        const Start first = start_app(storage);
        // With no file the load reports failure, and the start writes the defaults, with
        // enable_intervals still true in the record.
        EXPECT_FALSE(first.loaded);
        EXPECT_EQ(first.engine, tuvo_timer_config_default);
        EXPECT_EQ(first.settings.timer_config, tuvo_timer_config_default);
        // cJSON's formatted printing: tab indentation and a tab after each colon; version comes
        // first, then the timer keys in a fixed order.
        EXPECT_EQ(read_text(storage, kFile),
                  "{\n"
                  "\t\"version\":\t0,\n"
                  "\t\"timer\":\t{\n"
                  "\t\t\"mode\":\t\"interval\",\n"
                  "\t\t\"time\":\t20,\n"
                  "\t\t\"work_time\":\t20,\n"
                  "\t\t\"rest_time\":\t5,\n"
                  "\t\t\"cycle_count\":\t3,\n"
                  "\t\t\"enable_autostart\":\tfalse,\n"
                  "\t\t\"enable_demo_mode\":\tfalse\n"
                  "\t}\n"
                  "}");
        // The written defaults load at the next start, and loading writes nothing.
        const Start second = start_app(storage);
        // The second start finds the file just written.
        EXPECT_TRUE(second.loaded);
        // Not the engine default: the file carries no enable_intervals, so it loads as false.
        EXPECT_EQ(second.settings.timer_config, loaded_defaults());
    });
}

TEST_F(TuvoSettingsTest, SavedConfigurationSurvivesARestart) {
    const TuvoTimerConfig edited = {
        .mode = TuvoTimerModeSimple,
        .time_mn = 45,
        .work_time_mn = 50,
        .rest_time_mn = 10,
        .cycle_count = 7,
        .enable_intervals = false,
        .enable_autostart = true,
        .enable_demo_mode = true,
    };
    run([&](Storage* storage) {
        // Leaving the setup screen: the engine and the record take the edit, the record is saved.
        start_app(storage, [&](TuvoSettings* settings, TuvoTimer* timer) {
            settings->timer_config = edited;
            tuvo_timer_set_config(timer, &edited);
            EXPECT_TRUE(tuvo_settings_save(settings));
        });
    });
    run([&](Storage* storage) {
        const Start after = start_app(storage);
        EXPECT_TRUE(after.loaded);
        EXPECT_EQ(after.settings.timer_config, edited);
        EXPECT_EQ(after.engine, edited);
        // The mode is stored as its lowercase name, not as a number.
        EXPECT_EQ(member(storage, "mode", "timer"), "\"simple\"");
    });
}

// Files that load, as the user or an older or newer firmware might have left them. Loading
// leaves each file exactly as it was.
TEST_F(TuvoSettingsTest, AcceptedFilesLoadAndStayUntouched) {
    struct Case {
        const char* name;
        std::string text;
        TuvoTimerConfig expected;
    };
    // A copy of loaded_defaults with one change applied, so each case lists only what differs.
    const auto with = [](auto change) {
        TuvoTimerConfig config = loaded_defaults();
        change(config);
        return config;
    };
    const std::string defaults_timer =
        "\"time\": 20, \"work_time\": 20, \"rest_time\": 5, \"cycle_count\": 3, "
        "\"enable_autostart\": false, \"enable_demo_mode\": false";
    // Worked limits: 71582788 minutes is 4294967280 seconds, which fits in 32 bits, while one more
    // minute (4294967340 s) does not; fractions drop their fractional part (2.9 to 2, 3.99 to 3),
    // and 5e0 is plain 5.
    const std::vector<Case> cases = {
        {"mode in capitals", settings_file("\"mode\": \"INTERVAL\", " + defaults_timer),
         loaded_defaults()},
        {"mixed case mode and keys",
         "{\"Version\": 0, \"Timer\": {\"Mode\": \"Simple\", \"TIME\": 20, \"work_time\": 20, "
         "\"rest_time\": 5, \"cycle_count\": 3, \"enable_autostart\": false, "
         "\"enable_demo_mode\": false}}",
         with([](TuvoTimerConfig& c) { c.mode = TuvoTimerModeSimple; })},
        {"zero-minute countdown",
         settings_file(
             "\"mode\": \"simple\", \"time\": 0, \"work_time\": 0, \"rest_time\": 0, "
             "\"cycle_count\": 0, \"enable_autostart\": false, \"enable_demo_mode\": false"),
         with([](TuvoTimerConfig& c) {
             c.mode = TuvoTimerModeSimple;
             c.time_mn = c.work_time_mn = c.rest_time_mn = c.cycle_count = 0;
         })},
        {"fractions count by their integer part",
         settings_file(
             "\"mode\": \"infinite\", \"time\": 2.9, \"work_time\": 25.5, \"rest_time\": 5e0, "
             "\"cycle_count\": 3.99, \"enable_autostart\": false, \"enable_demo_mode\": false"),
         with([](TuvoTimerConfig& c) {
             c.mode = TuvoTimerModeInfinite;
             c.time_mn = 2;
             c.work_time_mn = 25;
             c.cycle_count = 3;
         })},
        {"largest values",
         settings_file("\"mode\": \"interval\", \"time\": 71582788, \"work_time\": 71582788, "
                       "\"rest_time\": 71582788, \"cycle_count\": 4294967295, "
                       "\"enable_autostart\": true, \"enable_demo_mode\": false"),
         with([](TuvoTimerConfig& c) {
             c.time_mn = c.work_time_mn = c.rest_time_mn = 71582788;
             c.cycle_count = 4294967295u;
             c.enable_autostart = true;
         })},
        {"members of other firmware",
         settings_file("\"colour\": \"red\", " + kValidTimer, "\"owner\": {\"name\": \"desk\"}, "),
         {TuvoTimerModeSimple, 45, 50, 10, 7, false, true, true}},
    };
    run([&](Storage* storage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Each case overwrites the previous file before a fresh start, so the cases share only
            // the folder.
            ASSERT_TRUE(write_as_app(storage, c.text));
            const Start start = start_app(storage);
            EXPECT_TRUE(start.loaded);
            EXPECT_EQ(start.settings.timer_config, c.expected);
            EXPECT_EQ(start.engine, c.expected);
            // Byte-for-byte the same text: a successful load never rewrites the file, even when
            // keys have the wrong case or unknown members are present.
            EXPECT_EQ(read_text(storage, kFile), c.text);
        }
    });
}

// Files that do not load: the start takes the engine's defaults and writes them over the file,
// keeping whatever else the file held when it was readable at all.
TEST_F(TuvoSettingsTest, RejectedFilesAreReplacedByTheDefaults) {
    struct Case {
        const char* name;
        std::string text;
        // True when the file still parses as a JSON object, so the rewrite can keep its foreign
        // "owner" member; false when the root is not an object or the text is not readable JSON.
        bool keeps_other_members;
    };
    const std::string foreign = "\"owner\": \"desk\", ";
    const std::string valid = settings_file(kValidTimer, foreign);
    // Rejections fall into two groups: a parsed object whose version or timer values fail
    // validation, and text that never yields an object, including nesting 20 levels deep or a
    // 40000-character member, both of which fail to load.
    const std::vector<Case> cases = {
        {"newer version", "{\"version\": 1, " + foreign + "\"timer\": {" + kValidTimer + "}}",
         true},
        {"version as text", "{\"version\": \"0\", " + foreign + "\"timer\": {" + kValidTimer + "}}",
         true},
        {"no version", "{" + foreign + "\"timer\": {" + kValidTimer + "}}", true},
        {"autostart as 1",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"cycle_count\": 7, \"enable_autostart\": 1, \"enable_demo_mode\": true",
                       foreign),
         true},
        {"demo mode as text",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"cycle_count\": 7, \"enable_autostart\": true, \"enable_demo_mode\": "
                       "\"true\"",
                       foreign),
         true},
        {"unknown mode",
         settings_file("\"mode\": \"weekly\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"cycle_count\": 7, \"enable_autostart\": true, \"enable_demo_mode\": true",
                       foreign),
         true},
        {"mode as number",
         settings_file("\"mode\": 2, \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"cycle_count\": 7, \"enable_autostart\": true, \"enable_demo_mode\": true",
                       foreign),
         true},
        {"time as text",
         settings_file("\"mode\": \"simple\", \"time\": \"45\", \"work_time\": 50, \"rest_time\": "
                       "10, \"cycle_count\": 7, \"enable_autostart\": true, "
                       "\"enable_demo_mode\": true",
                       foreign),
         true},
        {"missing cycle count",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"enable_autostart\": true, \"enable_demo_mode\": true",
                       foreign),
         true},
        {"negative work time",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": -5, \"rest_time\": 10, "
                       "\"cycle_count\": 7, \"enable_autostart\": true, \"enable_demo_mode\": true",
                       foreign),
         true},
        {"rest time beyond the seconds counter",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": "
                       "71582789, \"cycle_count\": 7, \"enable_autostart\": true, "
                       "\"enable_demo_mode\": true",
                       foreign),
         true},
        {"cycle count beyond 32 bits",
         settings_file("\"mode\": \"simple\", \"time\": 45, \"work_time\": 50, \"rest_time\": 10, "
                       "\"cycle_count\": 4294967296, \"enable_autostart\": true, "
                       "\"enable_demo_mode\": true",
                       foreign),
         true},
        {"timer as text", "{\"version\": 0, " + foreign + "\"timer\": \"interval\"}", true},
        {"no timer", "{\"version\": 0, " + foreign + "\"mode\": \"simple\"}", true},
        {"root is an array", "[" + valid + "]", false},
        {"root is a number", "0", false},
        {"truncated", valid.substr(0, valid.size() / 2), false},
        {"last brace missing", valid.substr(0, valid.size() - 1), false},
        {"lone brace", "{", false},
        {"not JSON", "settings: interval 20/5", false},
        {"binary", std::string("\0\xff\x01{", 4), false},
        {"empty", "", false},
        {"nested too deep",
         settings_file(kValidTimer,
                       "\"deep\": " + std::string(20, '[') + std::string(20, ']') + ", "),
         false},
        {"too large", settings_file(kValidTimer, "\"pad\": \"" + std::string(40000, 'x') + "\", "),
         false},
    };
    run([&](Storage* storage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(write_as_app(storage, c.text));
            const Start start = start_app(storage);
            // Any single bad member rejects the whole timer, so the engine keeps every default,
            // not just the broken value.
            EXPECT_FALSE(start.loaded);
            EXPECT_EQ(start.engine, tuvo_timer_config_default);
            // The reread shows that the rewritten file now holds loadable defaults.
            TuvoSettings reread{};
            EXPECT_TRUE(load_as_app(&reread));
            EXPECT_EQ(reread.timer_config, loaded_defaults());
            EXPECT_EQ(member(storage, "owner"), c.keeps_other_members ? "\"desk\"" : "");
            // A newer, textual or missing version is replaced by 0 even where the other members
            // are kept.
            EXPECT_EQ(member(storage, "version"), "0");
        }
    });
}

// A save replaces the timer settings and leaves every other member of the file as it was.
TEST_F(TuvoSettingsTest, SaveKeepsMembersThatAreNotTimerSettings) {
    run([&](Storage* storage) {
        // Upper-case VERSION and MODE still load, as in the mixed-case accepted file; "note",
        // "owner" and the timer's own "sound" are unknown to the settings.
        ASSERT_TRUE(write_as_app(
            storage,
            "{\"note\": [1, {\"a\": null}], \"VERSION\": 0, \"timer\": {\"MODE\": \"simple\", "
            "\"time\": 45, \"work_time\": 50, \"rest_time\": 10, \"cycle_count\": 7, "
            "\"enable_autostart\": true, \"enable_demo_mode\": true, \"sound\": \"bell\"}, "
            "\"owner\": \"desk\"}"));
        run_as("tuvo", [&] {
            TuvoSettings settings{};
            ASSERT_TRUE(tuvo_settings_load(&settings));
            settings.timer_config.mode = TuvoTimerModeInterval;
            settings.timer_config.cycle_count = 4;
            EXPECT_TRUE(tuvo_settings_save(&settings));
        });
        EXPECT_EQ(member(storage, "note"), "[1,{\"a\":null}]");
        EXPECT_EQ(member(storage, "owner"), "\"desk\"");
        EXPECT_EQ(member(storage, "version"), "0");
        EXPECT_EQ(member(storage, "sound", "timer"), "\"bell\"");
        EXPECT_EQ(member(storage, "mode", "timer"), "\"interval\"");
        EXPECT_EQ(member(storage, "cycle_count", "timer"), "4");
        // The settings keys appear once each, in their fixed order, before the others.
        const std::string text = read_text(storage, kFile);
        // The save writes the lower-case keys and removes the differently cased originals, so no
        // key is left twice.
        EXPECT_EQ(text.find("VERSION"), std::string::npos);
        EXPECT_EQ(text.find("MODE"), std::string::npos);
        // Known keys come first in their fixed order; unknown members follow, also inside the
        // timer object.
        EXPECT_LT(text.find("\"version\""), text.find("\"timer\""));
        EXPECT_LT(text.find("\"timer\""), text.find("\"note\""));
        EXPECT_LT(text.find("\"enable_demo_mode\""), text.find("\"sound\""));
        TuvoSettings reread{};
        EXPECT_TRUE(load_as_app(&reread));
        EXPECT_EQ(reread.timer_config.cycle_count, 4u);
    });
}

// The file lies in the calling application's own folder: another application's "/data" is a
// different file.
TEST_F(TuvoSettingsTest, TheFileBelongsToTheCallingApplication) {
    run([&](Storage* storage) {
        // Run as another application, the same relative path resolves into that application's
        // folder.
        run_as("custom", [&] {
            TuvoSettings settings{.timer_config = tuvo_timer_config_default};
            EXPECT_TRUE(tuvo_settings_save(&settings));
        });
        EXPECT_TRUE(storage_file_exists(storage, "/ext/apps_data/custom/settings.json"));
        EXPECT_FALSE(storage_file_exists(storage, kFile));
        TuvoSettings settings{};
        // As "tuvo", nothing is there to load.
        EXPECT_FALSE(load_as_app(&settings));
    });
}

TEST(TuvoSettingsParse, SerializedConfigurationParsesBackAlike) {
    sim::run_booted([] {
        for (const TuvoTimerMode mode :
             {TuvoTimerModeInfinite, TuvoTimerModeSimple, TuvoTimerModeInterval}) {
            // Positional order: mode, time, work, rest, cycles, intervals, autostart, demo;
            // intervals is false because it is not serialized and comes back false.
            TuvoTimerConfig config = {mode, 1, 2, 3, 4, false, true, false};
            cJSON* root = cJSON_CreateObject();
            // The serializer adds only the timer member, and a file without a version is rejected,
            // so the test adds version 0 itself.
            cJSON_AddNumberToObject(root, "version", 0);
            tuvo_settings_serialize_timer_config(root, &config);
            TuvoSettings settings{};
            EXPECT_TRUE(tuvo_settings_parse(root, &settings));
            EXPECT_EQ(settings.timer_config, config);
            cJSON_Delete(root);
        }
        TuvoSettings settings{};
        // A null root fails instead of crashing.
        EXPECT_FALSE(tuvo_settings_parse(nullptr, &settings));
        // run_booted takes a callable that returns an int status.
        return 0;
    });
}

}  // namespace
