// The variable item list: a scrolling list of named settings, each with an editor showing its
// value between two arrows: spin boxes (numbers), time boxes (minutes shown as "45 m", "2 h",
// "1:30"), selectors (one of several texts) and switches (On/Off).
//
// Keys (Short events only; others are not taken):
//   not editing: Up/Down focus the next/previous item (no wrap-around; taken even at the ends),
//                Ok/Start start editing the focused item, Back is not taken (it goes on to the
//                layer's other handlers);
//   editing:     Up/Down step the value up/down within its range and call the change callback,
//                Ok/Start stop editing, Back stops editing and calls the change callback.
// The arrows show disabled at the ends of the range; with VarItemFlagMinIsInf or
// VarItemFlagMaxIsInf the value at that end shows as "∞".
//
// Thread context: under the GUI lock. Contract violations stop the system: null list, item or
// label; a range whose width is not a multiple of the step (step 0 only for a single value); a
// value outside the range or off the step grid; an empty selector; a selector value not in the
// key-value table.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
    VarItemTypeMax = 4,
} VarItemType;

typedef enum : uint32_t {
    VarItemFlagMinIsInf = 1,
    VarItemFlagMaxIsInf = 2,
} VarItemFlag;

typedef struct {
    const char* key;  // the text shown
    int32_t value;    // the application's value
} VarItemKeyValue;

// Called after the user changed an item's value (not after var_item_set_value).
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

// Class "widget-var-item-list", 100 % x 100 %.
VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

// Adders: the new item goes last, its value at the range's minimum (the first choice).
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context);
// Minutes.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
// The texts are copied.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context);
// The keys are copied; the value of the item is the index of the entry.
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* choices,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context);
VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context);

// Sets the value without calling the change callback.
void var_item_set_value(VarItem* item, int32_t value);
// Selects the first entry of `table` (the one the item was made from) whose value is `value`.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* table, int32_t value);
// The value; for selectors the index of the choice.
int32_t var_item_get_value(const VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);

// What the item shows: its name and its editor's text (for tests and tools).
const char* var_item_get_label(const VarItem* item);
const char* var_item_get_text(const VarItem* item);
