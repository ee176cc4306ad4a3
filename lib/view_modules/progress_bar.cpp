/*
 * A progress bar made of a widget holding one fill child. Progress is shown only by the fill's
 * width, as a percentage of the bar; the look of the bar and the fill comes from their theme
 * classes.
 */
#include "view_modules/progress_bar.h"

#include <algorithm>

#include "tamo.h"
#include "view_modules/widget_class.h"

struct ProgressBar : WidgetObject {
    gfx::Object* fill = nullptr;
};

namespace {

// Starts at zero width and full height, so a new bar shows no progress.
const gfx::ObjectClass fill_class{
    .name = "widget-progress-bar-fill",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<gfx::Object>,
    .width_def = gfx::pct(0),
    .height_def = gfx::pct(100),
};

void progress_bar_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* bar = static_cast<ProgressBar*>(obj);
    bar->fill = widget_create_child(fill_class, LvThemeClassProgressBarFill, obj);
    gfx::obj_remove_flag(bar->fill, gfx::kObjFlagScrollable);
}

const gfx::ObjectClass progress_bar_class{
    .name = "widget-progress-bar",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<ProgressBar>,
    .constructor = progress_bar_constructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

ProgressBar* checked(ProgressBar* bar) {
    tamo_check(bar);
    return bar;
}

}  // namespace

ProgressBar* progress_bar_alloc(Widget* parent) {
    return static_cast<ProgressBar*>(
        widget_create_object(progress_bar_class, LvThemeClassProgressBar, parent));
}

void progress_bar_free(ProgressBar* bar) {
    gfx::obj_delete(checked(bar));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return widget_from_obj(checked(bar));
}

void progress_bar_set_value(ProgressBar* bar, uint8_t percent) {
    // Values above 100 are clamped, so 150 fills the bar exactly like 100. The height is set back
    // to full on each call.
    gfx::obj_set_size(checked(bar)->fill, gfx::pct(std::min<uint8_t>(percent, 100)), gfx::pct(100));
}
