/*
 * A widget that shows an image file through a library image object. Setting a source clears the
 * previous one first; if the file cannot be set, the library placeholder is shown and false is
 * returned.
 */
#include "view_modules/image.h"

#include "gfx/image.h"
#include "gfx/image_dsc.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct Image : WidgetObject {
    gfx::Object* image = nullptr;
};

namespace {

void image_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    static_cast<Image*>(obj)->image = gfx::image_create(obj);
}

const gfx::ObjectClass image_widget_class{
    .name = "widget-image",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<Image>,
    .constructor = image_constructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

Image* checked(Image* image) {
    tamo_check(image);
    return image;
}

}  // namespace

Image* image_alloc(Widget* parent) {
    return static_cast<Image*>(widget_create_object(image_widget_class, LvThemeClassCount, parent));
}

void image_free(Image* image) {
    gfx::obj_delete(checked(image));
}

Widget* image_get_base(Image* image) {
    return widget_from_obj(checked(image));
}

bool image_set_source(Image* image, const char* path) {
    checked(image);
    tamo_check(path);
    // Clearing first means a failed load never leaves the old picture on screen.
    gfx::image_clear_src(image->image);
    if (gfx::image_set_src_file(image->image, path)) return true;
    gfx::image_set_src(image->image, &gfx::image_placeholder());
    return false;
}
