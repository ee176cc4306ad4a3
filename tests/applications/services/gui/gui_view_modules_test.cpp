// Each view module in its main states on the display it is used on, built on the GUI service's Main
// layer and compared as the panel model decodes it (golden images in
// tests/applications/services/gui/golden, view_<case>.png).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gfx_test_support.h"
#include "gui_fixture.h"
#include "panel_images.h"
#include "view_modules/label.h"
#include "view_modules/menu.h"
#include "view_modules/nav_bar.h"
#include "view_modules/progress_bar.h"
#include "view_modules/qr_code.h"
#include "view_modules/title_card.h"
#include "view_modules/var_item_list.h"

namespace {

using Cleanup = std::function<void()>;

// Feeds each key as a short press straight to the widget's own input handler, in list order,
// without the GUI's queue or layer callbacks, so the module is already in its state before the
// scene is rendered.
void press(Widget* widget, const std::vector<InputKey>& keys) {
    for (InputKey key : keys) {
        const InputEvent event{key, InputTypeShort, 0, 0};
        widget_input(widget, &event);
    }
}

// Up moves the focus to the next entry; Ok starts and ends editing.
Cleanup settings_list(Widget* root, int extra_items, const std::vector<InputKey>& keys) {
    // Four items in a fixed order. With extra_items 3 the three "Extra" switches follow "Sound",
    // making seven entries, so the six Ups of the scrolled case move the focus six entries on.
    VarItemList* list = var_item_list_alloc(root);
    const char* const modes[] = {"Slow", "Fast"};
    var_item_list_add_spinbox(list, "Count", "x", 0, 9, 3, nullptr, nullptr);
    var_item_list_add_timebox(list, "Work", 30, 90, 30, nullptr, nullptr);
    var_item_list_add_selector(list, "Mode", nullptr, modes, 2, nullptr, nullptr);
    var_item_list_add_switch(list, "Sound", nullptr, nullptr);
    for (int i = 0; i < extra_items; ++i)
        var_item_list_add_switch(list, ("Extra " + std::to_string(i + 1)).c_str(), nullptr,
                                 nullptr);
    press(var_item_list_get_base(list), keys);
    // The list pointer is captured by value; the test calls this under the GUI lock once the image
    // is checked.
    return [list] { var_item_list_free(list); };
}

// `items` counts the first entry too. The first entry has a second text "On", and the others are
// "App 1" up to "App items-1". For example, menu_scrolled (8 items, selected 7) focuses "App 7",
// the last one.
Cleanup apps_menu(Widget* root, const char* first_label, int items, uint32_t selected) {
    Menu* menu = menu_alloc(root);
    menu_add_item(menu, first_label, "On", "/ext/no_icon.png", 0, nullptr, nullptr);
    for (int i = 1; i < items; ++i)
        menu_add_item(menu, ("App " + std::to_string(i)).c_str(), nullptr, "/ext/no_icon.png",
                      static_cast<uint32_t>(i), nullptr, nullptr);
    menu_set_selected_item_index(menu, selected);
    return [menu] { menu_free(menu); };
}

// `name` is the test's name and the golden file's suffix. `display` chooses both the Main layer
// root the module is built on and the panel model whose image is compared.
struct Case {
    const char* name;
    GuiDisplayId display;
    std::function<Cleanup(Widget* root)> build;
};

const Case kCases[] = {
    {"var_item_list_focused", GuiDisplayIdBack,
     [](Widget* root) { return settings_list(root, 0, {InputKeyUp}); }},
    {"var_item_list_edited", GuiDisplayIdBack,
     [](Widget* root) {
         // Ok first, so the Up acts on the item being edited rather than moving the focus.
         return settings_list(root, 0, {InputKeyOk, InputKeyUp});
     }},
    // At the maximum the right arrow shows disabled.
    {"var_item_list_disabled", GuiDisplayIdBack,
     [](Widget* root) {
         // The same keys as the edited case plus two more Ups, taking the edited value on to its
         // maximum.
         return settings_list(root, 0, {InputKeyOk, InputKeyUp, InputKeyUp, InputKeyUp});
     }},
    {"var_item_list_scrolled", GuiDisplayIdBack,
     [](Widget* root) { return settings_list(root, 3, std::vector<InputKey>(6, InputKeyUp)); }},
    {"menu_focused", GuiDisplayIdBack, [](Widget* root) { return apps_menu(root, "Timer", 3, 1); }},
    {"menu_scrolled", GuiDisplayIdBack,
     [](Widget* root) { return apps_menu(root, "Timer", 8, 7); }},
    {"menu_long_text", GuiDisplayIdBack,
     [](Widget* root) { return apps_menu(root, "A very long application name", 2, 0); }},
    {"submenu_focused", GuiDisplayIdBack,
     [](Widget* root) {
         // Every entry gets index 0, so selecting index 1 picks the second entry added, "Power
         // off".
         Submenu* submenu = submenu_alloc(root);
         for (const char* entry : {"Reboot", "Power off", "Factory reset"})
             submenu_add_item(submenu, entry, 0, nullptr, nullptr);
         submenu_set_selected_item_index(submenu, 1);
         return Cleanup([submenu] { submenu_free(submenu); });
     }},
    {"nav_bar_long_text", GuiDisplayIdBack,
     [](Widget* root) {
         // The last pushed location is the long one the case is named after.
         NavBar* bar = nav_bar_alloc(root);
         nav_bar_set_header_text(bar, "Settings");
         for (const char* location : {"Settings", "Sound", "Notification volume"})
             nav_bar_push_location(bar, location);
         return Cleanup([bar] { nav_bar_free(bar); });
     }},
    {"title_card", GuiDisplayIdBack,
     [](Widget* root) {
         TitleCard* card = title_card_alloc(root);
         title_card_set_title(card, "Focus");
         return Cleanup([card] { title_card_free(card); });
     }},
    {"qr_code", GuiDisplayIdBack,
     [](Widget* root) {
         QRCode* qr = qr_code_alloc(root);
         qr_code_set_size(qr, 70);
         qr_code_set_data(qr, "http://tuvobox.local/");
         return Cleanup([qr] { qr_code_free(qr); });
     }},
    {"label_long_text", GuiDisplayIdFront,
     [](Widget* root) {
         Label* label = label_alloc(root);
         label_set_text(label, "Meeting with the design team");
         return Cleanup([label] { label_free(label); });
     }},
    {"progress_bar", GuiDisplayIdFront,
     [](Widget* root) {
         ProgressBar* bar = progress_bar_alloc(root);
         // 60 of the front's 72 columns and 4 of its 16 rows, centred, at value 40.
         widget_set_size(progress_bar_get_base(bar), 60, 4);
         widget_set_align(progress_bar_get_base(bar), AlignCenter);
         progress_bar_set_value(bar, 40);
         return Cleanup([bar] { progress_bar_free(bar); });
     }},
};

// Lets gtest print a Case by its name in messages instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class GuiViewModulesTest : public GuiFixture, public testing::WithParamInterface<Case> {};

TEST_P(GuiViewModulesTest, LooksAsItsGoldenImageOnItsPanel) {
    const Case& c = GetParam();
    run_gui([&](const Context& ctx) {
        // Light level 10 gives brightness 100 (25 + 75 * 10^2 / 100), so the front panel is
        // compared at full brightness.
        const LightSensorEvent daylight{LightSensorEventTypeLightLevelChanged, 10};
        tamo_pubsub_publish(ctx.light, &daylight);
        // The GUI thread renders in parallel, so widgets are built only while holding its lock.
        gui_lock(ctx.gui);
        Cleanup cleanup =
            c.build(gui_layer_get_root_widget(gui_get_layer(ctx.gui, GuiLayerIdMain), c.display));
        gui_unlock(ctx.gui);
        tamo_delay_ms(500);  // past the menus' scroll animation
        settle();
        const std::string name = std::string("view_") + c.name;
        // The front model decodes three bytes per LED, and the back model one gray byte per pixel.
        if (c.display == GuiDisplayIdFront) {
            const auto rgb = panels::front_image().rgb;
            gfx_test::expect_golden_image(GUI_GOLDEN_DIR, name, panels::kFrontWidth,
                                          panels::kFrontHeight, true, {rgb.begin(), rgb.end()});
        } else {
            const auto gray = panels::back_image().gray;
            gfx_test::expect_golden_image(GUI_GOLDEN_DIR, name, panels::kBackWidth,
                                          panels::kBackHeight, false, {gray.begin(), gray.end()});
        }
        // The module is freed before the run ends, while the library is still initialised.
        gui_lock(ctx.gui);
        cleanup();
        gui_unlock(ctx.gui);
    });
}

// Each case's name becomes its test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modules, GuiViewModulesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
