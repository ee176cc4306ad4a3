/*
 * A title card that centres an image and a label in a row. The label is a subclassed library
 * label, so themes can style it apart, and its text colour is set to white here.
 */
#include "view_modules/title_card.h"

#include "gfx/image.h"
#include "gfx/label.h"
#include "subclass.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct TitleCard : WidgetObject {
    gfx::Object* image = nullptr;
    gfx::Object* label = nullptr;
};

namespace {

void title_card_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* card = static_cast<TitleCard*>(obj);
    gfx::obj_set_flex_flow(obj, gfx::FlexFlow::Row);
    gfx::obj_set_flex_align(obj, gfx::FlexAlign::Center, gfx::FlexAlign::Center,
                            gfx::FlexAlign::Center);
    card->image = gfx::image_create(obj);
    card->label = widget_create_child(subclass_of(gfx::label_class, "title-card-label"),
                                      LvThemeClassTitleCardLabel, obj);
    gfx::obj_set_style_text_color(card->label, gfx::kColorWhite);
    // Set to an empty string so the label shows nothing before a title is given.
    gfx::label_set_text(card->label, "");
}

const gfx::ObjectClass title_card_class{
    .name = "widget-title-card",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<TitleCard>,
    .constructor = title_card_constructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

TitleCard* checked(TitleCard* card) {
    tamo_check(card);
    return card;
}

}  // namespace

TitleCard* title_card_alloc(Widget* parent) {
    return static_cast<TitleCard*>(
        widget_create_object(title_card_class, LvThemeClassTitleCard, parent));
}

void title_card_free(TitleCard* card) {
    gfx::obj_delete(checked(card));
}

Widget* title_card_get_base(TitleCard* card) {
    return widget_from_obj(checked(card));
}

void title_card_set_icon(TitleCard* card, const char* path) {
    // A null path or title leaves the current icon or text in place, so neither setter can clear
    // its part.
    if (path) gfx::image_set_src_file(checked(card)->image, path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    if (title) gfx::label_set_text(checked(card)->label, title);
}
