// The widget base of every view module, and the enumerations the modules share.
//
// A `Widget` is a handle to a graphics-library object: a widget of the widget class or of a
// class derived from it, or a layer root handed out by the GUI service as a parent for new
// widgets. Widgets take part in input routing: widget_input() offers an event to the widget's
// own input-feed callback, then to all of its child widgets, then to the default scrolling.
//
// Thread context: every call under the GUI lock (or inside a GUI callback). A null widget, an
// enumeration value out of range or a widget call on an object of another class is a contract
// violation that stops the system.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "toolbox/color.h"

typedef struct Widget Widget;

// Returns true when it consumed the event.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

// Same numbering as the graphics library's alignment.
typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

typedef enum : uint8_t {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

typedef enum : uint8_t {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
    WidgetBlendModesCount = 5,
} WidgetBlendMode;

typedef enum : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
    TextAlignMax = 4,
} TextAlign;

// The theme's small, normal and large font.
typedef enum : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

typedef enum : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

// A plain widget (class "widget", 100 % x 100 %, scroll bar off) under `parent`.
Widget* widget_alloc(Widget* parent);
// Deletes the widget with all its children.
void widget_free(Widget* widget);

// Hidden widgets are not drawn and take no input (nor do their children).
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(const Widget* widget);
// The parent's layout leaves the widget where its position and alignment put it.
void widget_set_ignore_layout(Widget* widget, bool ignore);

void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
// Results of the layout, in pixels.
int32_t widget_get_width(const Widget* widget);
int32_t widget_get_height(const Widget* widget);
// The height follows the content.
void widget_set_height_content(Widget* widget);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_align(Widget* widget, Align align);
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
// `opacity` from 0 to 1, stored as opacity x 255 truncated.
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);

// The widget's own input handler, tried before its children (widget class only).
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);
// Offers `event` to the widget (see the top of this file); returns whether it was consumed.
// A hidden widget consumes nothing. Up and Down Shorts that nothing else took scroll a widget
// whose scroll bar mode is not off by an eighth of its display's height, and are consumed.
bool widget_input(Widget* widget, const InputEvent* event);
