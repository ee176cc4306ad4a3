// The graphics library, all public headers. Start with core.h (set-up and hooks), object.h and
// display.h.
#pragma once

#include "gfx/anim.h"
#include "gfx/bar.h"
#include "gfx/canvas.h"
#include "gfx/color.h"
#include "gfx/core.h"
#include "gfx/display.h"
#include "gfx/draw.h"
#include "gfx/font.h"
#include "gfx/fs.h"
#include "gfx/group.h"
#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "gfx/label.h"
#include "gfx/object.h"
#include "gfx/qrcode.h"
#include "gfx/style.h"
#include "gfx/theme.h"
#include "gfx/timer.h"
#include "gfx/types.h"
