// TitleCard: an icon and a title side by side, centred (a screen's heading).
//
// Thread context: under the GUI lock. A null card is a contract violation; null paths and
// titles are ignored.
#pragma once

#include "view_modules/widget.h"

typedef struct TitleCard TitleCard;

// Class "widget-title-card", 100 % x 100 %.
TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);
// A picture file (".bin" or PNG).
void title_card_set_icon(TitleCard* card, const char* path);
void title_card_set_title(TitleCard* card, const char* title);
