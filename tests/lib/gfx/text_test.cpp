// Text: the fonts' metrics and character sets, line layout, the label widget and its golden
// frames.
#include <string>

#include "gfx/draw.h"
#include "gfx/font.h"
#include "gfx/label.h"
#include "gfx_test_support.h"

namespace {

using namespace gfx;
using gfx_test::GfxTest;

// These are the expected metrics of one font and the exact code-point ranges it must cover.
struct FontCase {
    const Font* font;
    int line_height;
    int base_line;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // inclusive
};

// The table is built once. The metrics test and the font golden share it.
const std::vector<FontCase>& font_cases() {
    static const std::vector<FontCase> cases = {
        {&font_ark_numerals_condensed_10, 7, 0, {{'-', ':'}}},
        {&font_ark_numerals_regular_10, 7, 0, {{'0', ':'}, {'h', 'h'}, {'m', 'm'}}},
        {&font_ark_numerals_small_10, 5, -2, {{'0', ':'}}},
        {&font_ark_regular_10,
         10,
         2,
         {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {&font_ark_regular_12,
         12,
         2,
         {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {&font_ark_regular_20,
         20,
         4,
         {{0x20, 0x7E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {&font_somybmp_7, 5, -1, {{'/', '9'}}},
        {&font_tiny5_8,
         7,
         1,
         {{0x20, 0x7E}, {0x221E, 0x221E}, {0x25B6, 0x25B6}, {0x25B9, 0x25B9}, {0x25C3, 0x25C3}}},
        {&font_tiny_6, 5, 1, {{0x20, 0x7F}}},
    };
    return cases;
}

TEST(GfxFont, MetricsAndCharacterSets) {
    for (const auto& c : font_cases()) {
        SCOPED_TRACE(c.font->name);
        EXPECT_EQ(c.font->line_height, c.line_height);
        EXPECT_EQ(c.font->base_line, c.base_line);
        size_t count = 0;
        for (const auto& [first, last] : c.ranges) {
            for (uint32_t cp = first; cp <= last; ++cp, ++count) {
                const GlyphDsc* g = font_get_glyph(*c.font, cp);
                ASSERT_NE(g, nullptr) << cp;
                // Every glyph lies inside the line box, so no label clips it.
                const int top = c.line_height - c.base_line - g->box_h - g->ofs_y;
                EXPECT_GE(top, 0) << cp;
                EXPECT_LE(top + g->box_h, c.line_height) << cp;
                EXPECT_GT(g->adv_w, 0) << cp;
            }
        }
        EXPECT_EQ(c.font->glyphs.size(), count);
        // 0x25B7 falls between code points that are listed but is not listed itself. 0x1F lies
        // just below the space character.
        EXPECT_EQ(font_get_glyph(*c.font, 0x25B7), nullptr);
        EXPECT_EQ(font_get_glyph(*c.font, 0x1F), nullptr);
    }
    // The characters '-' (0x2D) through ':' (0x3A) make 14 code points.
    EXPECT_EQ(font_ark_numerals_condensed_10.glyphs.size(), 14u);
}

TEST(GfxFont, DigitsOfTheTimerFontsFillTheirLine) {
    // The 7-pixel numerals are 7 pixels high; the 5-pixel numerals fill their 5-pixel line.
    for (const Font* f : {&font_ark_numerals_regular_10, &font_ark_numerals_condensed_10}) {
        EXPECT_EQ(font_get_glyph(*f, '0')->box_h, 7) << f->name;
    }
    for (const Font* f : {&font_ark_numerals_small_10, &font_somybmp_7}) {
        EXPECT_EQ(font_get_glyph(*f, '8')->box_h, 5) << f->name;
    }
}

// The descriptor has only the font set; every other field keeps its default.
TextDsc dsc_for(const Font* font) {
    TextDsc d;
    d.font = font;
    return d;
}

// Each laid-out line is a [begin, end) byte range of `text`, turned here into its substring.
std::vector<std::string> line_texts(std::string_view text, const TextDsc& d, Coord width) {
    std::vector<std::string> out;
    for (const auto& l : text_layout(text, d, width)) {
        out.emplace_back(text.substr(l.begin, l.end - l.begin));
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(GfxText, LineBreaking) {
    const TextDsc d = dsc_for(&font_ark_regular_10);  // 6 pixels per glyph
    // A width of 48 holds 8 glyphs. "one two" (7 glyphs) fits and "one two three" does not, so the
    // break falls at the space, and the space appears on neither line.
    EXPECT_EQ(line_texts("one two three", d, 48), (Lines{"one two", "three"}));
    EXPECT_EQ(line_texts("one two three", d, 1000), (Lines{"one two three"}));
    // A word with no break point is cut every 24 / 6 = 4 glyphs.
    EXPECT_EQ(line_texts("abcdefghij", d, 24), (Lines{"abcd", "efgh", "ij"}));
    // The hyphen is a break point: "well-" is 5 glyphs, or 30 pixels, within 36.
    EXPECT_EQ(line_texts("well-known fact", d, 36), (Lines{"well-", "known", "fact"}));
    // A trailing newline yields a last, empty line.
    EXPECT_EQ(line_texts("a\nb\n", d, 100), (Lines{"a", "b", ""}));
    // Empty text still lays out as one empty line.
    EXPECT_EQ(line_texts("", d, 100), (Lines{""}));
    // There is room for 3 glyphs. Of the two spaces, one stays at the end of the first line and
    // the other does not begin the second line.
    EXPECT_EQ(line_texts("ab  cd", d, 18), (Lines{"ab ", "cd"}));
    TextDsc nowrap = d;
    nowrap.wrap = TextWrap::None;
    // With wrapping off, the width is ignored.
    EXPECT_EQ(line_texts("one two three", nowrap, 10), (Lines{"one two three"}));
    // A glyph always fits on an empty line, however narrow.
    EXPECT_EQ(line_texts("ab", d, 2), (Lines{"a", "b"}));
}

TEST(GfxText, WidthsWithLetterSpacingAndMarkup) {
    TextDsc d = dsc_for(&font_ark_regular_10);
    d.letter_space = 2;
    // Letter spacing goes only between glyphs: 3 glyphs and 2 gaps.
    EXPECT_EQ(text_width("abc", d), 6 * 3 + 2 * 2);
    d.letter_space = 0;
    d.recolor = true;
    // The colour command and its closing '#' take no width, so "red x" measures 5 glyphs.
    EXPECT_EQ(text_width("#FF0000 red# x", d), 6 * 5);
    // "##" draws as a single '#', so "a##b" measures 3 glyphs.
    EXPECT_EQ(text_width("a##b", d), 6 * 3);
    EXPECT_EQ(text_width("#12 x", d), 6 * 5);  // not a colour command: drawn as is
    d.line_space = 3;
    // The width is the widest line. The height is two lines of 10 with one line space of 3 between
    // them.
    EXPECT_EQ(text_size("a\nb", d, 100), (Point{6, 10 + 3 + 10}));
}

class GfxLabel : public GfxTest {
  protected:
    // The text is white, so glyph pixels stand out against the black screens.
    Object* label_at(Object* parent, const Font* font, const char* text, Coord x, Coord y) {
        Object* l = label_create(parent);
        obj_set_style_text_font(l, font);
        obj_set_style_text_color(l, kColorWhite);
        label_set_text(l, text);
        obj_set_pos(l, x, y);
        return l;
    }
    Object* black(Display* disp) {
        Object* scr = display_get_screen_active(disp);
        obj_set_style_bg_color(scr, kColorBlack);
        obj_set_style_bg_opa(scr, kOpaCover);
        return scr;
    }
};

// 'x' and 'y' are not in the numerals font. They take no width, so "12x3" measures 3 glyphs of 6
// pixels.
TEST_F(GfxLabel, MissingGlyphIsSkippedAndLoggedOnce) {
    Object* l = label_at(black(front), &font_ark_numerals_regular_10, "12x3", 0, 0);
    Object* other =
        label_at(display_get_screen_active(front), &font_ark_numerals_regular_10, "4y", 0, 8);
    refresh();
    EXPECT_EQ(obj_get_width(l), 6 * 3);
    EXPECT_EQ(obj_get_width(other), 6);
    // Two labels each have a missing glyph, yet only one "no glyph" line is logged.
    EXPECT_EQ(
        std::count_if(log_lines.begin(), log_lines.end(),
                      [](const std::string& s) { return s.find("no glyph") != std::string::npos; }),
        1);
    EXPECT_EQ(log_lines.back().back(), '\n');
}

TEST_F(GfxLabel, TextSettersAndSize) {
    Object* l = label_at(display_get_screen_active(back), &font_tiny5_8, "", 0, 0);
    // The line height of font_tiny5_8 is 7.
    EXPECT_EQ(obj_get_height(l), 7);  // an empty label is one line high
    label_set_text_fmt(l, "%02lu:%02lu", 5ul, 7ul);
    EXPECT_STREQ(label_get_text(l), "05:07");
    // "05:07" is five glyphs wide, 25 pixels.
    EXPECT_EQ(obj_get_width(l), 25);
    static char buffer[8] = "abc";
    // The label keeps the caller's pointer; the next check compares addresses, not strings.
    label_set_text_static(l, buffer);
    EXPECT_EQ(label_get_text(l), buffer);
    buffer[3] = 'd';
    buffer[4] = '\0';
    // The buffer was changed in place, so it is set again for the label to measure "abcd" anew: 20
    // pixels.
    label_set_text_static(l, buffer);
    EXPECT_EQ(obj_get_width(l), 20);
}

TEST_F(GfxLabel, AllFontsGolden) {
    Object* scr = black(back);
    Coord y = 0;
    Coord x = 0;
    for (const auto& c : font_cases()) {
        std::string sample;
        for (const auto& [first, last] : c.ranges) {
            // The length is checked before each code point is appended. A sample can therefore
            // reach 39 + 3 = 42 bytes.
            for (uint32_t cp = first; cp <= last && sample.size() < 40; ++cp) {
                if (cp < 0x80) {
                    sample += static_cast<char>(cp);
                } else {
                    // UTF-8 of the BMP code point.
                    sample += static_cast<char>(0xE0 | (cp >> 12));
                    sample += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    sample += static_cast<char>(0x80 | (cp & 0x3F));
                }
            }
        }
        // The 20- and 12-pixel fonts are too wide for their full ranges, so they get short fixed
        // samples instead.
        if (c.line_height == 20) sample = "Ag20 \xE2\x96\xB6\xE2\x96\xB9\xE2\x97\x83";
        if (c.line_height == 12) sample = "Timer 12 \xE2\x96\xB6";
        Object* l = label_at(scr, c.font, sample.c_str(), x, y);
        label_set_long_mode(l, LabelLongMode::Clip);
        obj_set_width(l, 80);
        obj_set_style_bg_color(l, color_hex(0x222222));
        obj_set_style_bg_opa(l, kOpaCover);
        // Samples stack one pixel apart. Once y passes 60, a second column starts at x = 80.
        y += c.line_height + 1;
        if (y > 60) {
            y = 0;
            x = 80;
        }
    }
    refresh();
    expect_golden(back, "back_fonts");
}

TEST_F(GfxLabel, TextLayoutGolden) {
    Object* scr = black(back);
    // In 60 pixels this text wraps to the four lines checked below.
    Object* wrap = label_at(scr, &font_tiny5_8, "Connect Tuvobox to Wi-Fi via PC or App", 0, 0);
    obj_set_width(wrap, 60);
    obj_set_style_text_line_space(wrap, 2);
    obj_set_style_bg_color(wrap, color_hex(0x222222));
    obj_set_style_bg_opa(wrap, kOpaCover);
    Object* center = label_at(scr, &font_tiny5_8, "centred\ntext", 62, 0);
    obj_set_width(center, 40);
    obj_set_style_text_align(center, TextAlign::Center);
    Object* right = label_at(scr, &font_tiny5_8, "right\naligned", 104, 0);
    obj_set_width(right, 56);
    obj_set_style_text_align(right, TextAlign::Right);
    obj_set_style_text_letter_space(right, 1);
    Object* clip = label_at(scr, &font_ark_regular_10, "clipped long line", 0, 40);
    // Clip cuts the text at the 50 x 10 box. Dots mode ends the visible text with dots inside 54 x
    // 20.
    label_set_long_mode(clip, LabelLongMode::Clip);
    obj_set_size(clip, 50, 10);
    Object* dots = label_at(scr, &font_ark_regular_10, "dotted text that goes on", 0, 52);
    label_set_long_mode(dots, LabelLongMode::Dots);
    obj_set_size(dots, 54, 20);
    Object* color = label_at(scr, &font_ark_regular_10, "#AAAAAA grey# white", 62, 40);
    label_set_recolor(color, true);
    Object* faded = label_at(scr, &font_ark_regular_10, "faded", 62, 52);
    // Text opacity fades only the glyphs; this label has no background.
    obj_set_style_text_opa(faded, 128);
    Object* padded = label_at(scr, &font_tiny_6, "PAD 5", 100, 52);
    obj_set_style_pad_all(padded, 3);
    obj_set_style_bg_color(padded, color_hex(0x444444));
    obj_set_style_bg_opa(padded, kOpaCover);
    obj_set_style_radius(padded, 2);
    refresh();
    expect_golden(back, "back_text_layout");
    EXPECT_EQ(obj_get_height(wrap), 4 * 7 + 3 * 2);  // four lines, 2 pixels apart
    // Padding 3 goes on each side of "PAD 5", five glyphs of 4 pixels. The height is the 5-pixel
    // line plus the padding above and below.
    EXPECT_EQ(obj_get_width(padded), 3 + 5 * 4 + 3);
    EXPECT_EQ(obj_get_height(padded), 3 + 5 + 3);
}

TEST_F(GfxLabel, FrontTextGolden) {
    Object* scr = black(front);
    Object* time = label_at(scr, &font_ark_numerals_regular_10, "25:00", 1, 1);
    obj_set_style_text_color(time, color_hex(0xFF4040));
    Object* secs = label_at(scr, &font_ark_numerals_small_10, "59", 33, 1);
    obj_set_style_text_color(secs, color_hex(0x40FF40));
    label_at(scr, &font_ark_numerals_condensed_10, "10:00:00", 42, 1);
    Object* small = label_at(scr, &font_tiny_6, "WORK rest", 1, 10);
    obj_set_style_text_color(small, color_hex(0x666666));
    label_at(scr, &font_somybmp_7, "3/8", 40, 10);
    Object* tiny5 = label_at(scr, &font_tiny5_8, "\xE2\x88\x9E\xE2\x97\x83\xE2\x96\xB9", 54, 9);
    obj_set_style_text_color(tiny5, color_hex(0x4080FF));
    refresh();
    expect_golden(front, "front_text");
}

}  // namespace
