// Styles: sets of style properties that objects take per part and state.
//
// An object looks a property up in its style list for the part being drawn: local properties
// (set on the object itself) first, then the styles added to it, the last added first. A style
// entry counts only if every state bit of its selector is set on the object; among those, the
// entry with the highest state value wins, and on equal state value the earlier entry in that
// order. Text properties (colour, opacity, font, letter and line spacing, alignment) are
// inherited from the parent's main part when no entry of the object sets them. Anything else
// that nobody sets takes the property's default (see style_prop_default()).
//
// Thread context: all calls here and on objects require the library lock (gfx::lock()), except
// on Style objects that no object uses yet.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "gfx/color.h"
#include "gfx/types.h"

namespace gfx {

struct Font;

// Parts of an object, combined with states into a selector (part | state).
using Selector = uint32_t;
inline constexpr Selector kPartMain = 0x000000;
inline constexpr Selector kPartScrollbar = 0x010000;
inline constexpr Selector kPartIndicator = 0x020000;
inline constexpr Selector kPartKnob = 0x030000;
inline constexpr Selector kPartSelected = 0x040000;
inline constexpr Selector kPartItems = 0x050000;
inline constexpr Selector kPartCursor = 0x060000;
inline constexpr Selector kPartAny = 0x0F0000;
inline constexpr uint32_t kPartMask = 0xFF0000;

// Object states; a higher value has the higher priority when several styles apply.
inline constexpr Selector kStateDefault = 0x0000;
inline constexpr Selector kStateChecked = 0x0001;
inline constexpr Selector kStateFocused = 0x0002;
inline constexpr Selector kStateFocusKey = 0x0004;
inline constexpr Selector kStateEdited = 0x0008;
inline constexpr Selector kStateHovered = 0x0010;
inline constexpr Selector kStatePressed = 0x0020;
inline constexpr Selector kStateScrolled = 0x0040;
inline constexpr Selector kStateDisabled = 0x0080;
inline constexpr Selector kStateUser1 = 0x1000;
inline constexpr Selector kStateUser2 = 0x2000;
inline constexpr Selector kStateUser3 = 0x4000;
inline constexpr Selector kStateUser4 = 0x8000;
inline constexpr uint32_t kStateMask = 0x00FFFF;

enum class TextAlign : uint8_t { Auto = 0, Left = 1, Center = 2, Right = 3 };
enum class GradDir : uint8_t { None = 0, Horizontal = 1, Vertical = 2 };
enum class Layout : uint8_t { None = 0, Flex = 1 };

// Flex flow: the main axis (row: left to right, column: top to bottom), optionally reversed.
enum class FlexFlow : uint8_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class FlexAlign : uint8_t {
    Start = 0,
    End = 1,
    Center = 2,
    SpaceEvenly = 3,
    SpaceAround = 4,
    SpaceBetween = 5,
};

// Largest radius: a radius at least half the shorter side makes round ends.
inline constexpr Coord kRadiusCircle = 0x7FFF;

// name (enumerator), accessor suffix, value type
#define GFX_STYLE_PROPERTIES(PROP)                    \
    PROP(Width, width, Coord)                         \
    PROP(MinWidth, min_width, Coord)                  \
    PROP(MaxWidth, max_width, Coord)                  \
    PROP(Height, height, Coord)                       \
    PROP(MinHeight, min_height, Coord)                \
    PROP(MaxHeight, max_height, Coord)                \
    PROP(X, x, Coord)                                 \
    PROP(Y, y, Coord)                                 \
    PROP(Align, align, Align)                         \
    PROP(TranslateX, translate_x, Coord)              \
    PROP(TranslateY, translate_y, Coord)              \
    PROP(PadTop, pad_top, Coord)                      \
    PROP(PadBottom, pad_bottom, Coord)                \
    PROP(PadLeft, pad_left, Coord)                    \
    PROP(PadRight, pad_right, Coord)                  \
    PROP(PadRow, pad_row, Coord)                      \
    PROP(PadColumn, pad_column, Coord)                \
    PROP(MarginTop, margin_top, Coord)                \
    PROP(MarginBottom, margin_bottom, Coord)          \
    PROP(MarginLeft, margin_left, Coord)              \
    PROP(MarginRight, margin_right, Coord)            \
    PROP(BgColor, bg_color, Color)                    \
    PROP(BgOpa, bg_opa, Opa)                          \
    PROP(BgGradColor, bg_grad_color, Color)           \
    PROP(BgGradDir, bg_grad_dir, GradDir)             \
    PROP(BorderColor, border_color, Color)            \
    PROP(BorderOpa, border_opa, Opa)                  \
    PROP(BorderWidth, border_width, Coord)            \
    PROP(Radius, radius, Coord)                       \
    PROP(ClipCorner, clip_corner, bool)               \
    PROP(Opa, opa, Opa)                               \
    PROP(BlendMode, blend_mode, BlendMode)            \
    PROP(TextColor, text_color, Color)                \
    PROP(TextOpa, text_opa, Opa)                      \
    PROP(TextFont, text_font, const Font*)            \
    PROP(TextLetterSpace, text_letter_space, Coord)   \
    PROP(TextLineSpace, text_line_space, Coord)       \
    PROP(TextAlign, text_align, TextAlign)            \
    PROP(ImageOpa, image_opa, Opa)                    \
    PROP(ImageRecolor, image_recolor, Color)          \
    PROP(ImageRecolorOpa, image_recolor_opa, Opa)     \
    PROP(Layout, layout, Layout)                      \
    PROP(FlexFlow, flex_flow, FlexFlow)               \
    PROP(FlexMainPlace, flex_main_place, FlexAlign)   \
    PROP(FlexCrossPlace, flex_cross_place, FlexAlign) \
    PROP(FlexTrackPlace, flex_track_place, FlexAlign) \
    PROP(FlexGrow, flex_grow, uint8_t)                \
    PROP(AnimDuration, anim_duration, uint32_t)

enum class StyleProp : uint8_t {
#define GFX_STYLE_ENUM(Name, name, Type) Name,
    GFX_STYLE_PROPERTIES(GFX_STYLE_ENUM)
#undef GFX_STYLE_ENUM
        Count
};

// The value of one property: a number (also colours as 0xRRGGBB and enumerations) or a pointer.
union StyleValue {
    int32_t num;
    const void* ptr;
};

// Converts typed property values to and from StyleValue.
template <class T>
constexpr StyleValue style_value(T v) {
    StyleValue sv{};
    if constexpr (std::is_pointer_v<T>) {
        sv.ptr = v;
    } else if constexpr (std::is_same_v<T, Color>) {
        sv.num = static_cast<int32_t>(color_to_hex(v));
    } else {
        sv.num = static_cast<int32_t>(v);
    }
    return sv;
}
template <class T>
constexpr T style_value_as(StyleValue sv) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(sv.ptr);
    } else if constexpr (std::is_same_v<T, Color>) {
        return color_hex(static_cast<uint32_t>(sv.num));
    } else if constexpr (std::is_same_v<T, bool>) {
        return sv.num != 0;
    } else {
        return static_cast<T>(sv.num);
    }
}

// Whether children take the property from their parent when nothing sets it on them.
bool style_prop_is_inherited(StyleProp prop);
// Whether a change of the property can move or resize objects.
bool style_prop_affects_layout(StyleProp prop);
// The value used when no style sets the property. Sizes (width, height) default to the object
// class's default size and the font to the display theme's normal font; those are resolved by
// the object, this returns kSizeContent and nullptr for them.
StyleValue style_prop_default(StyleProp prop);

// A set of properties. Styles added to objects are referenced, not copied: the style must
// outlive its use, and after changing a style that objects use, call style_report_change().
class Style {
  public:
    void set(StyleProp prop, StyleValue value);
    // Returns whether the style sets prop, storing its value in `out`.
    bool get(StyleProp prop, StyleValue& out) const;
    // Returns whether the property was set.
    bool remove(StyleProp prop);
    void reset() { props_.clear(); }
    bool empty() const { return props_.empty(); }
    // Whether any of the set properties can change the layout.
    bool affects_layout() const;
    // Calls f(prop, value) for every property set.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& e : props_)
            f(e.prop, e.value);
    }

#define GFX_STYLE_SETTER(Name, name, Type)          \
    void set_##name(Type v) {                       \
        set(StyleProp::Name, style_value<Type>(v)); \
    }
    GFX_STYLE_PROPERTIES(GFX_STYLE_SETTER)
#undef GFX_STYLE_SETTER

    // Sets all four paddings, or all four margins.
    void set_pad_all(Coord v);
    void set_margin_all(Coord v);
    // Sets pad_row and pad_column.
    void set_pad_gap(Coord v);

  private:
    struct Entry {
        StyleProp prop;
        StyleValue value;
    };
    std::vector<Entry> props_;
};

// Tells every object that uses `style` that it changed (redraw and, if needed, new layout).
void style_report_change(const Style* style);

}  // namespace gfx
