// Label: a widget showing a text (a copy kept by the widget) in the theme's small, normal or
// large font. Its size follows the text unless set: then the text is laid out in the set size.
//
// Thread context: under the GUI lock. A null label or text is a contract violation.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct Label Label;

// Class "widget-label", size content.
Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
const char* label_get_text(const Label* label);
void label_set_text_font_size(Label* label, LabelFontSize size);
// Extra pixels between lines.
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);
