// The software renderer: rectangles, text and images drawn into a pixel buffer.
//
// Everything is drawn through the pixel formulas of color.h. Rounded corners are anti-aliased
// with an exact 4 x 4 sampling: a corner pixel's coverage is the number of its 16 sample points
// (at 1/8, 3/8, 5/8, 7/8 of the pixel in each direction) that lie inside the circle, times 255,
// divided by 16 and rounded (div255-style: (n * 255 + 8) / 16). A border is the outer rounded
// rectangle minus the inner one (radius - width), coverage subtracted. Gradients: the colour at
// column (or row) i of n is color_mix(grad_color, bg_color, i * 255 / (n - 1)), so the first
// column has bg_color and the last grad_color.
//
// Images are placed with their top-left pixel at the given point and may be scaled (256 = 1.0)
// around a pivot; scaled pixels take the nearest source pixel below the exact position (no
// filtering): source x = pivot_x + floor((x - pivot_x) * 256 / scale_x), likewise for y. A
// pixel's opacity is its alpha times the draw opacity (opa_mix). Recolouring mixes the source
// colour towards `recolor` with recolor_opa before blending.
//
// A target may carry rounded clip masks (objects with clip_corner): every pixel's opacity is
// further multiplied by its coverage in each mask.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/color.h"
#include "gfx/font.h"
#include "gfx/image_dsc.h"
#include "gfx/style.h"
#include "gfx/types.h"

namespace gfx {

// A rounded rectangle outside which nothing is drawn.
struct RoundMask {
    Area area;
    Coord radius = 0;
};

// Where drawing goes: a buffer of format cf (RGB888, L8 or ARGB8888) covering `buf_area` in
// absolute coordinates, restricted to `clip`.
struct DrawTarget {
    uint8_t* buf = nullptr;
    ColorFormat cf = ColorFormat::RGB888;
    uint32_t stride = 0;  // bytes per row
    Area buf_area;
    Area clip;
    std::array<RoundMask, 4> masks{};
    uint8_t mask_count = 0;
};

// A target over a whole buffer of w x h pixels at (0, 0).
DrawTarget draw_target_for_buffer(uint8_t* buf, ColorFormat cf, Coord w, Coord h);

struct RectDsc {
    Color bg_color = kColorWhite;
    Opa bg_opa = kOpaTransparent;
    Color bg_grad_color = kColorBlack;
    GradDir bg_grad_dir = GradDir::None;
    Coord radius = 0;
    Color border_color = kColorBlack;
    Opa border_opa = kOpaCover;
    Coord border_width = 0;
    BlendMode blend_mode = BlendMode::Normal;
};

// Draws a rectangle with background, radius and border.
void draw_rect(DrawTarget& target, const RectDsc& dsc, const Area& coords);

// How text is broken into lines.
enum class TextWrap : uint8_t {
    None,  // lines end only at '\n'
    Word,  // also where the next word would pass the width; a too long word breaks anywhere
};

struct TextDsc {
    const Font* font = nullptr;
    Color color = kColorBlack;
    Opa opa = kOpaCover;
    Coord letter_space = 0;
    Coord line_space = 0;
    TextAlign align = TextAlign::Auto;
    TextWrap wrap = TextWrap::Word;
    // "#RRGGBB text#" switches the colour of the enclosed text; "##" draws one '#'.
    bool recolor = false;
    BlendMode blend_mode = BlendMode::Normal;
};

// One laid-out line: bytes [begin, end) of the text and its width in pixels.
struct TextLine {
    uint32_t begin = 0;
    uint32_t end = 0;
    Coord width = 0;
};

// Breaks `text` into lines no wider than max_width (with TextWrap::Word). Returns the lines;
// an empty text has one empty line. A space at which a line breaks belongs to no line.
std::vector<TextLine> text_layout(std::string_view text, const TextDsc& dsc, Coord max_width);
// Width of the widest line and the height of all lines (line height times count plus the line
// spacing between them).
Point text_size(std::string_view text, const TextDsc& dsc, Coord max_width);
// Width of one piece of text on a single line (markup skipped when dsc.recolor).
Coord text_width(std::string_view text, const TextDsc& dsc);

// Draws text laid out at the width of `coords`, aligned per line, clipped to the target.
// `lines` may pass a layout from text_layout() for that width (computed when empty).
void draw_text(DrawTarget& target, const TextDsc& dsc, const Area& coords, std::string_view text,
               std::span<const TextLine> lines = {});

struct ImageDrawDsc {
    Opa opa = kOpaCover;
    Color recolor = kColorBlack;
    Opa recolor_opa = kOpaTransparent;
    BlendMode blend_mode = BlendMode::Normal;
    uint32_t scale_x = 256;
    uint32_t scale_y = 256;
    Point pivot;  // relative to the image's top-left pixel
};

// Draws `image` with its top-left pixel at `pos`. The image must pass image_check_dsc().
void draw_image(DrawTarget& target, const ImageDrawDsc& dsc, Point pos, const ImageDsc& image);

// Context of DrawMain and DrawPost events: the target, and the opacity and blend mode to draw
// with. An object with opa below 255 or a blend mode other than Normal is drawn with its
// subtree into a layer of its own, which is then blended as one picture; inside it opa is 255
// and the mode Normal. An object without children and without background and border (one
// label, image or canvas picture) skips the layer: it draws straight onto the target with
// its opa and blend mode here, which gives the same picture as long as its class draws no
// overlapping shapes.
struct DrawContext {
    DrawTarget* target = nullptr;
    Opa opa = kOpaCover;
    BlendMode blend_mode = BlendMode::Normal;
};

}  // namespace gfx
