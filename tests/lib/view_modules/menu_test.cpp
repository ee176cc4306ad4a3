// Menus and submenus driven by keys: focus, activation with the entry's index, the parts that
// follow the focus, and the sublabel and arrow rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/label.h"
#include "view_fixture.h"
#include "view_modules/menu.h"

namespace {

class MenuTest : public ViewFixture {};

// Filled by on_item and cleared before each step, so each step sees only its own activations.
std::vector<std::string> calls;

// The context is a one-letter C string, "m" for the menu and "s" for the submenu. For example, "m"
// with index 10 records "m10".
void on_item(void* context, uint32_t index) {
    calls.push_back(std::string(static_cast<const char*>(context)) + std::to_string(index));
}

// Entry i of a menu or submenu is child i of its widget's object.
gfx::Object* entry_of(Widget* list, int i) {
    return gfx::obj_get_child(widget_get_obj(list), i);
}

TEST_F(MenuTest, KeysMoveTheFocusAndActivateEntries) {
    run_view([&](Screens& s) {
        Menu* menu = menu_alloc(s.back_root);
        // The numbers 10, 20 and 30 are the indexes reported on activation, not positions in the
        // list.
        menu_add_item(menu, "Timer", nullptr, "/ext/timer.png", 10, on_item, (void*)"m");
        // Three sublabel cases: nullptr, "On" and "" (checked after the steps).
        menu_add_item(menu, "Sound", "On", "/ext/sound.png", 20, on_item, (void*)"m");
        menu_add_item(menu, "About", "", "/ext/about.png", 30, on_item, (void*)"m");
        Submenu* submenu = submenu_alloc(s.front_root);
        submenu_add_item(submenu, "Reboot", 7, on_item, (void*)"s");
        submenu_add_item(submenu, "Off", 8, on_item, (void*)"s");

        struct Step {
            InputEvent event;
            bool consumed;
            int focused;
            std::vector<std::string> calls;
        };
        // In this menu Up moves to the next entry and Down to the one before. Down on entry 0 and
        // Up on entry 2 both stay put but are still consumed. Ok and Start activate. A long Ok and
        // Back are not consumed and change nothing.
        const Step steps[] = {
            {key(InputKeyDown), true, 0, {}},  // first entry: stays
            {key(InputKeyOk), true, 0, {"m10"}},
            {key(InputKeyUp), true, 1, {}},
            {key(InputKeyUp), true, 2, {}},
            {key(InputKeyUp), true, 2, {}},  // last entry: stays
            {key(InputKeyStart), true, 2, {"m30"}},
            {key(InputKeyDown), true, 1, {}},
            {key(InputKeyOk, InputTypeLong), false, 1, {}},
            {key(InputKeyBack), false, 1, {}},
            {key(InputKeyOk), true, 1, {"m20"}},
        };
        Widget* base = menu_get_base(menu);
        int n = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(n++);
            calls.clear();
            // A tick runs between the input and the checks, so anything the menu does on its timer
            // is counted.
            EXPECT_EQ(widget_input(base, &step.event), step.consumed);
            tick(16);
            EXPECT_EQ(calls, step.calls);
            // The focused state must be on exactly one entry, and on its icon (child 0) too.
            for (int i = 0; i < 3; ++i) {
                const bool focused = i == step.focused;
                gfx::Object* entry = entry_of(base, i);
                EXPECT_EQ(gfx::obj_has_state(entry, gfx::kStateFocused), focused);
                EXPECT_EQ(gfx::obj_has_state(gfx::obj_get_child(entry, 0), gfx::kStateFocused),
                          focused);  // the icon
            }
        }
        // Sublabels: none (no arrow), a text with the arrow, empty (only the arrow).
        EXPECT_EQ(gfx::obj_get_child_count(entry_of(base, 0)), 2u);
        // Child 2 is the sublabel and child 3 the arrow. The arrow takes the focused state with
        // its entry, which is still focused from the last step.
        gfx::Object* sound = entry_of(base, 1);
        EXPECT_STREQ(gfx::label_get_text(gfx::obj_get_child(sound, 2)), "On");
        EXPECT_STREQ(gfx::label_get_text(gfx::obj_get_child(sound, 3)), ">");
        EXPECT_TRUE(gfx::obj_has_state(gfx::obj_get_child(sound, 3), gfx::kStateFocused));
        gfx::Object* about = entry_of(base, 2);
        // An empty sublabel is hidden, but the arrow stays shown.
        EXPECT_TRUE(gfx::obj_has_flag(gfx::obj_get_child(about, 2), gfx::kObjFlagHidden));
        EXPECT_FALSE(gfx::obj_has_flag(gfx::obj_get_child(about, 3), gfx::kObjFlagHidden));

        // The submenu's cursor follows the focus; selecting by index.
        Widget* sub = submenu_get_base(submenu);
        // Selecting by index moves the focused state from entry 0's first child to entry 1's.
        submenu_set_selected_item_index(submenu, 1);
        EXPECT_FALSE(
            gfx::obj_has_state(gfx::obj_get_child(entry_of(sub, 0), 0), gfx::kStateFocused));
        EXPECT_TRUE(
            gfx::obj_has_state(gfx::obj_get_child(entry_of(sub, 1), 0), gfx::kStateFocused));
        calls.clear();
        const InputEvent ok = key(InputKeyOk);
        // Ok activates the selected entry, reported with its given index 8.
        EXPECT_TRUE(widget_input(sub, &ok));
        EXPECT_EQ(calls, (std::vector<std::string>{"s8"}));
        menu_set_selected_item_index(menu, 0);
        EXPECT_TRUE(gfx::obj_has_state(entry_of(base, 0), gfx::kStateFocused));
    });
    // Selecting index 1 with only one item stops the system.
    EXPECT_DEATH(run_view([&](Screens& s) {
                     Menu* menu = menu_alloc(s.back_root);
                     menu_add_item(menu, "x", nullptr, "/ext/x.png", 0, nullptr, nullptr);
                     menu_set_selected_item_index(menu, 1);
                 }),
                 "tamo_check failed");
    // An item without an icon path stops the system.
    EXPECT_DEATH(run_view([&](Screens& s) {
                     menu_add_item(menu_alloc(s.back_root), "x", nullptr, nullptr, 0, nullptr,
                                   nullptr);
                 }),
                 "tamo_check failed");
}

}  // namespace
