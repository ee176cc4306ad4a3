// The bar widget.
#include "gfx/bar.h"

#include <algorithm>

#include "gfx/anim.h"
#include "internal.h"

namespace gfx {

using detail::check;

namespace {

// The defaults and bar_set_range keep min < max, so indicator_area never divides by zero.
class Bar : public Object {
  public:
    int32_t min = 0;
    int32_t max = 100;
    int32_t value = 0;  // the value set last
    int32_t shown = 0;  // the value drawn (moves towards `value` while animating)
};

Bar* as_bar(Object* obj) {
    return obj_cast<Bar>(obj, bar_class);
}
const Bar* as_bar(const Object* obj) {
    return as_bar(const_cast<Object*>(obj));
}

// Exec callback of the value animation, also called directly. It redraws only when the drawn value
// changes.
void show_value(void* obj, int32_t v) {
    Bar* bar = as_bar(static_cast<Object*>(obj));
    if (bar->shown == v) return;
    bar->shown = v;
    obj_invalidate(bar);
}

Area indicator_area(const Bar* bar) {
    const Area content = detail::content_area(bar);
    const int64_t range = int64_t{bar->max} - bar->min;
    const int64_t part = int64_t{bar->shown} - bar->min;
    // Wide bars fill from the left and tall ones from the bottom. With width 100, range 0..200 and
    // shown 50, len is 25, covering x1 to x1 + 24. When shown equals min the area is empty, and
    // bar_event skips it.
    if (content.width() >= content.height()) {
        const auto len = static_cast<Coord>(content.width() * part / range);
        return Area{content.x1, content.y1, content.x1 + len - 1, content.y2};
    }
    const auto len = static_cast<Coord>(content.height() * part / range);
    return Area{content.x1, content.y2 - len + 1, content.x2, content.y2};
}

void bar_event(const ObjectClass* cls, Event& e) {
    obj_event_base(cls, e);
    // The base handler draws first, so the indicator is painted over the bar's main part.
    if (e.code != EventCode::DrawMain) return;
    const Bar* bar = as_bar(e.target);
    const Area indicator = indicator_area(bar);
    if (indicator.empty()) return;
    auto& ctx = *static_cast<DrawContext*>(e.param);
    const RectDsc d = detail::rect_dsc(bar, kPartIndicator, ctx);
    if (d.bg_opa > 0 || (d.border_width > 0 && d.border_opa > 0))
        draw_rect(*ctx.target, d, indicator);
}

void bar_constructor(const ObjectClass*, Object* obj) {
    obj_remove_flag(obj, kObjFlagScrollable);
}

}  // namespace

const ObjectClass bar_class = {
    .name = "bar",
    .base = &obj_class,
    .create_instance = &instance_factory<Bar>,
    .constructor = &bar_constructor,
    .destructor = nullptr,
    .event = &bar_event,
    .width_def = 100,
    .height_def = 10,
};

Object* bar_create(Object* parent) {
    return obj_class_create(bar_class, parent);
}

void bar_set_range(Object* obj, int32_t min, int32_t max) {
    Bar* bar = as_bar(obj);
    check(min < max, "gfx: bar range empty");
    // Stops a running value animation, and the drawn value snaps to the clamped value.
    anim_delete(bar, show_value);
    bar->min = min;
    bar->max = max;
    bar->value = std::clamp(bar->value, min, max);
    bar->shown = bar->value;
    obj_invalidate(bar);
}

void bar_set_value(Object* obj, int32_t value, bool anim) {
    Bar* bar = as_bar(obj);
    value = std::clamp(value, bar->min, bar->max);
    bar->value = value;
    if (!anim) {
        anim_delete(bar, show_value);
        show_value(bar, value);
        return;
    }
    Anim a;
    anim_init(a);
    a.var = bar;
    a.exec_cb = show_value;
    // Starting from the drawn value keeps the motion smooth when a new value arrives
    // mid-animation. anim_start replaces the old animation on this bar.
    a.start_value = bar->shown;
    a.end_value = value;
    const uint32_t duration = obj_get_style_anim_duration(bar);
    // A style duration of 0 falls back to kBarAnimMs.
    a.duration = duration > 0 ? duration : kBarAnimMs;
    anim_start(a);
}

int32_t bar_get_value(const Object* obj) {
    return as_bar(obj)->value;
}

int32_t bar_get_min_value(const Object* obj) {
    return as_bar(obj)->min;
}

int32_t bar_get_max_value(const Object* obj) {
    return as_bar(obj)->max;
}

}  // namespace gfx
