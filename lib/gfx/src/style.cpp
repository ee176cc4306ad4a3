// Style objects and the property table.
#include <algorithm>

#include "internal.h"

namespace gfx {

namespace {

// Static facts about one property: whether it is marked inherited, whether changing it affects
// layout, and its numeric default.
struct PropInfo {
    bool inherited;
    bool layout;
    int32_t default_num;
};

// Default background colour, used only as BgColor's default below.
constexpr int32_t kWhite = 0xFFFFFF;

// Properties not listed, including the `Count` sentinel, fall through to {false, false, 0}.
constexpr PropInfo prop_info(StyleProp p) {
    switch (p) {
        case StyleProp::Width:
        case StyleProp::Height:
            return {false, true, kSizeContent};
        case StyleProp::MaxWidth:
        case StyleProp::MaxHeight:
            return {false, true, kCoordMax};
        case StyleProp::MinWidth:
        case StyleProp::MinHeight:
        case StyleProp::X:
        case StyleProp::Y:
        case StyleProp::TranslateX:
        case StyleProp::TranslateY:
        case StyleProp::PadTop:
        case StyleProp::PadBottom:
        case StyleProp::PadLeft:
        case StyleProp::PadRight:
        case StyleProp::PadRow:
        case StyleProp::PadColumn:
        case StyleProp::MarginTop:
        case StyleProp::MarginBottom:
        case StyleProp::MarginLeft:
        case StyleProp::MarginRight:
        case StyleProp::BorderWidth:
        case StyleProp::FlexGrow:
            return {false, true, 0};
        case StyleProp::Align:
            return {false, true, static_cast<int32_t>(Align::Default)};
        case StyleProp::Layout:
            return {false, true, static_cast<int32_t>(Layout::None)};
        case StyleProp::FlexFlow:
            return {false, true, static_cast<int32_t>(FlexFlow::Row)};
        case StyleProp::FlexMainPlace:
        case StyleProp::FlexCrossPlace:
        case StyleProp::FlexTrackPlace:
            return {false, true, static_cast<int32_t>(FlexAlign::Start)};
        case StyleProp::BgColor:
            return {false, false, kWhite};
        case StyleProp::BgOpa:
            return {false, false, kOpaTransparent};
        case StyleProp::BgGradColor:
            return {false, false, 0};
        case StyleProp::BgGradDir:
            return {false, false, static_cast<int32_t>(GradDir::None)};
        case StyleProp::BorderColor:
            return {false, false, 0};
        case StyleProp::BorderOpa:
            return {false, false, kOpaCover};
        case StyleProp::Radius:
            return {false, false, 0};
        case StyleProp::ClipCorner:
            return {false, false, 0};
        case StyleProp::Opa:
            return {false, false, kOpaCover};
        case StyleProp::BlendMode:
            return {false, false, static_cast<int32_t>(BlendMode::Normal)};
        case StyleProp::TextColor:
            return {true, false, 0};
        case StyleProp::TextOpa:
            return {true, false, kOpaCover};
        // The 0 here is not used: `style_prop_default` returns a null pointer for TextFont
        // instead.
        case StyleProp::TextFont:
            return {true, true, 0};
        case StyleProp::TextLetterSpace:
        case StyleProp::TextLineSpace:
            return {true, true, 0};
        case StyleProp::TextAlign:
            return {true, false, static_cast<int32_t>(TextAlign::Auto)};
        case StyleProp::ImageOpa:
            return {false, false, kOpaCover};
        case StyleProp::ImageRecolor:
            return {false, false, 0};
        case StyleProp::ImageRecolorOpa:
            return {false, false, kOpaTransparent};
        case StyleProp::AnimDuration:
            return {false, false, 0};
        case StyleProp::Count:
            break;
    }
    return {false, false, 0};
}

}  // namespace

bool style_prop_is_inherited(StyleProp prop) {
    return prop_info(prop).inherited;
}
bool style_prop_affects_layout(StyleProp prop) {
    return prop_info(prop).layout;
}

// Every property except TextFont has a numeric default; TextFont's default is a null pointer.
StyleValue style_prop_default(StyleProp prop) {
    StyleValue v{};
    if (prop == StyleProp::TextFont) {
        v.ptr = nullptr;
    } else {
        v.num = prop_info(prop).default_num;
    }
    return v;
}

// Linear scan that keeps at most one entry per property. Setting a property again replaces its
// value in place, so entries keep the order in which each property was first set.
void Style::set(StyleProp prop, StyleValue value) {
    for (auto& e : props_) {
        if (e.prop == prop) {
            e.value = value;
            return;
        }
    }
    props_.push_back({prop, value});
}

// When the property is absent, this returns false and leaves `out` unchanged, so callers must
// supply their own fallback, such as `style_prop_default`.
bool Style::get(StyleProp prop, StyleValue& out) const {
    for (const auto& e : props_) {
        if (e.prop == prop) {
            out = e.value;
            return true;
        }
    }
    return false;
}

// Because `set` never stores duplicates, erasing the first match removes the property entirely.
bool Style::remove(StyleProp prop) {
    auto it = std::find_if(props_.begin(), props_.end(),
                           [prop](const Entry& e) { return e.prop == prop; });
    if (it == props_.end()) return false;
    props_.erase(it);
    return true;
}

// True if any property stored in this style affects layout; an empty style returns false.
bool Style::affects_layout() const {
    return std::any_of(props_.begin(), props_.end(),
                       [](const Entry& e) { return style_prop_affects_layout(e.prop); });
}

// Four separate `set` calls, so each side gets its own entry and can later be removed or
// overridden on its own.
void Style::set_pad_all(Coord v) {
    set_pad_top(v);
    set_pad_bottom(v);
    set_pad_left(v);
    set_pad_right(v);
}

void Style::set_margin_all(Coord v) {
    set_margin_top(v);
    set_margin_bottom(v);
    set_margin_left(v);
    set_margin_right(v);
}

// Sets the row gap and the column gap to the same value.
void Style::set_pad_gap(Coord v) {
    set_pad_row(v);
    set_pad_column(v);
}

}  // namespace gfx
