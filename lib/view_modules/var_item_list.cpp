// The variable item list: items in a focus group, editors with their range and text, and the
// key handling of the list.
#include "view_modules/var_item_list.h"

#include <inttypes.h>

#include <string>
#include <vector>

#include "focus_list.h"
#include "gfx/anim.h"
#include "gfx/display.h"
#include "gfx/label.h"
#include "gfx/theme.h"
#include "lvgl_addons/lv_fonts.h"
#include "subclass.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

namespace {

// The value part of an item: two arrows around a text label, and an integer value kept between min
// and max on the grid min + k * step by add_item, the key handling and var_item_set_value.
struct Editor : gfx::Object {
    gfx::Object* arrow_left = nullptr;
    gfx::Object* text = nullptr;
    gfx::Object* arrow_right = nullptr;
    int32_t min = 0;
    int32_t max = 0;
    int32_t step = 0;
    int32_t value = 0;
    // VarItemFlag bits; the min or max flag shows ∞ instead of the text when the value sits at
    // that end.
    uint32_t flags = 0;
    std::string suffix;  // empty: none
    // Only selectors fill it; their value is an index into it.
    std::vector<std::string> choices;
    VarItemChangeCallback callback = nullptr;
    void* context = nullptr;
    // Decides how refresh() writes the text.
    VarItemType type = VarItemTypeSpinbox;
};

}  // namespace

struct VarItem : gfx::Object {
    gfx::Object* cursor = nullptr;
    gfx::Object* label = nullptr;
    Editor* editor = nullptr;
};

struct VarItemList : WidgetObject {
    gfx::Group* group = nullptr;
    // The editor of the item being edited, or null while Up and Down move the focus; at most one
    // item is edited at a time.
    Editor* edited = nullptr;
};

namespace {

const gfx::ObjectClass var_item_class{
    .name = "var-item",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<VarItem>,
    .width_def = gfx::pct(100),
    .height_def = gfx::kSizeContent,
};

const gfx::ObjectClass editor_class{
    .name = "var-item-editor",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<Editor>,
    .width_def = gfx::kSizeContent,
    .height_def = gfx::kSizeContent,
};

void scroll_begin_cb(gfx::Event& e) {
    static_cast<gfx::Anim*>(e.param)->duration = 0;  // focus scrolling is instant
}

// Declared ahead because list_constructor hands it to the focus list before its definition.
void focus_cb(gfx::Group* group);

void list_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* list = static_cast<VarItemList*>(obj);
    gfx::obj_set_flex_flow(obj, gfx::FlexFlow::Column);
    list->group = focus_list_create(obj, focus_cb);
    gfx::obj_add_event_cb(obj, scroll_begin_cb, gfx::EventCode::ScrollBegin, nullptr);
}

void list_destructor(const gfx::ObjectClass*, gfx::Object* obj) {
    gfx::group_delete(static_cast<VarItemList*>(obj)->group);
}

const gfx::ObjectClass var_item_list_class{
    .name = "widget-var-item-list",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<VarItemList>,
    .constructor = list_constructor,
    .destructor = list_destructor,
    .width_def = gfx::pct(100),
    .height_def = gfx::pct(100),
};

VarItemList* checked(VarItemList* list) {
    tamo_check(list);
    return list;
}

VarItem* checked(VarItem* item) {
    tamo_check(item);
    return item;
}

const VarItem* checked(const VarItem* item) {
    tamo_check(item);
    return item;
}

// Only each item's cursor is marked here; set_editing also changes the item's own focused state.
void focus_cb(gfx::Group* group) {
    const gfx::Object* focused = gfx::group_get_focused(group);
    for (uint32_t i = 0; i < gfx::group_get_obj_count(group); ++i) {
        auto* item = static_cast<VarItem*>(gfx::group_get_obj_by_index(group, i));
        gfx::obj_set_state(item->cursor, gfx::kStateFocused, item == focused);
    }
}

// Step 0 allows only min. The difference is taken in 64 bits because value - min can overflow
// int32, as with INT32_MAX - INT32_MIN. With min 5 and step 5, the value 12 gives 7 % 5 = 2 and is
// off the grid.
bool on_step_grid(const Editor* editor, int32_t value) {
    if (editor->step == 0) return value == editor->min;
    return (static_cast<int64_t>(value) - editor->min) % editor->step == 0;
}

void refresh(Editor* e) {
    // An arrow is disabled when the value is at its end, so a switch at 0 has only its right arrow
    // enabled.
    gfx::obj_set_state(e->arrow_left, gfx::kStateDisabled, e->value == e->min);
    gfx::obj_set_state(e->arrow_right, gfx::kStateDisabled, e->value == e->max);
    // At a flagged end, ∞ replaces the type's own text, whatever the type.
    if ((e->value == e->min && (e->flags & VarItemFlagMinIsInf)) ||
        (e->value == e->max && (e->flags & VarItemFlagMaxIsInf))) {
        gfx::label_set_text(e->text, "∞");
        return;
    }
    switch (e->type) {
        case VarItemTypeSpinbox:
            if (e->suffix.empty()) {
                gfx::label_set_text_fmt(e->text, "%" PRId32, e->value);
            } else {
                gfx::label_set_text_fmt(e->text, "%" PRId32 " %s", e->value, e->suffix.c_str());
            }
            break;
        case VarItemTypeTimebox: {
            // The value is in minutes: 45 shows "45 m", 120 shows "2 h" and 90 shows "1:30".
            const int32_t h = e->value / 60;
            const int32_t m = e->value % 60;
            if (h == 0) {
                gfx::label_set_text_fmt(e->text, "%" PRId32 " m", m);
            } else if (m == 0) {
                gfx::label_set_text_fmt(e->text, "%" PRId32 " h", h);
            } else {
                gfx::label_set_text_fmt(e->text, "%" PRId32 ":%02" PRId32, h, m);
            }
            break;
        }
        case VarItemTypeSelector: {
            // The value must index into choices, so a selector refreshed before its choices are
            // added fails here.
            tamo_check(e->value >= 0 && static_cast<size_t>(e->value) < e->choices.size());
            const std::string& choice = e->choices[static_cast<size_t>(e->value)];
            if (e->suffix.empty()) {
                gfx::label_set_text(e->text, choice.c_str());
            } else {
                gfx::label_set_text_fmt(e->text, "%s %s", choice.c_str(), e->suffix.c_str());
            }
            break;
        }
        case VarItemTypeSwitch:
            gfx::label_set_text(e->text, e->value ? "On" : "Off");
            break;
        case VarItemTypeMax:
            // An editor with no real type stops the program here.
            tamo_crash("var item of no type");
    }
}

gfx::Object* create_label(const gfx::ObjectClass& cls, LvThemeClass kind, gfx::Object* parent,
                          const char* text) {
    gfx::Object* label = widget_create_child(cls, kind, parent);
    gfx::label_set_text(label, text);
    return label;
}

// The front display's normal font has the small triangles; the back display's fonts do not.
bool has_triangles(const gfx::Object* obj) {
    const gfx::Theme* theme = gfx::display_get_theme(gfx::obj_get_display(obj));
    // The font is compared by address, so only that exact font object counts.
    return theme && theme->font_normal == &lv_font_tiny5_8;
}

// Checks the range, builds the item as a row of cursor, label and editor, and adds it to the
// group. The range is valid when step is positive and divides max - min, or when step is 0 and min
// equals max; min 0, max 10, step 3 fails. The value starts at min, but no text is set: callers
// run refresh() after adding a suffix or choices, and a selector's text needs its choices.
VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max,
                  int32_t step, VarItemChangeCallback callback, void* context) {
    checked(list);
    tamo_check(label);
    tamo_check(max >= min && (step > 0 ? (static_cast<int64_t>(max) - min) % step == 0
                                       : step == 0 && max == min));
    auto* item =
        static_cast<VarItem*>(widget_create_child(var_item_class, LvThemeClassVarItem, list));
    gfx::obj_set_flex_flow(item, gfx::FlexFlow::Row);
    gfx::obj_remove_flag(item, gfx::kObjFlagScrollable);
    gfx::obj_add_flag(item, gfx::kObjFlagScrollOnFocus);
    item->cursor = create_label(subclass_of(gfx::label_class, "var-item-cursor"),
                                LvThemeClassVarItemCursor, item, "▹");
    item->label = gfx::label_create(item);
    gfx::label_set_text(item->label, label);
    // A zero base width and a grow factor of one let the label take only the width that the cursor
    // and editor leave.
    gfx::obj_set_width(item->label, 0);
    gfx::obj_set_flex_grow(item->label, 1);

    Editor* e =
        static_cast<Editor*>(widget_create_child(editor_class, LvThemeClassVarItemEditor, item));
    gfx::obj_set_flex_flow(e, gfx::FlexFlow::Row);
    gfx::obj_remove_flag(e, gfx::kObjFlagScrollable);
    // The arrows fall back to < and > where the display's font lacks the triangles.
    const bool triangles = has_triangles(list);
    const gfx::ObjectClass& arrow = subclass_of(gfx::label_class, "var-item-arrow");
    e->arrow_left = create_label(arrow, LvThemeClassVarItemArrow, e, triangles ? "◃" : "<");
    e->text = gfx::label_create(e);
    e->arrow_right = create_label(arrow, LvThemeClassVarItemArrow, e, triangles ? "▹" : ">");
    e->type = type;
    e->min = min;
    e->max = max;
    e->step = step;
    e->value = min;
    e->callback = callback;
    e->context = context;
    item->editor = e;
    // The item is added to the group only after its editor is complete; focus_cb then brings the
    // new cursor in line with the current focus.
    gfx::group_add_obj(list->group, item);
    focus_cb(list->group);
    return item;
}

void set_suffix(VarItem* item, const char* suffix) {
    // A null suffix keeps the empty default, which refresh() treats as none.
    if (suffix) item->editor->suffix = suffix;
}

void notify(VarItem* item) {
    // The callback gets the item, not the value; it can read the value through var_item_get_value.
    if (item->editor->callback) item->editor->callback(item, item->editor->context);
}

// While editing, the editor and cursor take the edited state and the item and cursor lose the
// focused state; leaving editing reverses all four.
void set_editing(VarItemList* list, VarItem* item, bool editing) {
    list->edited = editing ? item->editor : nullptr;
    gfx::obj_set_state(item->editor, gfx::kStateEdited, editing);
    gfx::obj_set_state(item->cursor, gfx::kStateEdited, editing);
    gfx::obj_set_state(item, gfx::kStateFocused, !editing);
    gfx::obj_set_state(item->cursor, gfx::kStateFocused, !editing);
}

bool list_input(Widget* widget, const InputEvent* event) {
    auto* list = static_cast<VarItemList*>(widget_get_obj(widget));
    // Only short presses are handled; any other press type goes back to the caller unused.
    if (event->type != InputTypeShort) return false;
    auto* focused = static_cast<VarItem*>(gfx::group_get_focused(list->group));
    // With no item in the group, there is nothing to move or edit.
    if (!focused) return false;
    Editor* e = list->edited;
    switch (event->key) {
        case InputKeyUp:
        case InputKeyDown: {
            const bool up = event->key == InputKeyUp;
            if (!e) {
                // Up moves to the next item in the group, and Down moves to the previous one.
                if (up) {
                    gfx::group_focus_next(list->group);
                } else {
                    gfx::group_focus_prev(list->group);
                }
                return true;
            }
            // At an end nothing changes and the callback is not called, but the key is still used.
            if (up ? e->value < e->max : e->value > e->min) {
                // The value changes before notify, so the callback sees the new value; refresh
                // runs after it, so var_item_get_text still returns the old text during the
                // callback.
                e->value += up ? e->step : -e->step;
                notify(focused);
                refresh(e);
            }
            return true;
        }
        case InputKeyOk:
        case InputKeyStart:
            // Ok and Start toggle editing; leaving editing this way does not call the callback,
            // unlike Back.
            set_editing(list, focused, !e);
            return true;
        case InputKeyBack:
            // Back with no item being edited is left unused, so the caller can act on it.
            if (!e) return false;
            set_editing(list, focused, false);
            notify(focused);
            return true;
        default:
            return false;
    }
}

}  // namespace

VarItemList* var_item_list_alloc(Widget* parent) {
    auto* list = static_cast<VarItemList*>(
        widget_create_object(var_item_list_class, LvThemeClassVarItemList, parent));
    // Set after creation, so that input reaches list_input.
    list->input_feed_callback = list_input;
    return list;
}

void var_item_list_free(VarItemList* list) {
    gfx::obj_delete(checked(list));
}

Widget* var_item_list_get_base(VarItemList* list) {
    return widget_from_obj(checked(list));
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    set_suffix(item, suffix);
    refresh(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeTimebox, min, max, step, callback, context);
    refresh(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context) {
    tamo_check(choices && count > 0);
    // A selector's range is 0 to count - 1 in steps of one, starting on the first choice.
    VarItem* item = add_item(list, label, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1),
                             1, callback, context);
    for (uint32_t i = 0; i < count; ++i) {
        tamo_check(choices[i]);
        // Each choice is copied into a std::string, so the caller's array need not outlive the
        // call.
        item->editor->choices.emplace_back(choices[i]);
    }
    set_suffix(item, suffix);
    refresh(item->editor);
    return item;
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* choices,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context) {
    tamo_check(choices && count > 0);
    // The keys are only borrowed for this call; the selector copies them, so this local array can
    // go when the call returns.
    std::vector<const char*> keys(count);
    for (uint32_t i = 0; i < count; ++i)
        keys[i] = choices[i].key;
    return var_item_list_add_selector(list, label, suffix, keys.data(), count, callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context) {
    // A switch ranges over 0 and 1 and starts Off.
    VarItem* item = add_item(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    refresh(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    Editor* e = checked(item)->editor;
    // A value out of range or off the grid fails the check. The callback is not called, and an
    // equal value returns early without a refresh.
    tamo_check(value >= e->min && value <= e->max && on_step_grid(e, value));
    if (value == e->value) return;
    e->value = value;
    refresh(e);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* table, int32_t value) {
    Editor* e = checked(item)->editor;
    tamo_check(table);
    // The table is indexed by the editor's own range, so it needs an entry for every index from
    // min to max. The first matching entry wins, and a value found in none of them crashes.
    for (int32_t i = e->min; i <= e->max; ++i) {
        if (table[i].value == value) {
            var_item_set_value(item, i);
            return;
        }
    }
    tamo_crash("var item: value not in the table");
}

int32_t var_item_get_value(const VarItem* item) {
    return checked(item)->editor->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    // Replaces all the flags at once, then refreshes so that a flagged end shows ∞ straight away.
    checked(item)->editor->flags = flags;
    refresh(item->editor);
}

const char* var_item_get_label(const VarItem* item) {
    return gfx::label_get_text(checked(item)->label);
}

const char* var_item_get_text(const VarItem* item) {
    // The text as last written by refresh(), such as "1:30" for a timebox at 90.
    return gfx::label_get_text(checked(item)->editor->text);
}
