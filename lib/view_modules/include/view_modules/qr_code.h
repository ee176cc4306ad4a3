// QRCode: a widget showing a text as a QR code of a given size.
//
// Thread context: under the GUI lock. A null code or data, and data the encoder cannot take
// (too long for a QR code), are contract violations.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct QRCode QRCode;

// Class "widget-qr_code", size content.
QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);
// Width and height of the code in pixels.
void qr_code_set_size(QRCode* qr_code, int32_t size);
void qr_code_set_data(QRCode* qr_code, const char* data);
