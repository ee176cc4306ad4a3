// FlexLayout: a widget that places its children in a row or a column. A child created in a
// column gets width 100 %, in a row height 100 %.
//
// Thread context: under the GUI lock. A null layout, a type of FlexLayoutTypeMax or more, and a
// grow request for a widget that is not a direct child are contract violations.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct FlexLayout FlexLayout;

// Class "widget-flex-layout", 100 % x 100 %.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
// Pixels between neighbouring children.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// Share of the free space the child takes (0: none).
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
