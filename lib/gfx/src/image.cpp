// The image widget.
#include <string>

#include "image_internal.h"

namespace gfx {

using detail::Image;

namespace {

Image* as_image(Object* obj) {
    return obj_cast<Image>(obj, image_class);
}
const Image* as_image(const Object* obj) {
    return as_image(const_cast<Object*>(obj));
}

// Invalidates the drawn area and marks the layout dirty, because the widget is sized to its
// content and a new source can change its size. The setters call this before resetting, so the old
// picture's area is redrawn, and again after the new header is set.
void source_changed(Image* img) {
    obj_invalidate(img);
    obj_mark_layout_dirty(img);
}

// Returns the widget to having no source. src is cleared together with decoded because src may
// point into decoded's buffer. The header is zeroed so that GetSelfSize adds no picture size.
void reset_source(Image* img) {
    img->src = nullptr;
    img->decoded.reset();
    img->path.clear();
    img->broken = false;
    img->header = ImageHeader{};
}

// Gives the picture's top-left corner inside the content box for the align setting, using the
// unscaled header size. free_w and free_h go negative when the picture is larger than the box. For
// example, a 100-wide box with a 120-wide picture and Center gives x = -20 / 2 = -10, so the
// picture overhangs on both sides.
Point picture_pos(const Image* img, const Area& content) {
    const Coord free_w = content.width() - img->header.w;
    const Coord free_h = content.height() - img->header.h;
    Coord x = 0;
    Coord y = 0;
    switch (img->align) {
        case ImageAlign::TopLeft:
            break;
        case ImageAlign::TopMid:
            x = free_w / 2;
            break;
        case ImageAlign::TopRight:
            x = free_w;
            break;
        case ImageAlign::LeftMid:
            y = free_h / 2;
            break;
        case ImageAlign::Center:
            x = free_w / 2;
            y = free_h / 2;
            break;
        case ImageAlign::RightMid:
            x = free_w;
            y = free_h / 2;
            break;
        case ImageAlign::BottomLeft:
            y = free_h;
            break;
        case ImageAlign::BottomMid:
            x = free_w / 2;
            y = free_h;
            break;
        case ImageAlign::BottomRight:
            x = free_w;
            y = free_h;
            break;
    }
    return Point{content.x1 + x, content.y1 + y};
}

// The base handler runs first, so GetSelfSize only widens what it already computed, up to at least
// the header size.
void image_event(const ObjectClass* cls, Event& e) {
    obj_event_base(cls, e);
    Image* img = as_image(e.target);
    if (e.code == EventCode::GetSelfSize) {
        auto* s = static_cast<SelfSize*>(e.param);
        s->width = std::max<Coord>(s->width, img->header.w);
        s->height = std::max<Coord>(s->height, img->header.h);
    } else if (e.code == EventCode::DrawMain) {
        // With no source there is nothing to draw, but a broken file source still draws the
        // placeholder.
        if (img->src == nullptr && !img->broken) return;
        const auto& ctx = *static_cast<DrawContext*>(e.param);
        const Area a = obj_get_coords(img);
        const Area content = detail::content_area(img);
        ImageDrawDsc d;
        d.opa = opa_mix(obj_get_style_image_opa(img), ctx.opa);
        d.recolor = obj_get_style_image_recolor(img);
        d.recolor_opa = obj_get_style_image_recolor_opa(img);
        d.blend_mode = ctx.blend_mode;
        d.scale_x = img->scale_x;
        d.scale_y = img->scale_y;
        d.pivot = img->pivot;
        DrawTarget& t = *ctx.target;
        // The clip is narrowed to the widget's whole area, not to the content box, and restored
        // afterwards. A picture larger than the content box can therefore cover the padding but
        // nothing outside the widget.
        const Area saved = t.clip;
        t.clip = area_intersect(t.clip, a);
        // The placeholder takes only the context's opacity and blend mode. Style opacity,
        // recolour, scale and pivot are not applied to it.
        if (img->broken) {
            ImageDrawDsc pd;
            pd.opa = ctx.opa;
            pd.blend_mode = ctx.blend_mode;
            draw_image(t, pd, picture_pos(img, content), image_placeholder());
        } else {
            draw_image(t, d, picture_pos(img, content), *img->src);
        }
        t.clip = saved;
    }
}

void image_constructor(const ObjectClass*, Object* obj) {
    obj_remove_flag(obj, kObjFlagScrollable);
}

}  // namespace

const ObjectClass image_class = {
    .name = "image",
    .base = &obj_class,
    .create_instance = &instance_factory<Image>,
    .constructor = &image_constructor,
    .destructor = nullptr,
    .event = &image_event,
    .width_def = kSizeContent,
    .height_def = kSizeContent,
};

Object* image_create(Object* parent) {
    return obj_class_create(image_class, parent);
}

// dsc must be non-null, or check stops. Only the pointer is kept, so the descriptor and its pixels
// must stay alive while they are the source. On a failed check the previous source is already gone
// and the widget is left empty.
bool image_set_src(Object* obj, const ImageDsc* dsc) {
    Image* img = as_image(obj);
    detail::check(dsc != nullptr, "gfx: null image source");
    source_changed(img);
    reset_source(img);
    const ImageStatus st = image_check_dsc(*dsc);
    if (st != ImageStatus::Ok) {
        detail::log(LogLevel::Warn, "Image in memory not shown: %s", image_status_text(st));
        return false;
    }
    img->src = dsc;
    img->header = dsc->header;
    source_changed(img);
    return true;
}

// Returns false only when the header cannot be read. If the header reads but decoding fails, it
// returns true and marks the widget broken, so the placeholder is drawn and the size is still the
// one the header gave.
bool image_set_src_file(Object* obj, const char* path) {
    Image* img = as_image(obj);
    detail::check(path != nullptr, "gfx: null image path");
    source_changed(img);
    reset_source(img);
    ImageHeader header;
    const ImageStatus head = image_read_file_header(path, header);
    if (head != ImageStatus::Ok) {
        detail::log(LogLevel::Warn, "Image %s not shown: %s", path, image_status_text(head));
        return false;
    }
    img->path = path;
    img->header = header;
    // On success src points into decoded, which belongs to the widget and lives until the next
    // reset.
    const ImageStatus st = img->decoded.decode_file(path);
    if (st == ImageStatus::Ok) {
        img->src = &img->decoded.dsc();
    } else {
        img->broken = true;
        detail::log(LogLevel::Warn, "Image %s shows a placeholder: %s", path,
                    image_status_text(st));
    }
    source_changed(img);
    return true;
}

void image_clear_src(Object* obj) {
    Image* img = as_image(obj);
    source_changed(img);
    reset_source(img);
}

// A broken source counts as having a source, since the placeholder is still drawn.
bool image_has_src(const Object* obj) {
    const Image* img = as_image(obj);
    return img->src != nullptr || img->broken;
}

// Taken from the header, so the size is 0 by 0 without a source and the header's size when the
// source is broken.
Point image_get_src_size(const Object* obj) {
    const Image* img = as_image(obj);
    return Point{img->header.w, img->header.h};
}

// Stops on zero. Only a redraw follows, no relayout, because the self size uses the unscaled
// header.
void image_set_scale_x(Object* obj, uint32_t scale) {
    detail::check(scale > 0, "gfx: zero image scale");
    as_image(obj)->scale_x = scale;
    obj_invalidate(obj);
}

void image_set_scale_y(Object* obj, uint32_t scale) {
    detail::check(scale > 0, "gfx: zero image scale");
    as_image(obj)->scale_y = scale;
    obj_invalidate(obj);
}

void image_set_pivot(Object* obj, Coord x, Coord y) {
    as_image(obj)->pivot = Point{x, y};
    obj_invalidate(obj);
}

// Alignment only moves the picture inside the content box, so a redraw is enough.
void image_set_inner_align(Object* obj, ImageAlign align) {
    as_image(obj)->align = align;
    obj_invalidate(obj);
}

}  // namespace gfx
