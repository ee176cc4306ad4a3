// Geometry: sizes in pixels, percent and content; the nine alignments; flex rows and columns;
// margins, translation and scrolling.
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

class GfxLayout : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        // The back screen, 160 x 80, is the parent of every tree built here.
        scr = display_get_screen_active(back);  // 160 x 80
    }
    Object* sized(Object* parent, Coord w, Coord h) {
        Object* o = obj_create(parent);
        obj_set_size(o, w, h);
        return o;
    }
    Object* scr = nullptr;
};

TEST_F(GfxLayout, PixelPercentAndContentSizes) {
    Object* parent = sized(scr, 100, 50);
    obj_set_style_pad_all(parent, 5);
    // Padding 5 leaves a 90 x 40 content box: 50 % of it is 45 and 20 % is 8.
    Object* half = sized(parent, pct(50), pct(20));
    EXPECT_EQ(obj_get_width(half), 45);  // 50 % of the 90-pixel content box
    EXPECT_EQ(obj_get_height(half), 8);
    // Areas are inclusive: x runs from 5 to 5 + 45 - 1, and y from 5 to 5 + 8 - 1.
    EXPECT_EQ(obj_get_coords(half), (Area{5, 5, 49, 12}));

    // No size is set, so the object takes its children's extent plus its padding.
    Object* content = obj_create(scr);
    obj_set_style_pad_hor(content, 2);
    obj_set_style_pad_ver(content, 1);
    Object* a = sized(content, 10, 4);
    obj_set_pos(a, 3, 2);
    sized(content, 20, 3);
    // Floating and hidden children are left out of the content size, whatever their size.
    Object* ignored = sized(content, 200, 200);
    obj_add_flag(ignored, kObjFlagFloating);
    Object* hidden = sized(content, 300, 300);
    obj_add_flag(hidden, kObjFlagHidden);
    EXPECT_EQ(obj_get_width(content), 2 + 20 + 2);  // max(3 + 10, 20)
    EXPECT_EQ(obj_get_height(content), 1 + 6 + 1);  // max(2 + 4, 3)

    // 80 % of 160 is 128, cut to the maximum of 50; with no children, the content height is raised
    // to the minimum of 9.
    Object* limited = sized(scr, pct(80), kSizeContent);
    obj_set_style_max_width(limited, 50);
    obj_set_style_min_height(limited, 9);
    EXPECT_EQ(obj_get_width(limited), 50);
    EXPECT_EQ(obj_get_height(limited), 9);
}

TEST_F(GfxLayout, NineAlignmentsInTheContentBox) {
    Object* parent = sized(scr, 40, 30);
    obj_set_style_pad_left(parent, 2);
    obj_set_style_pad_top(parent, 4);
    // TopMid: 2 + (38 - 10) / 2 + 1 = 17; TopRight: 39 - 10 + 1 + 1 = 31; BottomLeft: 29 - 6 + 1 -
    // 1 = 23; LeftMid: 4 + (26 - 6) / 2 - 1 = 13. Default lands where TopLeft does.
    struct Case {
        Align align;
        Coord x, y;
    };
    // Content box: x 2..39 (38 wide), y 4..29 (26 high); child 10 x 6 with offset (1, -1).
    const Case cases[] = {
        {Align::Default, 3, 3},       {Align::TopLeft, 3, 3},     {Align::TopMid, 2 + 14 + 1, 3},
        {Align::TopRight, 31, 3},     {Align::BottomLeft, 3, 23}, {Align::BottomMid, 17, 23},
        {Align::BottomRight, 31, 23}, {Align::LeftMid, 3, 13},    {Align::RightMid, 31, 13},
        {Align::Center, 17, 13},
    };
    // Failure messages print the alignment as an integer; these asserts pin what the numbers mean.
    static_assert(static_cast<int>(Align::Center) == 9 && static_cast<int>(Align::RightMid) == 8);
    for (const auto& c : cases) {
        Object* child = sized(parent, 10, 6);
        obj_align(child, c.align, 1, -1);
        const Area a = obj_get_coords(child);
        EXPECT_EQ(a.x1, c.x) << static_cast<int>(c.align);
        EXPECT_EQ(a.y1, c.y) << static_cast<int>(c.align);
        obj_delete(child);
    }
}

TEST_F(GfxLayout, FlexRowGapsGrowAndCrossPlace) {
    Object* row = sized(scr, 100, 20);
    obj_set_flex_flow(row, FlexFlow::Row);
    obj_set_style_pad_column(row, 3);
    obj_set_style_pad_left(row, 1);
    // Cross Center places each item at (20 - height) / 2, rounded down: 8 for height 4, 7 for
    // heights 6 and 5, and 0 for height 20.
    obj_set_flex_align(row, FlexAlign::Start, FlexAlign::Center, FlexAlign::Start);
    Object* a = sized(row, 10, 4);
    Object* grow1 = sized(row, 5, 6);
    // The grow items' own width of 5 is not counted: the free 68 pixels are shared 1 : 2.
    obj_set_flex_grow(grow1, 1);
    Object* grow2 = sized(row, 5, 20);
    obj_set_flex_grow(grow2, 2);
    Object* b = sized(row, 10, 5);
    obj_set_style_margin_left(b, 2);
    Object* outside = sized(row, 7, 7);
    // Outside the layout, this child is aligned bottom right in the row: x 99 - 7 + 1 = 93, y 20 -
    // 7 = 13.
    obj_add_flag(outside, kObjFlagIgnoreLayout);
    obj_set_align(outside, Align::BottomRight);
    // Free: 99 - 10 - 10 - 2 (margin) - 3 * 3 (gaps) = 68, shared 1 : 2 -> 22 and 46.
    EXPECT_EQ(obj_get_coords(a), (Area{1, 8, 10, 11}));
    // After a (which ends at 10) and a 3-pixel gap, grow1 spans 22 pixels, from 14 to 35.
    EXPECT_EQ(obj_get_coords(grow1), (Area{14, 7, 35, 12}));
    EXPECT_EQ(obj_get_coords(grow2), (Area{39, 0, 84, 19}));
    EXPECT_EQ(obj_get_coords(b), (Area{90, 7, 99, 11}));  // 84 + 1 + 3 + 2 margin
    EXPECT_EQ(obj_get_coords(outside), (Area{93, 13, 99, 19}));
}

TEST_F(GfxLayout, FlexMainPlaces) {
    // SpaceEvenly adds 36 / 4 = 9 at both ends and in each gap (9, 30, 51); SpaceAround gives 12
    // per item, 6 at each end (6, 30, 54); SpaceBetween splits 36 over the two gaps (0, 30, 60);
    // Center starts at 36 / 2.
    struct Case {
        FlexAlign place;
        Coord x[3];
    };
    // Three 10-pixel items in 70 pixels with a 2-pixel gap: 36 free.
    const Case cases[] = {
        {FlexAlign::Start, {0, 12, 24}},       {FlexAlign::End, {36, 48, 60}},
        {FlexAlign::Center, {18, 30, 42}},     {FlexAlign::SpaceEvenly, {9, 30, 51}},
        {FlexAlign::SpaceAround, {6, 30, 54}}, {FlexAlign::SpaceBetween, {0, 30, 60}},
    };
    for (const auto& c : cases) {
        Object* row = sized(scr, 70, 10);
        obj_set_flex_flow(row, FlexFlow::Row);
        obj_set_style_pad_column(row, 2);
        obj_set_flex_align(row, c.place, FlexAlign::Start, FlexAlign::Start);
        for (int i = 0; i < 3; ++i)
            sized(row, 10, 10);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(obj_get_coords(obj_get_child(row, i)).x1, c.x[i])
                << static_cast<int>(c.place) << " " << i;
        }
        obj_delete(row);
    }
}

TEST_F(GfxLayout, FlexColumnReverseContentSizeAndPercentWidth) {
    Object* col = obj_create(scr);
    obj_set_flex_flow(col, FlexFlow::ColumnReverse);
    obj_set_style_pad_row(col, 1);
    obj_set_flex_align(col, FlexAlign::Start, FlexAlign::End, FlexAlign::Start);
    Object* first = sized(col, 8, 3);
    Object* second = sized(col, 12, 4);
    // The 100 % child does not widen the content-sized column; it takes the 12 pixels of the
    // widest other child.
    Object* full = sized(col, pct(100), 2);
    // Reverse: the last child comes first. Content: widest 12, height 3 + 4 + 2 + 2 gaps.
    EXPECT_EQ(obj_get_width(col), 12);
    EXPECT_EQ(obj_get_height(col), 11);
    // Top to bottom: full at 0..1, a gap, second at 3..6, a gap, first at 8..10.
    EXPECT_EQ(obj_get_coords(full), (Area{0, 0, 11, 1}));
    EXPECT_EQ(obj_get_coords(second), (Area{0, 3, 11, 6}));
    // Cross End puts the 8-wide item against the right edge: 11 - 8 + 1 = 4.
    EXPECT_EQ(obj_get_coords(first), (Area{4, 8, 11, 10}));  // cross end
    // A grow item in a column takes the free height.
    Object* tall = sized(scr, 20, 50);
    obj_set_flex_flow(tall, FlexFlow::Column);
    sized(tall, 5, 10);
    Object* filler = sized(tall, 5, 1);
    obj_set_flex_grow(filler, 1);
    // 50 minus the 10-pixel sibling; the filler's own height of 1 is not added, and no gap is set.
    EXPECT_EQ(obj_get_height(filler), 40);
}

TEST_F(GfxLayout, WrappingLabelGrowsToFillARow) {
    Object* row = sized(scr, 60, kSizeContent);
    obj_set_flex_flow(row, FlexFlow::Row);
    Object* icon = sized(row, 12, 12);
    Object* label = label_create(row);
    obj_set_style_text_font(label, &font_ark_regular_10);
    label_set_text(label, "one two three four");
    // The label receives 60 - 12 = 48 pixels, as no gap is set between it and the icon.
    obj_set_flex_grow(label, 1);
    // 48 pixels (8 glyphs of 6) per line: "one two" / "three" / "four".
    EXPECT_EQ(obj_get_width(label), 48);
    // Three lines of 10 pixels each.
    EXPECT_EQ(obj_get_height(label), 30);
    EXPECT_EQ(obj_get_height(row), 30);
    EXPECT_EQ(obj_get_coords(icon).x2, 11);
}

TEST_F(GfxLayout, TranslateMovesAfterLayoutAndScrollMovesChildren) {
    Object* list = sized(scr, 50, 20);
    obj_set_flex_flow(list, FlexFlow::Column);
    Object* items[5];
    for (auto& item : items)
        item = sized(list, pct(100), 8);
    obj_set_style_translate_y(items[0], 2);
    // Translation moves only the item itself: item 1 is still placed after the untranslated item
    // 0.
    EXPECT_EQ(obj_get_coords(items[0]).y1, 2);
    EXPECT_EQ(obj_get_coords(items[1]).y1, 8);
    // Five 8-pixel items take 40 pixels, 20 more than the list shows.
    EXPECT_EQ(obj_get_scroll_bottom(list), 20);
    // A negative y moves the content up; the bounded call stops the scroll at 20 instead of 100.
    obj_scroll_by_bounded(list, 0, -100);
    EXPECT_EQ(obj_get_scroll_y(list), 20);
    // Item 4 sits at 32 in the content.
    EXPECT_EQ(obj_get_coords(items[4]).y1, 32 - 20);
    obj_scroll_by_bounded(list, 0, 5);
    EXPECT_EQ(obj_get_scroll_y(list), 15);
    obj_scroll_by_bounded(list, 0, 100);
    EXPECT_EQ(obj_get_scroll_y(list), 0);
    // Into view: minimal scroll by default, centred with centre snapping.
    obj_scroll_to_view(items[3]);
    EXPECT_EQ(obj_get_scroll_y(list), 12);
    obj_set_scroll_snap_y(list, ScrollSnap::Center);
    obj_scroll_to_view(items[1]);
    // (8 + 15 - 19) / 2 = 2.
    EXPECT_EQ(obj_get_scroll_y(list), 2);  // item 8..15 centred in 0..19
    obj_scroll_to_view(items[0]);
    // (2 + 9 - 19) / 2 = -4, past the start, which the bounded scroll above never allows.
    EXPECT_EQ(obj_get_scroll_y(list), -4);  // the translated item 2..9 centred; may pass the start
}

TEST_F(GfxLayout, ContentBoxInsetsPaddingAndBorder) {
    Object* parent = sized(scr, 40, 30);
    // Padding 3 and border 2 on each side take 10 pixels off each dimension, leaving 30 x 20.
    obj_set_style_pad_all(parent, 3);
    obj_set_style_border_width(parent, 2);
    Object* child = sized(parent, pct(100), pct(50));
    EXPECT_EQ(obj_get_content_width(parent), 30);
    EXPECT_EQ(obj_get_content_height(parent), 20);
    // The child is 30 x 10, placed at 3 + 2 = 5 on both axes.
    EXPECT_EQ(obj_get_coords(child), (Area{5, 5, 34, 14}));
    // A content-sized object grows by its border as well.
    Object* framed = obj_create(scr);
    obj_set_style_border_width(framed, 1);
    obj_set_style_pad_left(framed, 2);
    sized(framed, 10, 4);
    EXPECT_EQ(obj_get_width(framed), 1 + 2 + 10 + 1);
    EXPECT_EQ(obj_get_height(framed), 1 + 4 + 1);
}

TEST_F(GfxLayout, MinAndMaxSizesAndMargins) {
    Object* parent = sized(scr, 100, 60);
    struct Case {
        Coord w, min_w, max_w;
        Coord expected;
    };
    // Percentages refer to the parent's 100-pixel content width: 10 % is 10, raised to 20, and 50
    // % is 50.
    const Case cases[] = {
        {pct(10), 20, kCoordMax, 20},  // min above the percentage
        {80, 0, pct(50), 50},          // max as a percentage of the parent
        {30, 40, 35, 40},              // min wins over max
        {kSizeContent, 0, 12, 12},     // content (a 30-pixel child) clamped
    };
    for (const Case& c : cases) {
        Object* o = sized(parent, c.w, 5);
        // Each object gets a 30-pixel-wide child, which only the content-sized case measures.
        sized(o, 30, 3);
        obj_set_style_min_width(o, c.min_w);
        obj_set_style_max_width(o, c.max_w);
        EXPECT_EQ(obj_get_width(o), c.expected);
        obj_delete(o);
    }
    Object* limited = sized(parent, 10, kSizeContent);
    sized(limited, 5, 40);
    obj_set_style_max_height(limited, 25);
    // The child's 40 pixels are cut to the 25 allowed.
    EXPECT_EQ(obj_get_height(limited), 25);
    obj_delete(limited);
    // Margins keep flex items apart and count for the container's content size.
    Object* column = obj_create(scr);
    obj_set_flex_flow(column, FlexFlow::Column);
    Object* a = sized(column, 10, 4);
    Object* b = sized(column, 10, 4);
    obj_set_style_margin_bottom(a, 3);
    obj_set_style_margin_top(b, 2);
    obj_set_style_margin_left(b, 5);
    // Margins add rather than overlap: b starts at 4 + 3 + 2 = 9, and its left margin moves it to
    // x 5.
    EXPECT_EQ(obj_get_coords(b), (Area{5, 9, 14, 12}));
    EXPECT_EQ(obj_get_height(column), 4 + 3 + 2 + 4);
    EXPECT_EQ(obj_get_width(column), 5 + 10);
}

TEST_F(GfxLayout, InheritedFontChangeLaysTheTreeOutAgain) {
    Object* row = obj_create(scr);
    obj_set_flex_flow(row, FlexFlow::Row);
    Object* label = label_create(row);
    label_set_text(label, "12:34");
    // The font is set on the parent after the label exists, so the label gets it only by
    // inheritance.
    obj_set_style_text_font(row, &font_tiny_6);
    const Coord small_w = obj_get_width(label);
    const Coord small_h = obj_get_height(row);
    obj_set_style_text_font(row, &font_ark_regular_20);  // inherited by the label
    EXPECT_GT(obj_get_width(label), small_w);
    EXPECT_EQ(obj_get_height(row), 20);
    EXPECT_LT(small_h, 20);
    // The row takes exactly the width of its only child.
    EXPECT_EQ(obj_get_width(row), obj_get_width(label));
}

}  // namespace
