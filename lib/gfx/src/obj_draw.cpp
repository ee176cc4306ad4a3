// Drawing an object tree: the base class draws background and border, children are clipped to
// their parent (and to its rounded corners with clip_corner), scroll bars come last.
#include <algorithm>

#include "draw_internal.h"
#include "internal.h"

namespace gfx {

using detail::OA;

namespace {

Coord num(const Object* o, Selector part, StyleProp p) {
    return obj_get_style_prop(o, part, p).num;
}

// Draws only a vertical bar at the right edge. The Off and Active modes draw nothing here, and
// Auto skips objects with nothing to scroll. The width must be plain pixels. Example: h 100, top
// 50, bottom 150 give total 300, bar height 33, travel 67 and y = y1 + 67·50/200 = y1 + 16.
void draw_scrollbar(Object* obj, const DrawContext& ctx) {
    const ScrollbarMode mode = OA::scrollbar_mode(obj);
    if (mode == ScrollbarMode::Off || mode == ScrollbarMode::Active) return;
    const Coord top = obj_get_scroll_top(obj);
    const Coord bottom = obj_get_scroll_bottom(obj);
    if (mode == ScrollbarMode::Auto && top + bottom == 0) return;
    const Coord width = num(obj, kPartScrollbar, StyleProp::Width);
    if (width <= 0 || width == kSizeContent || coord_is_pct(width)) return;
    const Area& a = OA::coords(obj);
    const Coord h = a.height();
    const Coord total = h + top + bottom;
    const Coord bar_h = std::max<Coord>(width, h * h / total);
    const Coord travel = h - bar_h;
    const Coord y = a.y1 + (top + bottom > 0 ? travel * top / (top + bottom) : 0);
    const Coord x2 = a.x2 - num(obj, kPartScrollbar, StyleProp::PadRight);
    RectDsc d = detail::rect_dsc(obj, kPartScrollbar, ctx);
    draw_rect(*ctx.target, d, Area{x2 - width + 1, y, x2, y + bar_h - 1});
}

// A leaf without background or border draws only its class's content (text or a picture).
bool draws_one_shape(const Object* obj) {
    if (!OA::children(obj).empty()) return false;
    if (obj_get_style_bg_opa(obj) != 0) return false;
    return num(obj, kPartMain, StyleProp::BorderWidth) <= 0 || obj_get_style_border_opa(obj) == 0;
}

// Draws obj and its subtree onto target with the context's opacity and blend mode.
void draw_with(DrawTarget& target, Object* obj, DrawContext ctx) {
    const Area& coords = OA::coords(obj);
    const bool overflow = (OA::flags(obj) & kObjFlagOverflowVisible) != 0;
    // An object with visible overflow still visits its children when its own area lies outside the
    // clip.
    const bool visible = area_overlaps(coords, target.clip);
    if (!visible && !overflow) return;

    if (visible) {
        Event e{.code = EventCode::DrawMain, .param = &ctx};
        detail::class_event(obj, e);
    }
    if (!OA::children(obj).empty()) {
        const Area saved_clip = target.clip;
        const uint8_t saved_masks = target.mask_count;
        // Children are clipped to the object's outer area, not its content box, unless overflow is
        // visible. The clip and mask count are restored afterwards, so siblings are unaffected.
        if (!overflow) target.clip = area_intersect(target.clip, coords);
        const Coord radius = num(obj, kPartMain, StyleProp::Radius);
        if (radius > 0 && obj_get_style_clip_corner(obj) &&
            target.mask_count < target.masks.size()) {
            target.masks[target.mask_count++] = RoundMask{coords, radius};
        }
        if (!target.clip.empty()) {
            for (Object* child : OA::children(obj)) {
                detail::draw_object_tree(target, child);
            }
        }
        target.clip = saved_clip;
        target.mask_count = saved_masks;
    }
    // DrawPost runs after the children, so the scroll bar ends up on top of them.
    if (visible) {
        Event e{.code = EventCode::DrawPost, .param = &ctx};
        detail::class_event(obj, e);
    }
}

// Layer buffers by nesting depth, kept between frames.
std::vector<uint8_t>& layer_buffer(size_t depth, size_t bytes) {
    // One buffer per nesting depth, so a layer inside a layer never reuses its parent's memory.
    // Buffers only grow. The zero fill leaves every pixel transparent.
    static std::vector<std::vector<uint8_t>> pool;
    if (pool.size() <= depth) pool.resize(depth + 1);
    auto& buf = pool[depth];
    if (buf.size() < bytes) buf.resize(bytes);
    std::fill_n(buf.begin(), bytes, uint8_t{0});
    return buf;
}

// Draws obj with its subtree into a transparent premultiplied layer over the part of the target
// it can touch, then blends the layer onto the target as one picture.
void draw_layered(DrawTarget& target, Object* obj, Opa opa, BlendMode mode) {
    // depth counts the layers being drawn, so each nested call takes the next buffer.
    static size_t depth = 0;
    const bool overflow = (OA::flags(obj) & kObjFlagOverflowVisible) != 0;
    // With visible overflow the layer covers the whole current clip, because children may draw
    // outside the object.
    const Area area = overflow ? target.clip : area_intersect(OA::coords(obj), target.clip);
    if (area.empty()) return;
    const auto w = static_cast<size_t>(area.width());
    auto& buf = layer_buffer(depth, w * 4 * static_cast<size_t>(area.height()));
    DrawTarget layer;
    layer.buf = buf.data();
    layer.cf = ColorFormat::ARGB8888;
    layer.stride = static_cast<uint32_t>(w * 4);
    layer.buf_area = area;
    layer.clip = area;
    ++depth;
    // The subtree is drawn at full opacity with a normal blend. The object's own opacity and blend
    // mode apply once, when the layer is blended, so overlapping children do not show through each
    // other.
    draw_with(layer, obj, DrawContext{&layer, kOpaCover, BlendMode::Normal});
    --depth;
    static std::vector<Color> colors;
    static std::vector<Opa> alpha;
    colors.resize(w);
    alpha.resize(w);
    for (Coord y = area.y1; y <= area.y2; ++y) {
        const uint8_t* p = layer.buf + static_cast<size_t>(y - area.y1) * layer.stride;
        bool any = false;
        bool opaque = true;  // then the row blends at the one opacity, without per-pixel alpha
        for (size_t i = 0; i < w; ++i, p += 4) {
            colors[i] = color_unpremultiply(p[0], p[1], p[2], p[3]);
            alpha[i] = p[3];
            any = any || p[3] != 0;
            opaque = opaque && p[3] == kOpaCover;
        }
        // Rows that stay fully transparent are skipped. A null alpha pointer tells blend_row that
        // the whole row is opaque.
        if (any) {
            detail::blend_row(target, y, area.x1, area.x2, kColorBlack, colors.data(),
                              opaque ? nullptr : alpha.data(), opa, mode);
        }
    }
}

}  // namespace

namespace detail {

RectDsc rect_dsc(const Object* obj, Selector part, const DrawContext& ctx) {
    RectDsc d;
    d.bg_color = obj_get_style_bg_color(obj, part);
    // The context's opacity is mixed into the style opacities. This is how a single shape drawn
    // without a layer gets the object's opacity.
    d.bg_opa = opa_mix(obj_get_style_bg_opa(obj, part), ctx.opa);
    d.bg_grad_dir = obj_get_style_bg_grad_dir(obj, part);
    d.bg_grad_color = obj_get_style_bg_grad_color(obj, part);
    d.radius = num(obj, part, StyleProp::Radius);
    d.border_width = num(obj, part, StyleProp::BorderWidth);
    d.border_color = obj_get_style_border_color(obj, part);
    d.border_opa = opa_mix(obj_get_style_border_opa(obj, part), ctx.opa);
    d.blend_mode = ctx.blend_mode;
    return d;
}

// Coordinates are inclusive, so the insets are added at the start edges and subtracted at the end
// edges.
Area content_area(const Object* obj) {
    const Area& a = OA::coords(obj);
    const Insets in = content_insets(obj);
    return Area{a.x1 + in.l, a.y1 + in.t, a.x2 - in.r, a.y2 - in.b};
}

void obj_class_event(const ObjectClass*, Event& e) {
    Object* obj = e.target;
    switch (e.code) {
        case EventCode::DrawMain: {
            const auto& ctx = *static_cast<DrawContext*>(e.param);
            const RectDsc d = detail::rect_dsc(obj, kPartMain, ctx);
            // Nothing is drawn when neither the background nor the border would show.
            if (d.bg_opa > 0 || (d.border_width > 0 && d.border_opa > 0)) {
                draw_rect(*ctx.target, d, OA::coords(obj));
            }
            break;
        }
        case EventCode::DrawPost:
            draw_scrollbar(obj, *static_cast<DrawContext*>(e.param));
            break;
        default:
            break;
    }
}

void draw_object_tree(DrawTarget& target, Object* obj) {
    if ((OA::flags(obj) & kObjFlagHidden) != 0) return;
    const Opa opa = obj_get_style_opa(obj);
    if (opa == 0) return;
    const BlendMode mode = obj_get_style_blend_mode(obj);
    // Direct drawing is used when the object is fully opaque with a normal blend, or draws one
    // shape. Any other subtree goes through a layer so it can blend as one picture.
    if ((opa == kOpaCover && mode == BlendMode::Normal) || draws_one_shape(obj)) {
        draw_with(target, obj, DrawContext{&target, opa, mode});
    } else {
        draw_layered(target, obj, opa, mode);
    }
}

}  // namespace detail
}  // namespace gfx
