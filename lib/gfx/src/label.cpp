// The label widget.
#include <cstdio>
#include <string>

#include "gfx/label.h"
#include "internal.h"

namespace gfx {

namespace {

// text points either into owned, which holds a copy, or at the caller's string, in which case
// owned is empty.
class Label : public Object {
  public:
    std::string owned;
    const char* text = "";
    LabelLongMode mode = LabelLongMode::Wrap;
    bool recolor = false;
};

void label_event(const ObjectClass* cls, Event& e);

Label* as_label(Object* obj) {
    return obj_cast<Label>(obj, label_class);
}
const Label* as_label(const Object* obj) {
    return as_label(const_cast<Object*>(obj));
}

// Clip turns wrapping off and every other mode wraps at words. Style opacity is mixed with the
// caller's.
TextDsc text_dsc(const Label* label, Opa opa, BlendMode blend) {
    TextDsc d;
    d.font = obj_get_style_text_font(label);
    d.color = obj_get_style_text_color(label);
    d.opa = opa_mix(obj_get_style_text_opa(label), opa);
    d.letter_space = obj_get_style_text_letter_space(label);
    d.line_space = obj_get_style_text_line_space(label);
    d.align = obj_get_style_text_align(label);
    d.wrap = label->mode == LabelLongMode::Clip ? TextWrap::None : TextWrap::Word;
    d.recolor = label->recolor;
    d.blend_mode = blend;
    return d;
}

// Text, mode and recolour changes can all change the content-sized label's size, so each one is
// followed by a relayout as well as a redraw.
void text_changed(Label* label) {
    obj_invalidate(label);
    obj_mark_layout_dirty(label);
}

void draw_label(Label* label, const DrawContext& ctx) {
    const TextDsc d = text_dsc(label, ctx.opa, ctx.blend_mode);
    if (d.opa == 0) return;
    const Area content = detail::content_area(label);
    DrawTarget& t = *ctx.target;
    const Area saved = t.clip;
    t.clip = area_intersect(t.clip, obj_get_coords(label));
    const std::string_view text(label->text);
    auto lines = text_layout(text, d, content.width());
    const Coord step = d.font->line_height + d.line_space;
    // The number of whole lines that fit. line_space is added once because the last line needs
    // none after it. For example, height 50, line height 14 and line space 2 give step 16 and fit
    // = 52 / 16 = 3.
    const Coord fit = step > 0 ? (content.height() + d.line_space) / step : 0;
    // The text is shortened only in Dots mode and only when more lines came out than fit.
    if (label->mode == LabelLongMode::Dots && fit > 0 && static_cast<Coord>(lines.size()) > fit) {
        // The last line that fits ends with "..." in place of whatever does not fit with it.
        lines.resize(static_cast<size_t>(fit));
        TextLine& last = lines.back();
        std::string shown(text.substr(0, last.end));
        const Coord dots = text_width("...", d) + d.letter_space;
        // Bytes are dropped from the end until the last line plus "..." and one letter space fits
        // the width. The inner loop also drops UTF-8 continuation bytes (10xxxxxx), so no
        // character is split. Trimming stops at the line's start, so even an emptied line gets the
        // dots.
        while (shown.size() > last.begin &&
               text_width(std::string_view(shown).substr(last.begin), d) + dots > content.width()) {
            shown.pop_back();
            while (shown.size() > last.begin &&
                   (static_cast<uint8_t>(shown.back()) & 0xC0) == 0x80) {
                shown.pop_back();
            }
        }
        // shown keeps all the text before the last line, so the other lines' offsets stay valid.
        // Only the last line's end and width are reset.
        shown += "...";
        last.end = static_cast<uint32_t>(shown.size());
        last.width = text_width(std::string_view(shown).substr(last.begin), d);
        draw_text(t, d, content, shown, lines);
    } else {
        draw_text(t, d, content, text, lines);
    }
    t.clip = saved;
}

void label_event(const ObjectClass* cls, Event& e) {
    obj_event_base(cls, e);
    auto* label = as_label(e.target);
    if (e.code == EventCode::GetSelfSize) {
        auto* s = static_cast<SelfSize*>(e.param);
        // Full opacity and normal blending are used, since only the size is measured. It is
        // measured within s->max_width.
        const TextDsc d = text_dsc(label, kOpaCover, BlendMode::Normal);
        const Point size = text_size(label->text, d, s->max_width);
        s->width = std::max(s->width, size.x);
        s->height = std::max(s->height, size.y);
    } else if (e.code == EventCode::DrawMain) {
        draw_label(label, *static_cast<DrawContext*>(e.param));
    }
}

void label_constructor(const ObjectClass*, Object* obj) {
    obj_remove_flag(obj, kObjFlagScrollable);
}

}  // namespace

const ObjectClass label_class = {
    .name = "label",
    .base = &obj_class,
    .create_instance = &instance_factory<Label>,
    .constructor = &label_constructor,
    .destructor = nullptr,
    .event = &label_event,
    .width_def = kSizeContent,
    .height_def = kSizeContent,
};

Object* label_create(Object* parent) {
    return obj_class_create(label_class, parent);
}

// The text is copied, so the caller may free it afterwards.
void label_set_text(Object* obj, const char* text) {
    detail::check(text != nullptr, "gfx: null label text");
    Label* label = as_label(obj);
    label->owned = text;
    label->text = label->owned.c_str();
    text_changed(label);
}

// Only the pointer is kept and it is read at every draw and measure. The string must stay alive
// and be re-set after any change so that the size is updated.
void label_set_text_static(Object* obj, const char* text) {
    detail::check(text != nullptr, "gfx: null label text");
    Label* label = as_label(obj);
    label->owned.clear();
    label->text = text;
    text_changed(label);
}

// The first vsnprintf, on a copy of args because a va_list can be used only once, measures the
// length. The second writes size + 1 bytes, which is room for the terminator std::string keeps.
// For example, "%d" with 42 gives n = 2. A negative n, a format error, leaves the text empty.
void label_set_text_vfmt(Object* obj, const char* fmt, va_list args) {
    detail::check(fmt != nullptr, "gfx: null label format");
    Label* label = as_label(obj);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
    label->owned = std::move(s);
    label->text = label->owned.c_str();
    text_changed(label);
}

// Collects the variable arguments and passes them to label_set_text_vfmt.
void label_set_text_fmt(Object* obj, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    label_set_text_vfmt(obj, fmt, args);
    va_end(args);
}

const char* label_get_text(const Object* obj) {
    return as_label(obj)->text;
}

// The mode decides whether lines wrap, so the size may change.
void label_set_long_mode(Object* obj, LabelLongMode mode) {
    Label* label = as_label(obj);
    label->mode = mode;
    text_changed(label);
}

LabelLongMode label_get_long_mode(const Object* obj) {
    return as_label(obj)->mode;
}

// The flag goes into TextDsc for both measuring and drawing.
void label_set_recolor(Object* obj, bool enable) {
    Label* label = as_label(obj);
    label->recolor = enable;
    text_changed(label);
}

}  // namespace gfx
