/*
 * A widget that wraps the library's QR code object under its own class name, so themes can style
 * it. Size and data are passed straight through to that object.
 */
#include "view_modules/qr_code.h"

#include <cstring>

#include "gfx/qrcode.h"
#include "subclass.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

struct QRCode : WidgetObject {
    gfx::Object* qr = nullptr;
};

namespace {

void qr_code_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    static_cast<QRCode*>(obj)->qr =
        widget_create_child(subclass_of(gfx::qrcode_class, "qr_code-qr"), LvThemeClassCount, obj);
}

const gfx::ObjectClass qr_code_class{
    .name = "widget-qr_code",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<QRCode>,
    .constructor = qr_code_constructor,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

QRCode* checked(QRCode* qr_code) {
    tamo_check(qr_code);
    return qr_code;
}

}  // namespace

QRCode* qr_code_alloc(Widget* parent) {
    return static_cast<QRCode*>(widget_create_object(qr_code_class, LvThemeClassCount, parent));
}

void qr_code_free(QRCode* qr_code) {
    gfx::obj_delete(checked(qr_code));
}

Widget* qr_code_get_base(QRCode* qr_code) {
    return widget_from_obj(checked(qr_code));
}

void qr_code_set_size(QRCode* qr_code, int32_t size) {
    gfx::qrcode_set_size(checked(qr_code)->qr, size);
}

// The length comes from strlen, so the data ends at its first NUL byte. A null pointer, or data
// the library fails to encode, fails the check.
void qr_code_set_data(QRCode* qr_code, const char* data) {
    tamo_check(data);
    const bool encoded =
        gfx::qrcode_update(checked(qr_code)->qr, data, static_cast<uint32_t>(std::strlen(data)));
    tamo_check(encoded);
}
