/*
 * A widget that lays out its children in a flex row or column. It stores the direction and,
 * through a child-created event, stretches each new child along the cross axis: full width in a
 * column, full height in a row. Spacing is applied on the main axis chosen by the same type.
 */
#include "view_modules/flex_layout.h"

#include "tamo.h"
#include "view_modules/widget_class.h"

struct FlexLayout : WidgetObject {
    FlexLayoutType type = FlexLayoutTypeRow;
};

namespace {

void child_created_cb(gfx::Event& e) {
    // The callback is registered on the layout itself, so target is the layout and param is the
    // new child.
    auto* layout = static_cast<FlexLayout*>(e.target);
    auto* child = static_cast<gfx::Object*>(e.param);
    if (layout->type == FlexLayoutTypeColumn) {
        gfx::obj_set_width(child, gfx::pct(100));
    } else {
        gfx::obj_set_height(child, gfx::pct(100));
    }
}

const gfx::ObjectClass flex_layout_class{
    .name = "widget-flex-layout",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<FlexLayout>,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

FlexLayout* checked(FlexLayout* layout) {
    tamo_check(layout);
    return layout;
}

}  // namespace

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    tamo_check(type < FlexLayoutTypeMax);
    auto* layout = static_cast<FlexLayout*>(
        widget_create_object(flex_layout_class, LvThemeClassCount, parent));
    layout->type = type;
    gfx::obj_set_flex_flow(
        layout, type == FlexLayoutTypeColumn ? gfx::FlexFlow::Column : gfx::FlexFlow::Row);
    // Registered after type is set, so every child created later is stretched along the matching
    // axis.
    gfx::obj_add_event_cb(layout, child_created_cb, gfx::EventCode::ChildCreated, nullptr);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    gfx::obj_delete(checked(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return widget_from_obj(checked(layout));
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    if (checked(layout)->type == FlexLayoutTypeColumn) {
        // In a column the gap between items is the row padding; in a row it is the column padding.
        gfx::obj_set_style_pad_row(layout, spacing);
    } else {
        gfx::obj_set_style_pad_column(layout, spacing);
    }
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    // The child must be a direct child of this layout.
    tamo_check(child && gfx::obj_get_parent(widget_get_obj(child)) == checked(layout));
    gfx::obj_set_flex_grow(widget_get_obj(child), grow);
}
