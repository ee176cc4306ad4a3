// ProgressBar: a track with a fill from the left edge that covers the given percentage.
//
// Thread context: under the GUI lock. A null bar is a contract violation.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct ProgressBar ProgressBar;

// Class "widget-progress-bar", 100 % x 100 %; the fill is "widget-progress-bar-fill".
ProgressBar* progress_bar_alloc(Widget* parent);
void progress_bar_free(ProgressBar* bar);
Widget* progress_bar_get_base(ProgressBar* bar);
// The fill's width in percent of the bar (above 100 counts as 100).
void progress_bar_set_value(ProgressBar* bar, uint8_t percent);
