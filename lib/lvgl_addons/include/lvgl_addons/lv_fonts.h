// The system's names of the nine bitmap fonts (1 bit per pixel, no kerning, no fallback); the
// glyphs are generated into the graphics library by tools/fontconv.
#pragma once

#include "gfx/font.h"

inline const gfx::Font& lv_font_ark_numerals_condensed_10 = gfx::font_ark_numerals_condensed_10;
inline const gfx::Font& lv_font_ark_numerals_regular_10 = gfx::font_ark_numerals_regular_10;
inline const gfx::Font& lv_font_ark_numerals_small_10 = gfx::font_ark_numerals_small_10;
inline const gfx::Font& lv_font_ark_regular_10 = gfx::font_ark_regular_10;
inline const gfx::Font& lv_font_ark_regular_12 = gfx::font_ark_regular_12;
inline const gfx::Font& lv_font_ark_regular_20 = gfx::font_ark_regular_20;
inline const gfx::Font& lv_font_somybmp_7 = gfx::font_somybmp_7;
inline const gfx::Font& lv_font_tiny5_8 = gfx::font_tiny5_8;
inline const gfx::Font& lv_font_tiny_6 = gfx::font_tiny_6;
