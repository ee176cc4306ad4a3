// NavBar: a header row with an optional picture, an optional title and a breadcrumb of the
// locations the user went through ("Settings / Sound", the last one lit).
//
// Thread context: under the GUI lock. A null bar or name, and a pop from an empty breadcrumb,
// are contract violations.
#pragma once

#include "view_modules/widget.h"

typedef struct NavBar NavBar;

// Class "widget-nav-bar", width 100 %, height content; everything hidden at first.
NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);
// A picture file, or null to hide the picture.
void nav_bar_set_header_image(NavBar* bar, const char* path);
// A title, or null to hide it.
void nav_bar_set_header_text(NavBar* bar, const char* text);
// `name` is kept by reference: it must stay valid while it is on the breadcrumb.
void nav_bar_push_location(NavBar* bar, const char* name);
void nav_bar_pop_location(NavBar* bar);
