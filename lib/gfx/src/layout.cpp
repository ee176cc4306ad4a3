// Geometry: size resolution (pixels, percent, content), alignment, flex layout and scrolling.
//
// A layout run goes top-down from a screen: each object's children get their sizes from the
// object's content box (width first, since a label's height depends on the width it wraps at),
// are placed by the flex layout or by their alignment, and are then laid out themselves.
// Content sizes are measured bottom-up by the same rules, with the parent's size unknown:
// percentages of an unknown size count as 0.
#include <algorithm>

#include "gfx/anim.h"
#include "internal.h"

namespace gfx {

using detail::check;
using detail::OA;

namespace {

// Sentinel for a parent length that is not known yet. resolve treats any negative parent length
// this way and turns percentages of it into 0, while max_len turns a percentage maximum of it into
// no limit.
constexpr Coord kUnknown = -1;

Coord num(const Object* o, StyleProp p) {
    return obj_get_style_prop(o, kPartMain, p).num;
}

// A percentage becomes pixels of the parent length with integer division: 50% of 300 gives 150,
// and 33% of 10 gives 330 / 100 = 3. Values that are not percentages pass through unchanged.
Coord resolve(Coord v, Coord parent_len) {
    if (coord_is_pct(v)) {
        return parent_len < 0 ? 0 : coord_pct_value(v) * parent_len / 100;
    }
    return v;
}

using Pads = detail::Insets;

// Insets of the content box: padding plus a non-negative border width on each side.
Pads pads_of(const Object* o) {
    return detail::content_insets(o);
}

struct Margins {
    Coord l, r, t, b;
};

Margins margins_of(const Object* o) {
    return {num(o, StyleProp::MarginLeft), num(o, StyleProp::MarginRight),
            num(o, StyleProp::MarginTop), num(o, StyleProp::MarginBottom)};
}

bool hidden(const Object* o) {
    return (OA::flags(o) & kObjFlagHidden) != 0;
}

// The Layout style is stored as a number and compared as the Layout enum.
bool is_flex(const Object* o) {
    return static_cast<Layout>(num(o, StyleProp::Layout)) == Layout::Flex;
}

// Children the parent's flex layout places.
bool in_flex(const Object* c) {
    // Ignore-layout children still count for the content size, because counts_for_content only
    // drops hidden and floating ones. place_children places them by their alignment.
    return !hidden(c) && (OA::flags(c) & (kObjFlagIgnoreLayout | kObjFlagFloating)) == 0;
}

// Children that count for the parent's content size.
bool counts_for_content(const Object* c) {
    return !hidden(c) && (OA::flags(c) & kObjFlagFloating) == 0;
}

bool flow_is_row(FlexFlow f) {
    return f == FlexFlow::Row || f == FlexFlow::RowReverse;
}
bool flow_is_reverse(FlexFlow f) {
    return f == FlexFlow::RowReverse || f == FlexFlow::ColumnReverse;
}

// Asks the object's class for its own content size, such as text, through a GetSelfSize event. The
// class may wrap at max_width. Any field the class leaves alone keeps its initial value from the
// brace initialiser.
SelfSize self_size(const Object* o, Coord max_width) {
    SelfSize s{.max_width = max_width};
    Event e{.code = EventCode::GetSelfSize, .param = &s};
    detail::class_event(const_cast<Object*>(o), e);
    return s;
}

// The minimum is applied last, so it wins over a smaller maximum. For example, v = 50, min = 80
// and max = 60 give 80.
Coord clamp_size(Coord v, Coord min_v, Coord max_v) {
    v = std::min(v, max_v);
    return std::max(v, min_v);
}

// A percentage maximum of an unknown parent means no limit. Resolving it to 0 would collapse the
// object while its content is measured.
Coord max_len(Coord v, Coord parent_len) {
    if (coord_is_pct(v) && parent_len < 0) return kCoordMax;
    return resolve(v, parent_len);
}

Coord content_width(const Object* o);
Coord content_height(const Object* o, Coord w);

// Content-sized widths are measured bottom-up. Everything else resolves against the parent's
// content width. Example: a width of 50% of 200 with a MinWidth of 120 gives 120.
Coord width_of(const Object* o, Coord parent_cw) {
    Coord w = num(o, StyleProp::Width);
    w = w == kSizeContent ? content_width(o) : resolve(w, parent_cw);
    return clamp_size(w, resolve(num(o, StyleProp::MinWidth), parent_cw),
                      max_len(num(o, StyleProp::MaxWidth), parent_cw));
}

// Takes the final width because a content height, such as wrapped text, depends on it.
Coord height_of(const Object* o, Coord w, Coord parent_ch) {
    Coord h = num(o, StyleProp::Height);
    h = h == kSizeContent ? content_height(o, w) : resolve(h, parent_ch);
    return clamp_size(h, resolve(num(o, StyleProp::MinHeight), parent_ch),
                      max_len(num(o, StyleProp::MaxHeight), parent_ch));
}

// Only for these alignments does a positive X offset push the child's right edge outward.
// content_width adds X to the extent only in these cases, and top_aligned does the same for Y.
bool left_aligned(Align a) {
    return a == Align::Default || a == Align::TopLeft || a == Align::LeftMid ||
           a == Align::BottomLeft;
}

bool top_aligned(Align a) {
    return a == Align::Default || a == Align::TopLeft || a == Align::TopMid || a == Align::TopRight;
}

// One flex child with its resolved size and margins. w and h exclude the margins.
struct FlexItem {
    Object* obj;
    Coord w;
    Coord h;
    Margins m;
};

// Sizes of the flex items of o for a content box of cw x ch (ch may be unknown). Grow factors
// share the free main-axis space when the container's main size is not content.
std::vector<FlexItem> flex_items(const Object* o, Coord cw, Coord ch) {
    const FlexFlow flow = static_cast<FlexFlow>(num(o, StyleProp::FlexFlow));
    const bool row = flow_is_row(flow);
    std::vector<FlexItem> items;
    for (Object* c : OA::children(o)) {
        if (in_flex(c)) items.push_back({c, 0, 0, margins_of(c)});
    }
    if (items.empty()) return items;
    // Along a row the gap is the column padding, and along a column it is the row padding.
    const Coord gap = num(o, row ? StyleProp::PadColumn : StyleProp::PadRow);
    const Coord main_len = row ? cw : ch;
    // With a content-sized or unknown main length there is no free space to share, so every grow
    // factor counts as 0.
    const bool main_is_content =
        main_len < 0 || num(o, row ? StyleProp::Width : StyleProp::Height) == kSizeContent;

    // The gaps come first. For 3 items with gap 10, used starts at 20. The vector is non-empty
    // here, so size() - 1 cannot wrap.
    Coord used = gap * static_cast<Coord>(items.size() - 1);
    uint32_t grow_total = 0;
    for (auto& it : items) {
        const uint32_t grow =
            main_is_content ? 0 : static_cast<uint32_t>(num(it.obj, StyleProp::FlexGrow));
        // The width is resolved in both flows, because in a column each item's height depends on
        // its width.
        it.w = width_of(it.obj, cw);
        if (row) {
            used += it.m.l + it.m.r;
            // A growing item adds only its margins. Its main size comes later from its share of
            // the free space.
            if (grow == 0) used += it.w;
        } else {
            it.h = height_of(it.obj, it.w, ch);
            used += it.m.t + it.m.b;
            if (grow == 0) used += it.h;
        }
        grow_total += grow;
    }
    if (grow_total > 0) {
        Coord free = std::max<Coord>(0, main_len - used);
        for (auto& it : items) {
            const uint32_t grow = static_cast<uint32_t>(num(it.obj, StyleProp::FlexGrow));
            if (grow == 0) continue;
            // Each share is taken from what is left, so rounding leftovers end up with the last
            // grower. Example: free 100 with grows 1, 1, 1 gives 100·1/3 = 33, then 67·1/2 = 33,
            // then 34·1/1 = 34. The int64_t product keeps free·grow from overflowing.
            const Coord share = static_cast<Coord>(static_cast<int64_t>(free) * grow / grow_total);
            free -= share;
            grow_total -= grow;
            if (row) {
                // The share replaces the item's width, but min and max still apply. A clamped item
                // can therefore leave some free space unused or overflow it.
                it.w = clamp_size(share, resolve(num(it.obj, StyleProp::MinWidth), cw),
                                  max_len(num(it.obj, StyleProp::MaxWidth), cw));
            } else {
                it.h = clamp_size(share, resolve(num(it.obj, StyleProp::MinHeight), ch),
                                  max_len(num(it.obj, StyleProp::MaxHeight), ch));
            }
        }
    }
    // In a row, heights are resolved only after the final widths are known, because growing can
    // change a wrapped item's height.
    if (row) {
        for (auto& it : items)
            it.h = height_of(it.obj, it.w, ch);
    }
    return items;
}

// Measures with the parent's size unknown, so children sized in percentages count as 0 here. The
// result includes o's padding and border.
Coord content_width(const Object* o) {
    const Pads p = pads_of(o);
    Coord children = 0;
    const bool flex = is_flex(o);
    if (flex) {
        const FlexFlow flow = static_cast<FlexFlow>(num(o, StyleProp::FlexFlow));
        const bool row = flow_is_row(flow);
        // The column gap is read in both flows, but only the row branch adds it between items.
        const Coord gap = num(o, StyleProp::PadColumn);
        Coord sum = 0;
        int32_t n = 0;
        for (Object* c : OA::children(o)) {
            if (!in_flex(c)) continue;
            const Margins m = margins_of(c);
            const Coord w = width_of(c, kUnknown) + m.l + m.r;
            if (row) {
                // A row adds widths and the gaps between them, while a column takes its widest
                // item.
                sum += w + (n > 0 ? gap : 0);
            } else {
                sum = std::max(sum, w);
            }
            ++n;
        }
        children = sum;
    }
    for (Object* c : OA::children(o)) {
        // Flex children were counted above. Every other child that counts for the content adds its
        // extent, and only a positive X offset on a left-aligned child adds to it.
        if (!counts_for_content(c) || (flex && in_flex(c))) continue;
        const Align a = static_cast<Align>(num(c, StyleProp::Align));
        Coord extent = width_of(c, kUnknown);
        if (left_aligned(a)) extent += std::max<Coord>(0, resolve(num(c, StyleProp::X), kUnknown));
        children = std::max(children, extent);
    }
    // kCoordMax as the wrap width asks for the unwrapped width.
    const Coord self = self_size(o, kCoordMax).width;
    // Example: side insets of 5 + 5, self width 40 and children 60 give 70.
    return p.l + p.r + std::max(self, children);
}

// w is the object's full width. Children are measured against its content width cw, and their
// height against an unknown parent height.
Coord content_height(const Object* o, Coord w) {
    const Pads p = pads_of(o);
    const Coord cw = std::max<Coord>(0, w - p.l - p.r);
    Coord children = 0;
    const bool flex = is_flex(o);
    if (flex) {
        const FlexFlow flow = static_cast<FlexFlow>(num(o, StyleProp::FlexFlow));
        const bool row = flow_is_row(flow);
        const Coord gap = num(o, StyleProp::PadRow);
        // The height is unknown, so column growth is off, but row growth still shares cw when the
        // width is not content-sized. Grown widths then feed the item heights.
        const auto items = flex_items(o, cw, kUnknown);
        Coord sum = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const Coord h = items[i].h + items[i].m.t + items[i].m.b;
            if (row) {
                sum = std::max(sum, h);
            } else {
                // A column adds heights and gaps, while a row takes the tallest item, margins
                // included.
                sum += h + (i > 0 ? gap : 0);
            }
        }
        children = sum;
    }
    for (Object* c : OA::children(o)) {
        if (!counts_for_content(c) || (flex && in_flex(c))) continue;
        const Align a = static_cast<Align>(num(c, StyleProp::Align));
        Coord extent = height_of(c, width_of(c, cw), kUnknown);
        if (top_aligned(a)) extent += std::max<Coord>(0, resolve(num(c, StyleProp::Y), kUnknown));
        children = std::max(children, extent);
    }
    // The content width doubles as the wrap width for the object's own content height.
    const Coord self = self_size(o, cw).height;
    return p.t + p.b + std::max(self, children);
}

void place_children(Object* o);

// Translation is a percentage of the object's own size, not the parent's: a TranslateX of 10% with
// w = 200 moves it by 20. Negative sizes are stored as 0.
void set_coords(Object* c, Coord x, Coord y, Coord w, Coord h) {
    x += resolve(num(c, StyleProp::TranslateX), w);
    y += resolve(num(c, StyleProp::TranslateY), h);
    const Area next = area_from_size(x, y, std::max<Coord>(0, w), std::max<Coord>(0, h));
    Area& coords = OA::coords(c);
    const Area old = coords;
    if (old != next) {
        // Invalidating before and after the change redraws both the area left behind and the new
        // one.
        obj_invalidate(c);
        coords = next;
        obj_invalidate(c);
        if (old.width() != next.width() || old.height() != next.height()) {
            Area prev = old;
            // SizeChanged receives the old area, and only when the size changes. A pure move sends
            // only LayoutChanged.
            obj_send_event(c, EventCode::SizeChanged, &prev);
        }
        obj_send_event(c, EventCode::LayoutChanged, nullptr);
    }
    // Children are laid out again even when c did not move, because their own styles may have
    // changed.
    place_children(c);
}

// Start offset and extra spacing of a main-axis placement.
void main_place(FlexAlign place, Coord free, int32_t n, Coord& start, Coord& extra) {
    // Negative free space means the items overflow. Every value from SpaceEvenly upward then falls
    // back to Start, while End and Center still shift by the negative amount. Example with free 90
    // and n 2: SpaceEvenly gives start 30 and extra 30, SpaceAround gives start 22 and extra 45,
    // SpaceBetween gives start 0 and extra 90, Center gives start 45.
    start = 0;
    extra = 0;
    if (free < 0 && place >= FlexAlign::SpaceEvenly) place = FlexAlign::Start;
    switch (place) {
        case FlexAlign::Start:
            break;
        case FlexAlign::End:
            start = free;
            break;
        case FlexAlign::Center:
            start = free / 2;
            break;
        case FlexAlign::SpaceEvenly:
            extra = free / (n + 1);
            start = extra;
            break;
        case FlexAlign::SpaceAround:
            // n is at least 1 here, because place_flex returns early when there are no items.
            extra = free / n;
            start = extra / 2;
            break;
        case FlexAlign::SpaceBetween:
            extra = n > 1 ? free / (n - 1) : 0;
            break;
    }
}

// Start and every other value put the item at the cross start. The remaining space is never used
// to stretch the item.
Coord cross_place(FlexAlign place, Coord free) {
    switch (place) {
        case FlexAlign::End:
            return free;
        case FlexAlign::Center:
            return free / 2;
        default:
            return 0;
    }
}

// Example: a row with cw 300, two items of width 100, gap 20 and a Center main place. total is
// 220, so free is 80 and pos starts at 40. The items land at x0 + 40 and x0 + 160.
void place_flex(Object* o, Coord x0, Coord y0, Coord cw, Coord ch) {
    const FlexFlow flow = static_cast<FlexFlow>(num(o, StyleProp::FlexFlow));
    const bool row = flow_is_row(flow);
    auto items = flex_items(o, cw, ch);
    if (items.empty()) return;
    // Reversing only the order of placement puts the first child at the far end.
    if (flow_is_reverse(flow)) std::reverse(items.begin(), items.end());
    const Coord gap = num(o, row ? StyleProp::PadColumn : StyleProp::PadRow);
    const int32_t n = static_cast<int32_t>(items.size());
    Coord total = gap * (n - 1);
    for (const auto& it : items)
        total += row ? it.w + it.m.l + it.m.r : it.h + it.m.t + it.m.b;
    Coord pos = 0;
    Coord extra = 0;
    main_place(static_cast<FlexAlign>(num(o, StyleProp::FlexMainPlace)), (row ? cw : ch) - total, n,
               pos, extra);
    const FlexAlign cross = static_cast<FlexAlign>(num(o, StyleProp::FlexCrossPlace));
    for (const auto& it : items) {
        if (row) {
            // Each item is placed on the cross axis by its own free space, so items of different
            // heights line up by themselves.
            const Coord cy = cross_place(cross, ch - (it.h + it.m.t + it.m.b));
            set_coords(it.obj, x0 + pos + it.m.l, y0 + cy + it.m.t, it.w, it.h);
            pos += it.w + it.m.l + it.m.r + gap + extra;
        } else {
            const Coord cx = cross_place(cross, cw - (it.w + it.m.l + it.m.r));
            set_coords(it.obj, x0 + cx + it.m.l, y0 + pos + it.m.t, it.w, it.h);
            pos += it.h + it.m.t + it.m.b + gap + extra;
        }
    }
}

// X and Y resolve against the parent's content box and then shift by the alignment. Example:
// RightMid with cw 200, w 50 and X = -10 gives x = -10 + 150 = 140.
void place_aligned(Object* c, Coord x0, Coord y0, Coord cw, Coord ch) {
    const Coord w = width_of(c, cw);
    const Coord h = height_of(c, w, ch);
    Coord x = resolve(num(c, StyleProp::X), cw);
    Coord y = resolve(num(c, StyleProp::Y), ch);
    switch (static_cast<Align>(num(c, StyleProp::Align))) {
        case Align::Default:
        case Align::TopLeft:
            break;
        case Align::TopMid:
            x += (cw - w) / 2;
            break;
        case Align::TopRight:
            x += cw - w;
            break;
        case Align::BottomLeft:
            y += ch - h;
            break;
        case Align::BottomMid:
            x += (cw - w) / 2;
            y += ch - h;
            break;
        case Align::BottomRight:
            x += cw - w;
            y += ch - h;
            break;
        case Align::LeftMid:
            y += (ch - h) / 2;
            break;
        case Align::RightMid:
            x += cw - w;
            y += (ch - h) / 2;
            break;
        case Align::Center:
            x += (cw - w) / 2;
            y += (ch - h) / 2;
            break;
    }
    set_coords(c, x0 + x, y0 + y, w, h);
}

// The content box origin moves by the scroll offset, so a scroll y of 30 places children 30 pixels
// higher. Flex children are placed first, and every other child, hidden ones included, is placed
// by its alignment.
void place_children(Object* o) {
    if (OA::children(o).empty()) return;
    const Area& a = OA::coords(o);
    const Pads p = pads_of(o);
    const Coord cw = std::max<Coord>(0, a.width() - p.l - p.r);
    const Coord ch = std::max<Coord>(0, a.height() - p.t - p.b);
    const Point scroll = OA::scroll(o);
    const Coord x0 = a.x1 + p.l - scroll.x;
    const Coord y0 = a.y1 + p.t - scroll.y;
    const bool flex = is_flex(o);
    if (flex) place_flex(o, x0, y0, cw, ch);
    // A copy: SizeChanged handlers may add or delete children.
    const std::vector<Object*> children = OA::children(o);
    for (Object* c : children) {
        if (flex && in_flex(c)) continue;
        place_aligned(c, x0, y0, cw, ch);
    }
}

Object* screen_of(const Object* obj) {
    return obj_get_screen(obj);
}

}  // namespace

namespace detail {

Insets content_insets(const Object* obj) {
    // A negative border width counts as 0, but padding is used as set.
    const Coord border = std::max<Coord>(0, num(obj, StyleProp::BorderWidth));
    return {num(obj, StyleProp::PadLeft) + border, num(obj, StyleProp::PadRight) + border,
            num(obj, StyleProp::PadTop) + border, num(obj, StyleProp::PadBottom) + border};
}

void layout_update_screen(Object* screen) {
    const Display* disp = OA::display(screen);
    // The flag is cleared before each pass, so changes made by event handlers during the pass mark
    // it again and cause one more pass. At most 8 passes run. The screen always takes the
    // display's full size, whatever its own style says.
    for (int pass = 0; pass < 8 && OA::layout_dirty(screen); ++pass) {
        OA::layout_dirty(screen) = false;
        set_coords(screen, 0, 0, disp->width, disp->height);
    }
}

void layout_update_display(Display* disp) {
    // Iterates over a copy of the screen list, because event handlers may create or delete
    // screens. Only shown screens are laid out.
    for (Object* scr : std::vector(disp->screens)) {
        if (screen_is_shown(scr)) layout_update_screen(scr);
    }
}

}  // namespace detail

// Lays out the whole screen that holds obj, and only when the screen is marked dirty. The getters
// call this so they return fresh coordinates.
void obj_update_layout(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    detail::layout_update_screen(screen_of(obj));
}

void obj_mark_layout_dirty(Object* obj) {
    check(obj != nullptr, "gfx: null object");
    // The dirty flag lives on the screen, so any change marks the whole screen for the next layout
    // run.
    OA::layout_dirty(screen_of(obj)) = true;
}

// ---- setters ----

void obj_set_pos(Object* obj, Coord x, Coord y) {
    obj_set_x(obj, x);
    obj_set_y(obj, y);
}
void obj_set_x(Object* obj, Coord x) {
    obj_set_style_x(obj, x);
}
void obj_set_y(Object* obj, Coord y) {
    obj_set_style_y(obj, y);
}
void obj_set_size(Object* obj, Coord w, Coord h) {
    obj_set_width(obj, w);
    obj_set_height(obj, h);
}
void obj_set_width(Object* obj, Coord w) {
    obj_set_style_width(obj, w);
}
void obj_set_height(Object* obj, Coord h) {
    obj_set_style_height(obj, h);
}
void obj_set_align(Object* obj, Align align) {
    obj_set_style_align(obj, align);
}
// The offsets are added to the aligned position, as place_aligned adds X and Y before applying the
// alignment.
void obj_align(Object* obj, Align align, Coord x_ofs, Coord y_ofs) {
    obj_set_style_align(obj, align);
    obj_set_pos(obj, x_ofs, y_ofs);
}
void obj_center(Object* obj) {
    obj_align(obj, Align::Center, 0, 0);
}

void obj_set_flex_flow(Object* obj, FlexFlow flow) {
    // Setting a flow also switches the object to the flex layout.
    obj_set_style_layout(obj, Layout::Flex);
    obj_set_style_flex_flow(obj, flow);
}

void obj_set_flex_align(Object* obj, FlexAlign main, FlexAlign cross, FlexAlign track) {
    obj_set_style_flex_main_place(obj, main);
    obj_set_style_flex_cross_place(obj, cross);
    obj_set_style_flex_track_place(obj, track);
}

void obj_set_flex_grow(Object* obj, uint8_t grow) {
    obj_set_style_flex_grow(obj, grow);
}

// ---- getters ----

Area obj_get_coords(const Object* obj) {
    obj_update_layout(obj);
    return OA::coords(obj);
}

Coord obj_get_x(const Object* obj) {
    const Area a = obj_get_coords(obj);
    const Object* p = OA::parent(obj);
    // The result is relative to the parent's outer corner, padding included, with the scroll shift
    // undone. Example: parent x1 100, pad 10, scroll 30, child placed at 80 gives 80 − 100 + 30 =
    // 10. A screen returns its absolute x1.
    return p == nullptr ? a.x1 : a.x1 - OA::coords(p).x1 + OA::scroll(p).x;
}

Coord obj_get_y(const Object* obj) {
    const Area a = obj_get_coords(obj);
    const Object* p = OA::parent(obj);
    return p == nullptr ? a.y1 : a.y1 - OA::coords(p).y1 + OA::scroll(p).y;
}

Coord obj_get_width(const Object* obj) {
    return obj_get_coords(obj).width();
}
Coord obj_get_height(const Object* obj) {
    return obj_get_coords(obj).height();
}

Coord obj_get_content_width(const Object* obj) {
    const Pads p = pads_of(obj);
    return std::max<Coord>(0, obj_get_width(obj) - p.l - p.r);
}

Coord obj_get_content_height(const Object* obj) {
    const Pads p = pads_of(obj);
    return std::max<Coord>(0, obj_get_height(obj) - p.t - p.b);
}

// ---- scrolling ----

void obj_set_scrollbar_mode(Object* obj, ScrollbarMode mode) {
    check(obj != nullptr, "gfx: null object");
    if (OA::scrollbar_mode(obj) == mode) return;
    OA::scrollbar_mode(obj) = mode;
    // The scroll bar is drawn with the object in DrawPost, so a mode change needs a redraw.
    obj_invalidate(obj);
}

ScrollbarMode obj_get_scrollbar_mode(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::scrollbar_mode(obj);
}

void obj_set_scroll_snap_x(Object* obj, ScrollSnap snap) {
    check(obj != nullptr, "gfx: null object");
    OA::snap_x(obj) = snap;
}

void obj_set_scroll_snap_y(Object* obj, ScrollSnap snap) {
    check(obj != nullptr, "gfx: null object");
    OA::snap_y(obj) = snap;
}

ScrollSnap obj_get_scroll_snap_y(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::snap_y(obj);
}

Coord obj_get_scroll_x(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::scroll(obj).x;
}

Coord obj_get_scroll_y(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::scroll(obj).y;
}

namespace {

// Extent of the children beyond the content box's far edge (bottom when vertical, else right).
Coord scroll_end(const Object* obj, bool vertical) {
    obj_update_layout(obj);
    const Area& a = OA::coords(obj);
    const Pads p = pads_of(obj);
    Coord far = vertical ? a.y1 + p.t - 1 : a.x1 + p.l - 1;
    for (const Object* c : OA::children(obj)) {
        if (!counts_for_content(c)) continue;
        const Margins m = margins_of(c);
        const Area& ca = OA::coords(c);
        far = std::max(far, vertical ? ca.y2 + m.b : ca.x2 + m.r);
    }
    const Coord edge = vertical ? a.y2 - p.b : a.x2 - p.r;
    return std::max<Coord>(0, far - edge);
}

void set_scroll(Object* obj, Point s) {
    if (OA::scroll(obj) == s) return;
    OA::scroll(obj) = s;
    obj_invalidate(obj);
    // Children's positions depend on the scroll offset, so the screen needs a new layout run.
    obj_mark_layout_dirty(obj);
    obj_send_event(obj, EventCode::Scroll, nullptr);
}

// The allowed range is [min(0, current), current + end], and end is never negative. Example:
// current 20 and end 50 allow 0..70, so a wanted −10 becomes 0. A current position already below 0
// keeps its own value as the lower bound instead of jumping back.
Coord bounded(Coord current, Coord wanted, Coord end) {
    const Coord lo = std::min<Coord>(0, current);
    const Coord hi = std::max(current, current + end);
    return std::clamp(wanted, lo, hi);
}

}  // namespace

namespace {

// Animation callbacks. var holds the Object, and each callback moves one axis and keeps the other.
void scroll_x_exec(void* obj, int32_t x) {
    auto* o = static_cast<Object*>(obj);
    set_scroll(o, Point{x, OA::scroll(o).y});
}

void scroll_y_exec(void* obj, int32_t y) {
    auto* o = static_cast<Object*>(obj);
    set_scroll(o, Point{OA::scroll(o).x, y});
}

// Moves p's scroll position to `to`, at once or along an animation of each axis that moves.
void scroll_parent(Object* p, Point to, bool anim) {
    const Point from = OA::scroll(p);
    if (!anim || from == to) {
        // Running scroll animations are cancelled first so they cannot overwrite the jump on their
        // next step.
        anim_delete(p, scroll_x_exec);
        anim_delete(p, scroll_y_exec);
        set_scroll(p, to);
        return;
    }
    Anim a;
    anim_init(a);
    a.var = p;
    a.duration = kScrollAnimMs;
    a.path.type = AnimPathType::EaseOut;
    // ScrollBegin handlers may change the animation, and a duration of 0 turns it into an
    // immediate jump.
    obj_send_event(p, EventCode::ScrollBegin, &a);
    if (a.duration == 0) {
        scroll_parent(p, to, false);
        return;
    }
    struct Axis {
        AnimExecCallback exec;
        Coord start;
        Coord end;
    };
    // One animation per axis that moves. Both share the duration and ease-out path set above.
    for (const Axis& axis :
         {Axis{scroll_x_exec, from.x, to.x}, Axis{scroll_y_exec, from.y, to.y}}) {
        if (axis.start == axis.end) continue;
        a.exec_cb = axis.exec;
        a.start_value = axis.start;
        a.end_value = axis.end;
        anim_start(a);
    }
}

}  // namespace

Coord obj_get_scroll_top(const Object* obj) {
    // A negative scroll offset counts as nothing scrolled.
    return std::max<Coord>(0, obj_get_scroll_y(obj));
}
Coord obj_get_scroll_bottom(const Object* obj) {
    return scroll_end(obj, true);
}
Coord obj_get_scroll_left(const Object* obj) {
    return std::max<Coord>(0, obj_get_scroll_x(obj));
}
Coord obj_get_scroll_right(const Object* obj) {
    return scroll_end(obj, false);
}

void obj_scroll_to(Object* obj, Coord x, Coord y) {
    check(obj != nullptr, "gfx: null object");
    // Jumps at once, with no bounds against the scrollable range.
    scroll_parent(obj, Point{x, y}, false);
}

void obj_scroll_by_bounded(Object* obj, Coord dx, Coord dy) {
    check(obj != nullptr, "gfx: null object");
    const Point s = OA::scroll(obj);
    // A positive dx moves the content right, so the offset decreases. An axis with zero delta
    // keeps its offset without measuring scroll_end.
    const Coord x = dx == 0 ? s.x : bounded(s.x, s.x - dx, scroll_end(obj, false));
    const Coord y = dy == 0 ? s.y : bounded(s.y, s.y - dy, scroll_end(obj, true));
    set_scroll(obj, Point{x, y});
}

namespace {

// How far to scroll so that [lo, hi] lands in [view_lo, view_hi] as the snap asks.
Coord scroll_delta(ScrollSnap snap, Coord lo, Coord hi, Coord view_lo, Coord view_hi) {
    switch (snap) {
        case ScrollSnap::Start:
            return lo - view_lo;
        case ScrollSnap::End:
            return hi - view_hi;
        case ScrollSnap::Center: {
            // Half the distance of the centres, rounded down.
            const Coord twice = (lo + hi) - (view_lo + view_hi);
            // Rounds toward minus infinity: twice = −3 gives −((1 + 3) / 2) = −2, which is
            // floor(−1.5).
            return twice >= 0 ? twice / 2 : -((1 - twice) / 2);
        }
        case ScrollSnap::None:
            break;
    }
    // Without a snap the smallest move wins. An item starting before the view, or longer than it,
    // is aligned at its start, and one ending past the view is aligned at its end. Example: view
    // 0..99 and item 120..139 give 139 − 99 = 40.
    if (lo < view_lo || hi - lo > view_hi - view_lo) return lo - view_lo;
    if (hi > view_hi) return hi - view_hi;
    return 0;
}

}  // namespace

void obj_scroll_to_view(Object* obj, bool anim) {
    check(obj != nullptr, "gfx: null object");
    Object* child = obj;
    // Each scrollable ancestor brings the branch that holds obj into view. child becomes that
    // ancestor, so outer containers then scroll to show the inner one.
    for (Object* p = OA::parent(obj); p != nullptr; child = p, p = OA::parent(p)) {
        if ((OA::flags(p) & kObjFlagScrollable) == 0) continue;
        obj_update_layout(p);
        const Area& ca = OA::coords(child);
        const Area& pa = OA::coords(p);
        const Pads pd = pads_of(p);
        const Point s = OA::scroll(p);
        const ScrollSnap sx = OA::snap_x(p);
        const ScrollSnap sy = OA::snap_y(p);
        Coord dx = scroll_delta(sx, ca.x1, ca.x2, pa.x1 + pd.l, pa.x2 - pd.r);
        Coord dy = scroll_delta(sy, ca.y1, ca.y2, pa.y1 + pd.t, pa.y2 - pd.b);
        Coord x = s.x + dx;
        Coord y = s.y + dy;
        // A centred snap is not bounded, so an item near an edge can still be centred past the
        // scrollable range.
        if (sx != ScrollSnap::Center) x = bounded(s.x, x, scroll_end(p, false));
        if (sy != ScrollSnap::Center) y = bounded(s.y, y, scroll_end(p, true));
        scroll_parent(p, Point{x, y}, anim);
    }
}

}  // namespace gfx
