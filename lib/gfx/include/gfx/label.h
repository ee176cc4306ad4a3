// The label widget: a piece of text drawn with the object's text style.
//
// Sizing: with content width the label is as wide as its longest line (limited by max_width);
// with content height it is as high as its lines. Text is laid out at the label's content width:
//   LabelLongMode::Wrap  lines break between words (default);
//   LabelLongMode::Dots  as Wrap, and when the label's height cuts lines off, the last visible
//                        line ends with "..." (the text is not changed);
//   LabelLongMode::Clip  lines break only at '\n'; what does not fit is cut off.
// Alignment per line follows text_align (Auto is left).
//
// Thread context: library lock held. A null label or a non-label object is misuse.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "gfx/object.h"

namespace gfx {

extern const ObjectClass label_class;  // "label", size content x content

enum class LabelLongMode : uint8_t { Wrap = 0, Dots = 1, Clip = 2 };

Object* label_create(Object* parent);
// Copies the text (null is misuse).
void label_set_text(Object* label, const char* text);
// Shows a text the caller keeps alive and unchanged until it sets another one; after changing
// its content in place, call label_set_text_static() again.
void label_set_text_static(Object* label, const char* text);
// printf-style text.
void label_set_text_fmt(Object* label, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void label_set_text_vfmt(Object* label, const char* fmt, va_list args)
    __attribute__((format(printf, 2, 0)));
const char* label_get_text(const Object* label);
void label_set_long_mode(Object* label, LabelLongMode mode);
LabelLongMode label_get_long_mode(const Object* label);
// Enables the "#RRGGBB text#" colour markup.
void label_set_recolor(Object* label, bool enable);

}  // namespace gfx
