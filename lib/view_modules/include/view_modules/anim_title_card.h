// AnimTitleCard: a title card whose icon is an animation, with a wave animation behind it that
// can be run on demand: while the wave plays, the icon and the title bounce up and down in step
// with it, and when it ends it is hidden again.
//
// Thread context: under the GUI lock. A null card is a contract violation.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct AnimTitleCard AnimTitleCard;

// The background wave.
#define ANIM_TITLE_CARD_BACKGROUND_PATH "/ext/apps_assets/gui/animations/wave_invitation_72x16.anim"

// Class "widget-anim-title-card", 100 % x 100 %.
AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
// Loads the icon animation (".anim") and leaves it stopped.
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
// Plays the icon's frames start..stop once.
void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start_frame, uint32_t stop_frame);
// Shows the wave and plays it once from its first frame, bouncing icon and title.
void anim_title_card_run_background_anim(AnimTitleCard* card);
