// The scene manager: callback order and results of every move, as event-order tables, and the
// scenes' data blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "sim_harness.h"
#include "tamo.h"
#include "view_modules/scene_manager.h"

namespace {

// Scenes P, Q and R record their callbacks. P handles Back while `p_keeps_back` is set; every
// scene handles the custom event 7 only.
struct App {
    // Every callback appends "enter X", "exit X", "back X" or "custom X".
    std::vector<std::string> trace;
    bool p_keeps_back = false;
};

// One set of callbacks per scene, named by the template's letter.
template <char Name>
struct Recorder {
    static void enter(void* context) {
        static_cast<App*>(context)->trace.push_back(std::string("enter ") + Name);
    }
    static void exit(void* context) {
        static_cast<App*>(context)->trace.push_back(std::string("exit ") + Name);
    }
    static bool event(const SceneManagerEvent* event, void* context) {
        auto* app = static_cast<App*>(context);
        const bool back = event->type == SceneManagerEventTypeBack;
        app->trace.push_back(std::string(back ? "back " : "custom ") + Name);
        // Back is handled only by P, and only after keep-back. A custom event is handled only when
        // it is 7.
        if (back) return Name == 'P' && app->p_keeps_back;
        return event->event == 7;
    }
};

// The last field sets the scene's data block: R's 8 bytes are checked as zeroed, and Q's 0 gives
// no block.
const Scene kP{Recorder<'P'>::enter, Recorder<'P'>::exit, Recorder<'P'>::event, 4};
const Scene kQ{Recorder<'Q'>::enter, Recorder<'Q'>::exit, Recorder<'Q'>::event, 0};
const Scene kR{Recorder<'R'>::enter, Recorder<'R'>::exit, Recorder<'R'>::event, 8};
// The position in this array is the scene id: P 0, Q 1, R 2.
const Scene* const kScenes[] = {&kP, &kQ, &kR};

uint32_t id_of(char name) {
    // Turns a letter into its id, for example 'R' - 'P' = 2.
    return static_cast<uint32_t>(name - 'P');
}

// Runs "op [arg]" on the manager; returns the call's result as text ("-" for calls without one).
std::string apply(SceneManager* manager, App& app, const std::string& step) {
    // A step without an argument leaves arg empty, which only "prev", "back" and "keep-back"
    // allow.
    std::istringstream in(step);
    std::string op;
    std::string arg;
    in >> op >> arg;
    auto result = [](bool value) { return std::string(value ? "true" : "false"); };
    // next_scene returns nothing, so its result is written as "-".
    if (op == "next") {
        scene_manager_next_scene(manager, id_of(arg[0]));
        return "-";
    }
    if (op == "prev") return result(scene_manager_previous_scene(manager));
    if (op == "back") return result(scene_manager_handle_back_event(manager));
    if (op == "custom") return result(scene_manager_handle_custom_event(manager, std::stoul(arg)));
    if (op == "search") {
        return result(scene_manager_search_and_switch_to_previous_scene(manager, id_of(arg[0])));
    }
    if (op == "replace") return result(scene_manager_replace_current_scene(manager, id_of(arg[0])));
    if (op == "keep-back") {
        app.p_keeps_back = true;
        return "-";
    }
    // A misspelt step fails the test instead of being skipped.
    ADD_FAILURE() << "unknown step " << step;
    return "?";
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

struct Row {
    const char* name;
    std::vector<std::string> setup;  // steps whose callbacks are not checked
    std::vector<std::string> steps;  // each checked: "step => result | callbacks"
};

TEST(SceneManagerTest, EventOrder) {
    // For example, in "search drops the scenes in between", the stack P, Q, R searched for P exits
    // R and enters P. Q vanishes without callbacks, and P is then the last scene, so prev returns
    // false.
    const Row rows[] = {
        {"previous from the last scene empties the stack",
         {"next P"},
         {"prev => false | exit P", "prev => false | ", "back => false | "}},
        {"search drops the scenes in between without callbacks",
         {"next P", "next Q", "next R"},
         {"search P => true | exit R, enter P", "prev => false | exit P"}},
        {"replace keeps the scene below",
         {"next P", "next Q"},
         {"replace R => true | exit Q, enter R", "prev => true | exit R, enter P"}},
        {"a handled Back leaves the stack",
         {"next Q", "next P", "keep-back"},
         {"back => true | back P", "custom 7 => true | custom P"}},
        {"an unhandled Back goes to the previous scene",
         {"next P", "next Q"},
         {"back => true | back Q, exit Q, enter P", "custom 3 => false | custom P"}},
        {"the same scene twice, searched down to the nearest",
         {"next P", "next Q", "next P", "next R"},
         {"search P => true | exit R, enter P", "prev => true | exit P, enter Q"}},
        {"forward always exits first",
         {},
         {"next P => - | enter P", "next P => - | exit P, enter P",
          "next R => - | exit P, enter R"}},
        {"no scene yet",
         {},
         {"replace P => false | ", "custom 7 => false | ", "search Q => false | "}},
    };
    sim::run([&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            App app;
            // Each row gets a new App and manager, so neither traces nor p_keeps_back leak between
            // rows.
            SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
            for (const std::string& step : row.setup)
                apply(manager, app, step);
            for (const std::string& step : row.steps) {
                // The text before " => " is the step. The text after it, four characters on, is
                // the expected "result | callbacks".
                const size_t arrow = step.find(" => ");
                app.trace.clear();
                const std::string result = apply(manager, app, step.substr(0, arrow));
                EXPECT_EQ(result + " | " + joined(app.trace), step.substr(arrow + 4)) << step;
            }
            app.trace.clear();
            // Freeing must exit the current scene once, and call nothing when the stack is empty.
            const bool had_scene = scene_manager_get_current_scene(manager) != nullptr;
            scene_manager_free(manager);
            EXPECT_EQ(app.trace.size(), had_scene ? 1u : 0u);  // freeing exits the current scene
        }
        return 0;
    });
}

TEST(SceneManagerTest, DataBlocksPersistAcrossVisits) {
    sim::run([] {
        App app;
        SceneManager* manager = scene_manager_alloc(kScenes, 3, &app);
        // R's block starts as 8 zero bytes.
        scene_manager_next_scene(manager, id_of('R'));
        auto* r_data = static_cast<uint8_t*>(scene_manager_get_current_scene_data(manager));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r_data), 8), std::string(8, '\0'));
        // "visited" plus its terminator fills exactly 8 bytes, so EXPECT_STREQ below finds its
        // end.
        std::memcpy(r_data, "visited", 8);
        scene_manager_next_scene(manager, id_of('Q'));
        // Q was declared with a data size of 0, so it has no block.
        EXPECT_EQ(scene_manager_get_current_scene_data(manager), nullptr);  // no data
        EXPECT_EQ(scene_manager_get_current_scene(manager), &kQ);
        scene_manager_previous_scene(manager);
        EXPECT_EQ(scene_manager_get_current_scene_id(manager), id_of('R'));
        // R stayed on the stack under Q, and its block keeps the same address and contents.
        EXPECT_EQ(scene_manager_get_current_scene_data(manager), r_data);
        EXPECT_STREQ(static_cast<char*>(scene_manager_get_current_scene_data(manager)), "visited");
        scene_manager_free(manager);
        return 0;
    });
}

TEST(SceneManagerTest, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        void (*misuse)(SceneManager*);
        const char* message;
    };
    const Case cases[] = {
        {"id out of range", [](SceneManager* m) { scene_manager_next_scene(m, 3); },
         "tamo_check failed"},
        {"current id of an empty stack",
         [](SceneManager* m) { scene_manager_get_current_scene_id(m); }, "tamo_check failed"},
        {"search for an id not on the stack",
         [](SceneManager* m) {
             scene_manager_next_scene(m, 0);
             scene_manager_next_scene(m, 1);
             // R (id 2) is not on the stack P, Q. This case dies through tamo_assert, not
             // tamo_check, so it has its own expected message.
             scene_manager_search_and_switch_to_previous_scene(m, 2);
         },
         "tamo_assert failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(coretest::run_firmware([&] {
                         App app;
                         c.misuse(scene_manager_alloc(kScenes, 3, &app));
                     }),
                     c.message);
    }
    // A manager with no scenes stops the system.
    EXPECT_DEATH(coretest::run_firmware([] { scene_manager_alloc(kScenes, 0, nullptr); }),
                 "tamo_check failed");
}

}  // namespace
