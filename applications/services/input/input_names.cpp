/*
 * Maps InputKey and InputType values to their enumerator names through two constant arrays indexed
 * by value; each lookup checks the range first, so a bad value crashes rather than reading past
 * the array.
 */
#include <array>

#include "input/input.h"
#include "tamo.h"

namespace {

// Names are found by index, so the order must match the InputKey values.
constexpr std::array<const char*, InputKeyMAX> kKeyNames{
    "InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
    "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyTuvo",
    "InputKeyCustom", "InputKeyOff",  "InputKeyApps",  "InputKeySettings",
};
constexpr std::array<const char*, InputTypeMAX> kTypeNames{
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

}  // namespace

const char* input_get_key_name(InputKey key) {
    tamo_check(key < InputKeyMAX);
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    tamo_check(type < InputTypeMAX);
    return kTypeNames[type];
}
