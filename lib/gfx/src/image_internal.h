// The objects of the image and canvas widgets, shared with the classes built on them.
#pragma once

#include <string>

#include "gfx/image.h"
#include "internal.h"

namespace gfx::detail {

class Image : public Object {
  public:
    const ImageDsc* src = nullptr;  // what is drawn; null without source
    DecodedImage decoded;           // the decoded file of a file source
    std::string path;               // the file of a file source
    bool broken = false;            // a file source whose pixels could not be decoded
    ImageHeader header;             // the source's size and format
    uint32_t scale_x = 256;
    uint32_t scale_y = 256;
    Point pivot;
    ImageAlign align = ImageAlign::Center;
};

class Canvas : public Image {
  public:
    ImageDsc buffer;  // the caller's pixels
};

}  // namespace gfx::detail
