/*
 * Builds a title card: an animated icon and a white label centred in a row, plus a hidden
 * background animation drawn additively outside the layout. A background run shows that animation,
 * rewinds it and plays it once. Its frame callback steps through kBounce, shifting icon and label
 * vertically in time with the wave, and its completed callback hides it again. The icon is loaded
 * stopped and plays only the frame ranges it is asked for.
 */
#include "view_modules/anim_title_card.h"

#include "gfx/label.h"
#include "subclass.h"
#include "tamo.h"
#include "view_modules/anim_image.h"
#include "view_modules/widget_class.h"

struct AnimTitleCard : WidgetObject {
    AnimImage* icon = nullptr;
    gfx::Object* label = nullptr;
    AnimImage* background = nullptr;
    // Index into kBounce of the next step to apply; reset to 0 at the start of each background
    // run.
    uint32_t bounce_step = 0;
};

namespace {

// The bounce: at each listed frame of the wave, icon and title move down by `shift` pixels
// until the next listed frame.
struct Bounce {
    uint32_t frame;
    int32_t shift;
    uint32_t next_frame;
};
// Each next_frame is the frame of the following entry, and the last entry points back to frame 2,
// so the steps stay in step with the wave's frames. The entries at frames 12 and 30 put icon and
// title back at shift 0.
constexpr Bounce kBounce[] = {{2, 1, 6},   {6, 2, 8},   {8, 1, 12},
                              {12, 0, 24}, {24, 1, 30}, {30, 0, 2}};
constexpr uint32_t kBounceFirstFrame = 2;

gfx::Object* obj_of(AnimImage* image) {
    return widget_get_obj(anim_image_get_base(image));
}

uint32_t bounce_cb(AnimImage*, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    const Bounce& step = kBounce[card->bounce_step];
    // Wraps after the sixth entry so the sequence repeats.
    card->bounce_step = (card->bounce_step + 1) % (sizeof(kBounce) / sizeof(kBounce[0]));
    gfx::obj_set_style_translate_y(obj_of(card->icon), step.shift);
    gfx::obj_set_style_translate_y(card->label, step.shift);
    // The returned frame is where the callback fires next; e.g. at frame 6 the shift becomes 2 and
    // the next call comes at frame 8.
    return step.next_frame;
}

void background_done_cb(AnimImage* image, void*) {
    // Hides the background once its single pass has ended.
    widget_set_visible(anim_image_get_base(image), false);
}

void anim_title_card_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* card = static_cast<AnimTitleCard*>(obj);
    gfx::obj_set_flex_flow(obj, gfx::FlexFlow::Row);
    gfx::obj_set_flex_align(obj, gfx::FlexAlign::Center, gfx::FlexAlign::Center,
                            gfx::FlexAlign::Center);
    card->icon = anim_image_alloc(widget_from_obj(obj));
    // The themes know only the plain title card's label.
    card->label = widget_create_child(subclass_of(gfx::label_class, "anim-title-card-label"),
                                      LvThemeClassCount, obj);
    gfx::obj_set_style_text_color(card->label, gfx::kColorWhite);
    gfx::label_set_text(card->label, "");

    card->background = anim_image_alloc(widget_from_obj(obj));
    Widget* background = anim_image_get_base(card->background);
    // Ignoring layout keeps the background out of the row, so it does not push the icon and title
    // aside.
    widget_set_ignore_layout(background, true);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    widget_set_visible(background, false);
    // A successful set_source starts the file looping; stopping it and clearing the loop flag
    // makes each later run play one pass and end in the completed callback.
    if (anim_image_set_source(card->background, ANIM_TITLE_CARD_BACKGROUND_PATH)) {
        anim_image_stop(card->background);
        anim_image_set_loop(card->background, false);
    }
    anim_image_set_completed_callback(card->background, background_done_cb, card);
}

const gfx::ObjectClass anim_title_card_class{
    .name = "widget-anim-title-card",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<AnimTitleCard>,
    .constructor = anim_title_card_constructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

AnimTitleCard* checked(AnimTitleCard* card) {
    tamo_check(card);
    return card;
}

}  // namespace

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    return static_cast<AnimTitleCard*>(
        widget_create_object(anim_title_card_class, LvThemeClassAnimatedTitleCard, parent));
}

void anim_title_card_free(AnimTitleCard* card) {
    gfx::obj_delete(checked(card));
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return widget_from_obj(checked(card));
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    if (!path) return;
    if (anim_image_set_source(checked(card)->icon, path)) anim_image_stop(card->icon);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    if (title) gfx::label_set_text(checked(card)->label, title);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start_frame, uint32_t stop_frame) {
    anim_image_set_range(checked(card)->icon, start_frame, stop_frame, false, false);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    // Without its file the wave would only show the placeholder, and never end to hide it.
    if (!anim_image_is_loaded(checked(card)->background)) return;
    // Restarts the bounce from its first entry, so the first callback comes at frame 2.
    card->bounce_step = 0;
    anim_image_set_frame_callback(card->background, kBounceFirstFrame, bounce_cb, card);
    widget_set_visible(anim_image_get_base(card->background), true);
    // Rewinds to the start of the full-file range set by set_source, so each run plays the whole
    // pass.
    anim_image_rewind(card->background);
    anim_image_start(card->background);
}
