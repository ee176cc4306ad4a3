// The variable item list driven by keys as the GUI delivers them, with the exact value, text and
// callbacks after each key; the editors' texts; contract violations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/group.h"
#include "gfx/label.h"
#include "view_fixture.h"
#include "view_modules/var_item_list.h"

namespace {

// Adds nothing to ViewFixture, so every test here runs its body through run_view and gets both
// displays with their themes.
class VarItemListTest : public ViewFixture {};

// Shared by all four items' callbacks. KeySequence clears it before each key and compares it
// afterwards, so it holds exactly the callbacks one key caused, in the order they fired.
std::vector<std::string> changes;

// Builds "name=value" from the string literal each item was registered with as its context and the
// value var_item_get_value reports at call time. For example, the spin box raised from 0 to 3
// records "count=3".
void on_change(VarItem* item, void* context) {
    changes.push_back(std::string(static_cast<const char*>(context)) + "=" +
                      std::to_string(var_item_get_value(item)));
}

// Sends one scripted key sequence through a list of four items. After each key it checks whether
// the key was consumed, which item holds focus or edit state, all four texts and the callbacks
// that fired.
TEST_F(VarItemListTest, KeySequence) {
    run_view([&](Screens& s) {
        // The list sits on the back display's root, so the arrow text checked at the end is the
        // back theme's "<", not the triangles EditorTexts sees on the front display.
        VarItemList* list = var_item_list_alloc(s.back_root);
        const char* const modes[] = {"Slow", "Fast"};
        // The array index is the index Step::focused uses, so the order of the adds matters. The
        // spin box runs 0..9 by 3 from 0, the time box 30..90 by 30 from 30, the selector has two
        // options, and the switch starts off.
        VarItem* items[] = {
            var_item_list_add_spinbox(list, "Count", "x", 0, 9, 3, on_change, (void*)"count"),
            var_item_list_add_timebox(list, "Work", 30, 90, 30, on_change, (void*)"work"),
            var_item_list_add_selector(list, "Mode", nullptr, modes, 2, on_change, (void*)"mode"),
            var_item_list_add_switch(list, "Sound", on_change, (void*)"sound"),
        };
        // Every key goes to this base widget, as the GUI delivers it, and never to an item
        // directly; the list itself decides which item the key reaches.
        Widget* base = var_item_list_get_base(list);

        struct Step {
            InputEvent event;
            // What widget_input must return for this key: true when the list took it, false when
            // it passes on to the layer below.
            bool consumed;
            int focused;  // index of the focused item
            // Whether the focused item is being edited; this decides which of the edited and
            // focused states the checks below expect on the item, its cursor and its editor.
            bool editing;
            std::vector<std::string> texts;  // of all four items after the key
            std::vector<std::string> changes;
        };
        // Units follow the value after a space ("0 x"), and the time box shows 30 as minutes ("30
        // m").
        const std::vector<std::string> start = {"0 x", "30 m", "Slow", "Off"};
        // While not editing, Up moves focus to the next item and Down to the previous one. While
        // editing, Up raises the value by one step and Down lowers it. Start enters editing just
        // as Ok does. A long Up and a Left while editing are not consumed and change nothing. The
        // time box shows 60 as "1 h" and 90 as "1:30".
        const Step steps[] = {
            // Down on the first item: no wrap, still taken.
            {key(InputKeyDown), true, 0, false, start, {}},
            {key(InputKeyOk), true, 0, true, start, {}},
            {key(InputKeyUp), true, 0, true, {"3 x", "30 m", "Slow", "Off"}, {"count=3"}},
            {key(InputKeyUp, InputTypeLong), false, 0, true, {"3 x", "30 m", "Slow", "Off"}, {}},
            {key(InputKeyUp), true, 0, true, {"6 x", "30 m", "Slow", "Off"}, {"count=6"}},
            {key(InputKeyUp), true, 0, true, {"9 x", "30 m", "Slow", "Off"}, {"count=9"}},
            // At the maximum: taken, nothing changes, no callback.
            {key(InputKeyUp), true, 0, true, {"9 x", "30 m", "Slow", "Off"}, {}},
            // Ok ends editing without the callback.
            {key(InputKeyOk), true, 0, false, {"9 x", "30 m", "Slow", "Off"}, {}},
            // Back while not editing goes on to the layer.
            {key(InputKeyBack), false, 0, false, {"9 x", "30 m", "Slow", "Off"}, {}},
            {key(InputKeyUp), true, 1, false, {"9 x", "30 m", "Slow", "Off"}, {}},
            {key(InputKeyStart), true, 1, true, {"9 x", "30 m", "Slow", "Off"}, {}},
            {key(InputKeyUp), true, 1, true, {"9 x", "1 h", "Slow", "Off"}, {"work=60"}},
            {key(InputKeyUp), true, 1, true, {"9 x", "1:30", "Slow", "Off"}, {"work=90"}},
            {key(InputKeyDown), true, 1, true, {"9 x", "1 h", "Slow", "Off"}, {"work=60"}},
            // Back while editing ends editing and reports the value once more.
            {key(InputKeyBack), true, 1, false, {"9 x", "1 h", "Slow", "Off"}, {"work=60"}},
            {key(InputKeyUp), true, 2, false, {"9 x", "1 h", "Slow", "Off"}, {}},
            {key(InputKeyOk), true, 2, true, {"9 x", "1 h", "Slow", "Off"}, {}},
            {key(InputKeyUp), true, 2, true, {"9 x", "1 h", "Fast", "Off"}, {"mode=1"}},
            {key(InputKeyOk), true, 2, false, {"9 x", "1 h", "Fast", "Off"}, {}},
            {key(InputKeyUp), true, 3, false, {"9 x", "1 h", "Fast", "Off"}, {}},
            // Up on the last item: no wrap, still taken.
            {key(InputKeyUp), true, 3, false, {"9 x", "1 h", "Fast", "Off"}, {}},
            {key(InputKeyOk), true, 3, true, {"9 x", "1 h", "Fast", "Off"}, {}},
            {key(InputKeyUp), true, 3, true, {"9 x", "1 h", "Fast", "On"}, {"sound=1"}},
            {key(InputKeyLeft), false, 3, true, {"9 x", "1 h", "Fast", "On"}, {}},
            {key(InputKeyOk), true, 3, false, {"9 x", "1 h", "Fast", "On"}, {}},
        };
        // Numbers the steps so that a failed expectation names the key that caused it.
        int n = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "key " << n++);
            changes.clear();
            EXPECT_EQ(widget_input(base, &step.event), step.consumed);
            // Lets 16 ms of virtual time pass so the library's timers and refresh run before any
            // state is read.
            tick(16);
            for (int i = 0; i < 4; ++i) {
                // Relies on a VarItem pointer being usable as its graphics object, with the cursor
                // as child 0 and the editor as child 2. A change to the item's child order breaks
                // these lookups.
                gfx::Object* item = reinterpret_cast<gfx::Object*>(items[i]);
                gfx::Object* editor = gfx::obj_get_child(item, 2);
                gfx::Object* cursor = gfx::obj_get_child(item, 0);
                EXPECT_EQ(var_item_get_text(items[i]), step.texts[i]);
                const bool focused = i == step.focused;
                // While editing, the editor and the cursor carry the edited state. Otherwise the
                // cursor and the item carry the focused state. Items without focus carry neither
                // state.
                EXPECT_EQ(gfx::obj_has_state(editor, gfx::kStateEdited), focused && step.editing);
                EXPECT_EQ(gfx::obj_has_state(cursor, gfx::kStateEdited), focused && step.editing);
                EXPECT_EQ(gfx::obj_has_state(cursor, gfx::kStateFocused), focused && !step.editing);
                EXPECT_EQ(gfx::obj_has_state(item, gfx::kStateFocused), focused && !step.editing);
            }
            EXPECT_EQ(changes, step.changes);
        }
        // The arrows at the ends of the range.
        gfx::Object* editor = gfx::obj_get_child(reinterpret_cast<gfx::Object*>(items[0]), 2);
        // The spin box ended at 9, its maximum, so the lower arrow (child 0) stays enabled and the
        // upper arrow (child 2) is disabled.
        EXPECT_STREQ(gfx::label_get_text(gfx::obj_get_child(editor, 0)), "<");
        EXPECT_FALSE(gfx::obj_has_state(gfx::obj_get_child(editor, 0), gfx::kStateDisabled));
        EXPECT_TRUE(gfx::obj_has_state(gfx::obj_get_child(editor, 2), gfx::kStateDisabled));
    });
}

// Checks the texts the editors form from their values, on the front display: time formats with and
// without the infinity flags, a key–value selector, and a spin box without a unit.
TEST_F(VarItemListTest, EditorTexts) {
    run_view([&](Screens& s) {
        VarItemList* list = var_item_list_alloc(s.front_root);
        // Runs 0..120 by 15 with no callback. Every case value below is a multiple of 15, because
        // an off-grid value stops the system (see ContractViolations).
        VarItem* time = var_item_list_add_timebox(list, "Rest", 0, 120, 15, nullptr, nullptr);
        struct Case {
            int32_t value;
            uint32_t flags;
            const char* text;
        };
        // Under 60 the time box shows minutes, whole hours show as "N h", and anything else as
        // "h:mm". With VarItemFlagMaxIsInf only the maximum, 120, shows "∞" while 105 still shows
        // "1:45". With VarItemFlagMinIsInf the minimum, 0, shows "∞".
        const Case cases[] = {
            {90, 0, "1:30"},
            {120, 0, "2 h"},
            {45, 0, "45 m"},
            {0, 0, "0 m"},
            {120, VarItemFlagMaxIsInf, "∞"},
            {105, VarItemFlagMaxIsInf, "1:45"},
            {0, VarItemFlagMinIsInf, "∞"},
        };
        for (const Case& c : cases) {
            // The flags go in before the value, so each case's text is formed with that case's
            // flag in force.
            var_item_set_flags(time, c.flags);
            var_item_set_value(time, c.value);
            EXPECT_EQ(var_item_get_text(time), std::string(c.text)) << c.value;
        }
        // The front display's arrows are triangles.
        gfx::Object* editor = gfx::obj_get_child(reinterpret_cast<gfx::Object*>(time), 2);
        EXPECT_STREQ(gfx::label_get_text(gfx::obj_get_child(editor, 0)), "◃");
        EXPECT_STREQ(gfx::label_get_text(gfx::obj_get_child(editor, 2)), "▹");

        // The selector's value is an index into this table, while var_item_set_value_key_value
        // takes a table value. For example, 90 is found at index 2, so the value becomes 2 and the
        // text "High %".
        const VarItemKeyValue table[] = {{"Low", 10}, {"Mid", 50}, {"High", 90}};
        VarItem* level =
            var_item_list_add_selector_key_value(list, "Level", "%", table, 3, nullptr, nullptr);
        // Starts on the first entry, with the unit after a space.
        EXPECT_STREQ(var_item_get_text(level), "Low %");
        var_item_set_value_key_value(level, table, 90);
        EXPECT_EQ(var_item_get_value(level), 2);
        EXPECT_STREQ(var_item_get_text(level), "High %");
        EXPECT_STREQ(var_item_get_label(level), "Level");

        // A spin box 0..9 by 3 shows 0, then 3 after Ok and Up.
        VarItem* spin = var_item_list_add_spinbox(list, "N", nullptr, 0, 9, 3, nullptr, nullptr);
        // With a null unit, the text is the bare number with no trailing space.
        EXPECT_STREQ(var_item_get_text(spin), "0");
        // Moves focus to the spin box, the last item added, so Ok opens its editor and Up raises
        // it one step, from 0 to 3.
        gfx::group_focus_obj(reinterpret_cast<gfx::Object*>(spin));
        for (InputKey k : {InputKeyOk, InputKeyUp}) {
            const InputEvent e = key(k);
            // The return value is ignored here; only the text after both keys is checked.
            widget_input(var_item_list_get_base(list), &e);
        }
        EXPECT_STREQ(var_item_get_text(spin), "3");
    });
}

// Each misuse must stop the process. EXPECT_DEATH runs the whole run_view, boot included, in a
// child process, and its empty pattern accepts any message.
TEST_F(VarItemListTest, ContractViolations) {
    struct Case {
        const char* name;
        void (*misuse)(VarItemList*);
    };
    // In order: 10 cannot be reached from 0 in steps of 3 (0, 3, 6, 9); 4 falls between grid
    // steps; 2 lies above the switch's range; the selector has no options; and 3 matches neither
    // table value, 1 or 2.
    const Case cases[] = {
        {"range off the step grid",
         [](VarItemList* l) {
             var_item_list_add_spinbox(l, "x", nullptr, 0, 10, 3, nullptr, nullptr);
         }},
        {"value off the step grid",
         [](VarItemList* l) {
             var_item_set_value(
                 var_item_list_add_spinbox(l, "x", nullptr, 0, 9, 3, nullptr, nullptr), 4);
         }},
        {"value above the range",
         [](VarItemList* l) {
             var_item_set_value(var_item_list_add_switch(l, "x", nullptr, nullptr), 2);
         }},
        {"empty selector",
         [](VarItemList* l) {
             var_item_list_add_selector(l, "x", nullptr, nullptr, 0, nullptr, nullptr);
         }},
        {"value not in the table",
         [](VarItemList* l) {
             const VarItemKeyValue table[] = {{"a", 1}, {"b", 2}};
             var_item_set_value_key_value(
                 var_item_list_add_selector_key_value(l, "x", nullptr, table, 2, nullptr, nullptr),
                 table, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh list on the back root inside its own death test.
        EXPECT_DEATH(run_view([&](Screens& s) { c.misuse(var_item_list_alloc(s.back_root)); }), "");
    }
}

}  // namespace
