// Glyph look-up of the bitmap fonts.
#include <algorithm>

#include "internal.h"

namespace gfx {

// The look-up needs cmap sorted by first code point. upper_bound finds the first range that starts
// after the code point, so the range before it is the only one that can hold it. For ranges
// starting at 32 (count 95) and 160, code point 65 lands in the first at offset 33.
const GlyphDsc* font_get_glyph(const Font& font, uint32_t codepoint) {
    const auto it = std::upper_bound(font.cmap.begin(), font.cmap.end(), codepoint,
                                     [](uint32_t cp, const CmapRange& r) { return cp < r.first; });
    if (it == font.cmap.begin()) return nullptr;
    const CmapRange& range = *(it - 1);
    // The code point is at least range.first here, so the unsigned difference does not wrap.
    if (codepoint - range.first >= range.count) return nullptr;
    return &font.glyphs[range.glyph_start + (codepoint - range.first)];
}

// The glyph bits are row-major and most significant bit first, with no padding between rows,
// starting at byte bitmap_index.
bool font_glyph_pixel(const Font& font, const GlyphDsc& glyph, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= glyph.box_w || y >= glyph.box_h) return false;
    const uint32_t bit = static_cast<uint32_t>(y) * glyph.box_w + static_cast<uint32_t>(x);
    return ((font.bitmap[glyph.bitmap_index + bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

void font_report_missing_glyph(const Font& font, uint32_t codepoint) {
    // The warning is logged only when detail::first_time() returns true for this font's address.
    if (detail::first_time(&font)) {
        detail::log(LogLevel::Warn, "Font %s has no glyph for U+%04X; skipped",
                    font.name != nullptr ? font.name : "?", static_cast<unsigned>(codepoint));
    }
}

const Font* font_default() {
    const Font* f = detail::context().default_font;
    return f != nullptr ? f : &font_ark_regular_10;
}

void font_set_default(const Font* font) {
    detail::check(font != nullptr, "gfx: null default font");
    detail::context().default_font = font;
    detail::styles_changed();
}

namespace detail {

// The explicit font comes first, then the display theme's normal font, then the default.
const Font* resolve_font(const Object* obj, const Font* font) {
    if (font != nullptr) return font;
    const Theme* theme = OA::display(obj)->theme;
    if (theme != nullptr && theme->font_normal != nullptr) return theme->font_normal;
    return font_default();
}

}  // namespace detail
}  // namespace gfx
