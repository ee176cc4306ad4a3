// Library widgets under the modules' own class names ("var-item-cursor", "menu-arrow", ...), so
// that the themes can tell them apart.
#pragma once

#include "gfx/object.h"

// A class named `name` that is `base` in every respect; one per name for the program's life.
const gfx::ObjectClass& subclass_of(const gfx::ObjectClass& base, const char* name);
