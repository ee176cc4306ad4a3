// Text: UTF-8 decoding, colour markup, line breaking and glyph drawing.
#include <algorithm>
#include <vector>

#include "draw_internal.h"
#include "internal.h"

namespace gfx {

namespace {

// One step through the text: a character or a markup command.
struct Step {
    uint32_t cp = 0;      // code point; 0 for markup
    size_t next = 0;      // byte after this step
    bool markup = false;  // a colour command (no glyph)
};

// Decodes one UTF-8 character; malformed bytes decode as U+FFFD one byte at a time.
Step decode_utf8(std::string_view s, size_t pos) {
    // Reads bytes as unsigned so the lead-byte bit tests below are not affected by a signed char.
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(pos);
    // The fallback result is U+FFFD consuming one byte, so a bad or truncated sequence skips just
    // that byte and decoding resumes at the next one.
    Step st{0xFFFD, pos + 1, false};
    if (c < 0x80) {
        st.cp = c;
        return st;
    }
    // Sequence length from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4;
    // continuation bytes and bytes 0xF8 and above give 0.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + static_cast<size_t>(len) > s.size()) return st;
    // Keeps the lead byte's payload bits (0x1F, 0x0F or 0x07 for lengths 2 to 4). For "é" (C3 A9):
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = c & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        const uint8_t cc = b(pos + static_cast<size_t>(i));
        if ((cc & 0xC0) != 0x80) return st;
        cp = (cp << 6) | (cc & 0x3F);
    }
    st.cp = cp;
    st.next = pos + static_cast<size_t>(len);
    return st;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects digits already checked with `is_hex`; `c | 0x20` lowercases letters. For "FF8000" the
// result is 0xFF8000.
uint32_t hex_value(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Walks text honouring the colour markup.
class TextCursor {
  public:
    // The cursor tracks the colour as well as the position, so copying it (as the line breaker
    // does) also saves and restores the colour state.
    TextCursor(std::string_view text, bool recolor, Color base)
        : text_(text), recolor_(recolor), base_(base), color_(base) {}

    bool at_end() const { return pos_ >= text_.size(); }
    size_t pos() const { return pos_; }
    Color color() const { return color_; }

    Step peek() const {
        // Must not be called at the end of the text. "##" is a literal '#', consuming two bytes.
        // Inside a colour run, any other '#' closes the run. Outside a run, "#RRGGBB " (six hex
        // digits and a space) opens a run and consumes eight bytes. Any other '#' is an ordinary
        // character.
        if (recolor_ && text_[pos_] == '#') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '#')
                return Step{'#', pos_ + 2, false};
            if (in_color_) return Step{0, pos_ + 1, true};
            // `pos_ + 7 < size` ensures the space at offset 7 exists before it is read.
            if (pos_ + 7 < text_.size() && text_[pos_ + 7] == ' ' &&
                std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(pos_) + 1,
                            text_.begin() + static_cast<std::ptrdiff_t>(pos_) + 7, is_hex)) {
                return Step{0, pos_ + 8, true};
            }
        }
        return decode_utf8(text_, pos_);
    }

    // A markup step toggles the run: closing it returns to the base colour, and opening it reads
    // the six hex digits after '#'.
    void advance(const Step& st) {
        if (st.markup) {
            if (in_color_) {
                in_color_ = false;
                color_ = base_;
            } else {
                in_color_ = true;
                color_ = color_hex(hex_value(text_.substr(pos_ + 1, 6)));
            }
        }
        pos_ = st.next;
    }

    // Advances (applying markup) up to byte position `to`.
    void skip_to(size_t to) {
        while (pos_ < to && !at_end())
            advance(peek());
    }

  private:
    std::string_view text_;
    bool recolor_;
    Color base_;
    Color color_;
    bool in_color_ = false;
    size_t pos_ = 0;
};

// A missing glyph is reported and counts as zero width, and `found` tells the caller not to add
// letter spacing for it.
Coord glyph_advance(const Font& font, uint32_t cp, bool& found) {
    const GlyphDsc* g = font_get_glyph(font, cp);
    found = g != nullptr;
    if (!found) {
        font_report_missing_glyph(font, cp);
        return 0;
    }
    return g->adv_w;
}

bool is_newline(uint32_t cp) {
    return cp == '\n';
}
bool is_ignored(uint32_t cp) {
    return cp == '\r';
}

}  // namespace

// Splits the text into lines, each a byte range [begin, end) with its pixel width. The result
// always holds at least one line, even for empty text.
std::vector<TextLine> text_layout(std::string_view text, const TextDsc& dsc, Coord max_width) {
    detail::check(dsc.font != nullptr, "gfx: text without font");
    const Font& font = *dsc.font;
    const bool wrap = dsc.wrap == TextWrap::Word;
    std::vector<TextLine> lines;
    TextCursor cur(text, dsc.recolor, dsc.color);
    while (true) {
        TextLine line{static_cast<uint32_t>(cur.pos()), static_cast<uint32_t>(cur.pos()), 0};
        int count = 0;
        // The last place the line may end: after a space (excluded) or after a hyphen.
        bool has_break = false;
        size_t break_end = 0;
        // A copy of the whole cursor, so going back to a break also restores the colour-run state
        // at that point.
        TextCursor break_resume = cur;
        Coord break_width = 0;
        bool ended = false;
        while (!cur.at_end()) {
            const Step st = cur.peek();
            if (st.markup || is_ignored(st.cp)) {
                cur.advance(st);
                continue;
            }
            if (is_newline(st.cp)) {
                line.end = static_cast<uint32_t>(cur.pos());
                cur.advance(st);
                ended = true;
                break;
            }
            bool found = false;
            const Coord adv = glyph_advance(font, st.cp, found);
            // Letter spacing is added only before the second and later glyphs that were found.
            const Coord add = found ? adv + (count > 0 ? dsc.letter_space : 0) : 0;
            // Overflow is tested only once the line already has a glyph, so every line holds at
            // least one glyph, even one wider than `max_width`.
            if (wrap && count > 0 && line.width + add > max_width) {
                // A space that would overflow ends the line before itself and is consumed, so the
                // next line does not start with it.
                if (st.cp == ' ') {
                    line.end = static_cast<uint32_t>(cur.pos());
                    cur.advance(st);
                } else if (has_break) {
                    line.end = static_cast<uint32_t>(break_end);
                    line.width = break_width;
                    cur = break_resume;
                } else {
                    line.end = static_cast<uint32_t>(cur.pos());
                }
                ended = true;
                break;
            }
            // At a space, the line would end before it, resume after it, and its width would
            // exclude it.
            if (st.cp == ' ') {
                has_break = true;
                break_end = cur.pos();
                break_resume = cur;
                break_resume.advance(st);
                break_width = line.width;
            }
            line.width += add;
            if (found) ++count;
            cur.advance(st);
            // At a hyphen, the line would end after it, and its width would include it.
            if (st.cp == '-') {
                has_break = true;
                break_end = cur.pos();
                break_resume = cur;
                break_width = line.width;
            }
        }
        // The text ran out, so this is the last line and it ends at the end of the text.
        if (!ended) line.end = static_cast<uint32_t>(cur.pos());
        lines.push_back(line);
        if (!ended) break;
        if (cur.at_end()) {
            // A text ending in '\n' has an empty last line.
            if (text.size() > 0 && is_newline(text.back())) {
                lines.push_back(
                    {static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size()), 0});
            }
            break;
        }
    }
    return lines;
}

// Width of the widest line, with wrapping turned off.
Coord text_width(std::string_view text, const TextDsc& dsc) {
    TextDsc d = dsc;
    d.wrap = TextWrap::None;
    Coord w = 0;
    for (const auto& l : text_layout(text, d, kCoordMax))
        w = std::max(w, l.width);
    return w;
}

Point text_size(std::string_view text, const TextDsc& dsc, Coord max_width) {
    const auto lines = text_layout(text, dsc, max_width);
    Coord w = 0;
    for (const auto& l : lines)
        w = std::max(w, l.width);
    const Coord n = static_cast<Coord>(lines.size());
    // n lines with n - 1 gaps between them. For 3 lines, a line height of 16 and a spacing of 2: 3
    // * 16 + 2 * 2 = 52.
    return Point{w, n * dsc.font->line_height + (n - 1) * dsc.line_space};
}

namespace {

// The font bitmap is 1 bit per pixel, most significant bit first, with rows packed back to back.
// Pixel (col, row) is bit `row * box_w + col` counted from `bitmap_index`.
void draw_glyph(DrawTarget& t, const Font& font, const GlyphDsc& g, Coord x, Coord y, Color color,
                const TextDsc& dsc, std::vector<Opa>& alpha) {
    const Area box = area_from_size(x, y, g.box_w, g.box_h);
    const Area clip = area_intersect(box, t.clip);
    if (clip.empty()) return;
    const size_t n = static_cast<size_t>(clip.width());
    if (alpha.size() < n) alpha.resize(n);
    for (Coord py = clip.y1; py <= clip.y2; ++py) {
        bool any = false;
        // Bits of this glyph row, from the first clipped column.
        uint32_t bit = static_cast<uint32_t>((py - y) * g.box_w + (clip.x1 - x));
        const uint8_t* bits = font.bitmap + g.bitmap_index;
        for (size_t i = 0; i < n; ++i, ++bit) {
            const bool ink = ((bits[bit / 8] >> (7 - bit % 8)) & 1) != 0;
            alpha[i] = ink ? kOpaCover : kOpaTransparent;
            any = any || ink;
        }
        // Rows with no ink are skipped instead of being blended as fully transparent.
        if (any)
            detail::blend_row(t, py, clip.x1, clip.x2, color, nullptr, alpha.data(), dsc.opa,
                              dsc.blend_mode);
    }
}

}  // namespace

void draw_text(DrawTarget& t, const TextDsc& dsc, const Area& coords, std::string_view text,
               std::span<const TextLine> lines) {
    detail::check(dsc.font != nullptr, "gfx: text without font");
    if (dsc.opa == 0) return;
    std::vector<TextLine> own;
    // With no precomputed lines, the text is laid out here using the width of `coords`.
    if (lines.empty()) {
        own = text_layout(text, dsc, coords.width());
        lines = own;
    }
    const Font& font = *dsc.font;
    // Static, so the row alpha buffer is reused across calls and only ever grows.
    static std::vector<Opa> alpha;
    // One cursor is used for all lines, so a colour run opened on one line carries into the next.
    TextCursor cur(text, dsc.recolor, dsc.color);
    Coord y = coords.y1;
    for (const TextLine& line : lines) {
        // Lines are drawn top to bottom: stop below the clip, and skip lines that end above it.
        if (y > t.clip.y2) break;
        if (y + font.line_height - 1 >= t.clip.y1) {
            Coord x = coords.x1;
            // Centre and right alignment use the width that layout measured for this line.
            if (dsc.align == TextAlign::Center) x += (coords.width() - line.width) / 2;
            if (dsc.align == TextAlign::Right) x += coords.width() - line.width;
            cur.skip_to(line.begin);
            int count = 0;
            while (cur.pos() < line.end && !cur.at_end()) {
                const Step st = cur.peek();
                cur.advance(st);
                if (st.markup || is_ignored(st.cp) || is_newline(st.cp)) continue;
                const GlyphDsc* g = font_get_glyph(font, st.cp);
                if (g == nullptr) {
                    font_report_missing_glyph(font, st.cp);
                    continue;
                }
                if (count > 0) x += dsc.letter_space;
                // Top of the glyph box, from the line's baseline (line_height - base_line below y)
                // raised by the glyph's height and vertical offset.
                const Coord gy = y + font.line_height - font.base_line - g->box_h - g->ofs_y;
                draw_glyph(t, font, *g, x + g->ofs_x, gy, cur.color(), dsc, alpha);
                x += g->adv_w;
                ++count;
            }
        }
        // Advances by one line height plus the spacing, whether or not the line was drawn.
        y += font.line_height + dsc.line_space;
    }
}

}  // namespace gfx
