// Image: a widget showing a picture file, in the graphics library's ".bin" image format or PNG,
// read through storage by the library's decoders. A file whose header cannot be read shows the
// 9 x 9 placeholder instead.
//
// Thread context: under the GUI lock. A null image or path is a contract violation.
#pragma once

#include "view_modules/widget.h"

typedef struct Image Image;

// Class "widget-image", size content.
Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
// Shows the picture at `path`; returns whether the library accepted the file.
bool image_set_source(Image* image, const char* path);
