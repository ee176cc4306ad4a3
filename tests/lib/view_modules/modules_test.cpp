// The smaller view modules, each by what sets it apart.
#include <gtest/gtest.h>

#include <string>

#include "gfx/label.h"
#include "gfx/qrcode.h"
#include "lvgl_addons/lv_fonts.h"
#include "view_fixture.h"
#include "view_modules/flex_layout.h"
#include "view_modules/label.h"
#include "view_modules/nav_bar.h"
#include "view_modules/progress_bar.h"
#include "view_modules/qr_code.h"
#include "view_modules/title_card.h"

namespace {

class ModulesTest : public ViewFixture {
  protected:
    // Shortcuts to a widget's gfx object and to its children.
    static gfx::Object* obj(Widget* widget) { return widget_get_obj(widget); }
    static gfx::Object* child(Widget* widget, int index) {
        return gfx::obj_get_child(obj(widget), index);
    }
};

TEST_F(ModulesTest, LabelKeepsItsOwnTextAndFillsASetSize) {
    run_view([&](Screens& s) {
        Label* label = label_alloc(s.back_root);
        // A writable buffer, changed after the call, shows that the label keeps its own copy of
        // the text.
        char text[] = "first words of a long title";
        label_set_text(label, text);
        text[0] = 'X';
        EXPECT_STREQ(label_get_text(label), "first words of a long title");
        EXPECT_STREQ(gfx::label_get_text(child(label_get_base(label), 0)), label_get_text(label));
        // "%d:%02d" with 5 and 7 gives "5:07".
        label_set_text_fmt(label, "%d:%02d", 5, 7);
        EXPECT_STREQ(label_get_text(label), "5:07");
        EXPECT_EQ(widget_get_height(label_get_base(label)), 10);  // one line of the normal font

        // Content-sized in height, fixed in width: the text wraps inside the width.
        label_set_text(label, "first words of a long title");
        // The layout must be updated before sizes are read. With 10 pixels a line, a height over
        // 20 means the text wrapped onto more than two lines.
        widget_set_width(label_get_base(label), 40);
        gfx::obj_update_layout(obj(label_get_base(label)));
        EXPECT_EQ(gfx::obj_get_width(child(label_get_base(label), 0)), 40);
        EXPECT_GT(widget_get_height(label_get_base(label)), 20);

        label_set_text_font_size(label, LabelFontSizeSmall);
        // LabelFontSizeSmall selects lv_font_tiny5_8 on the inner label.
        EXPECT_EQ(gfx::obj_get_style_text_font(child(label_get_base(label), 0)), &lv_font_tiny5_8);
    });
}

TEST_F(ModulesTest, FlexLayoutStretchesChildrenAcrossItsFlow) {
    run_view([&](Screens& s) {
        FlexLayout* column = flex_layout_alloc(s.back_root, FlexLayoutTypeColumn);
        Widget* base = flex_layout_get_base(column);
        widget_set_size(base, 100, 60);
        Widget* a = widget_alloc(base);
        Widget* b = widget_alloc(base);
        widget_set_height(a, 10);
        widget_set_height(b, 10);
        // With spacing 5, b starts 10 (a's height) + 5 below a.
        flex_layout_set_spacing(column, 5);
        // A column stretches its children across to its own width of 100.
        EXPECT_EQ(widget_get_width(a), 100);
        EXPECT_EQ(gfx::obj_get_y(obj(b)) - gfx::obj_get_y(obj(a)), 15);
        flex_layout_set_child_widget_grow(column, b, 1);
        // Growing b takes the rest: 60 - 10 - 5 = 45.
        EXPECT_EQ(widget_get_height(b), 45);  // the rest of the column

        FlexLayout* row = flex_layout_alloc(s.back_root, FlexLayoutTypeRow);
        widget_set_size(flex_layout_get_base(row), 100, 30);
        Widget* c = widget_alloc(flex_layout_get_base(row));
        widget_set_width(c, 10);
        // A row stretches its children to its own height of 30.
        EXPECT_EQ(widget_get_height(c), 30);
    });
    EXPECT_DEATH(run_view([&](Screens& s) {
                     FlexLayout* row = flex_layout_alloc(s.back_root, FlexLayoutTypeRow);
                     // Growing a widget that is not a child of the layout stops the system.
                     flex_layout_set_child_widget_grow(row, widget_alloc(s.back_root), 1);
                 }),
                 "tamo_check failed");
}

TEST_F(ModulesTest, ProgressBarFillCoversThePercentage) {
    run_view([&](Screens& s) {
        ProgressBar* bar = progress_bar_alloc(s.front_root);
        widget_set_size(progress_bar_get_base(bar), 50, 4);
        // On a 50 pixel bar, 40 percent gives 20. Values over 100 stop at the full width, so 250
        // gives 50.
        for (auto [percent, width] : {std::pair{0, 0}, {40, 20}, {100, 50}, {250, 50}}) {
            progress_bar_set_value(bar, static_cast<uint8_t>(percent));
            gfx::obj_update_layout(obj(progress_bar_get_base(bar)));
            EXPECT_EQ(gfx::obj_get_width(child(progress_bar_get_base(bar), 0)), width) << percent;
        }
    });
}

TEST_F(ModulesTest, QrCodeAndTitleCard) {
    run_view([&](Screens& s) {
        QRCode* qr = qr_code_alloc(s.back_root);
        // The widget takes the set size, and a module count above zero shows the data was encoded.
        qr_code_set_size(qr, 50);
        qr_code_set_data(qr, "http://tuvobox.local/");
        EXPECT_EQ(widget_get_width(qr_code_get_base(qr)), 50);
        EXPECT_GT(gfx::qrcode_get_modules(child(qr_code_get_base(qr), 0)), 0u);

        TitleCard* card = title_card_alloc(s.back_root);
        title_card_set_title(card, "Focus");
        // A null title is ignored, so the title label (child 1) keeps "Focus".
        title_card_set_title(card, nullptr);  // ignored
        title_card_set_icon(card, nullptr);
        EXPECT_STREQ(gfx::label_get_text(child(title_card_get_base(card), 1)), "Focus");
    });
    EXPECT_DEATH(run_view([&](Screens& s) {
                     // 8000 bytes of data stop the system.
                     qr_code_set_data(qr_code_alloc(s.back_root), std::string(8000, 'x').c_str());
                 }),
                 "tamo_check failed");
}

TEST_F(ModulesTest, NavBarShowsOnlyWhatIsSet) {
    run_view([&](Screens& s) {
        NavBar* bar = nav_bar_alloc(s.back_root);
        Widget* base = nav_bar_get_base(bar);
        // Child 0, header 1 and location path 2 all start hidden.
        auto shown = [&](int i) { return !gfx::obj_has_flag(child(base, i), gfx::kObjFlagHidden); };
        EXPECT_FALSE(shown(0) || shown(1) || shown(2));
        nav_bar_set_header_text(bar, "Settings");
        EXPECT_TRUE(shown(1));
        nav_bar_push_location(bar, "Settings");
        nav_bar_push_location(bar, "Sound");
        EXPECT_TRUE(shown(2));
        // Earlier locations are plain and joined by " / ". The last one is wrapped in "#FFFFFF "
        // and "#".
        EXPECT_STREQ(gfx::label_get_text(child(base, 2)), "Settings / #FFFFFF Sound#");
        nav_bar_pop_location(bar);
        EXPECT_STREQ(gfx::label_get_text(child(base, 2)), "#FFFFFF Settings#");
        nav_bar_pop_location(bar);
        // Popping the last location hides the path again.
        EXPECT_FALSE(shown(2));
        nav_bar_set_header_text(bar, nullptr);
        EXPECT_FALSE(shown(1));
    });
    // Popping from an empty location stack stops the system.
    EXPECT_DEATH(run_view([&](Screens& s) { nav_bar_pop_location(nav_bar_alloc(s.back_root)); }),
                 "tamo_check failed");
}

}  // namespace
