// The image widget: shows a picture from memory (ImageDsc) or from a file (".bin" or PNG, read
// through the file system, fs.h).
//
// A file source is checked and decoded when it is set: image_set_src_file() returns false when
// the header cannot be read (the widget then has no source and draws nothing). A file whose
// header is fine but whose pixels cannot be decoded (cut short, corrupt, too large) keeps the
// source, draws the placeholder instead and logs the reason once.
//
// The widget's content size is the picture's size. The picture sits in the content box per
// the inner alignment (default: centre), is scaled around the pivot (256 = 1.0), and is drawn
// with image_opa, image_recolor and image_recolor_opa of the main part.
//
// Thread context: library lock held. A null image or a non-image object is misuse.
#pragma once

#include <cstdint>

#include "gfx/image_dsc.h"
#include "gfx/object.h"

namespace gfx {

extern const ObjectClass image_class;  // "image", size content x content

enum class ImageAlign : uint8_t {
    TopLeft,
    TopMid,
    TopRight,
    LeftMid,
    Center,
    RightMid,
    BottomLeft,
    BottomMid,
    BottomRight,
};

Object* image_create(Object* parent);
// Shows an image in memory (not copied: it must stay valid while shown). Returns false, and
// clears the source, when the descriptor is not drawable.
bool image_set_src(Object* image, const ImageDsc* dsc);
// Shows a file (copied path). Returns whether the file's header was read.
bool image_set_src_file(Object* image, const char* path);
// Removes the source.
void image_clear_src(Object* image);
// True when a source is set.
bool image_has_src(const Object* image);
// Size of the source picture (0 x 0 without source).
Point image_get_src_size(const Object* image);
void image_set_scale_x(Object* image, uint32_t scale);
void image_set_scale_y(Object* image, uint32_t scale);
void image_set_pivot(Object* image, Coord x, Coord y);
void image_set_inner_align(Object* image, ImageAlign align);

}  // namespace gfx
