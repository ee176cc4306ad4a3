// Menus and submenus: entries in a focus group, activated with Ok or Start.
#include "view_modules/menu.h"

#include "focus_list.h"
#include "gfx/image.h"
#include "gfx/label.h"
#include "subclass.h"
#include "tamo.h"
#include "view_modules/widget_class.h"

namespace {

// One entry of either list: what it shows and whom it calls. Menu entries have an icon,
// sublabel and arrow; submenu entries a cursor.
struct Entry : gfx::Object {
    // Parts an entry does not have stay null, and focus_cb skips null parts, so menu and submenu
    // entries can share this one type.
    gfx::Object* icon = nullptr;
    gfx::Object* cursor = nullptr;
    gfx::Object* label = nullptr;
    gfx::Object* sublabel = nullptr;
    gfx::Object* arrow = nullptr;
    // Handed back to the callback as given. It is the caller's own number and need not match the
    // entry's position in the group, which is what select() uses.
    uint32_t index = 0;
    void (*callback)(void* context, uint32_t index) = nullptr;
    void* context = nullptr;
};

// Common base of Menu and Submenu, so one constructor, destructor, input handler and set of
// helpers serve both. The group holds the entries in the order they were added and is deleted with
// the list.
struct EntryList : WidgetObject {
    gfx::Group* group = nullptr;
};

}  // namespace

// Neither adds anything to EntryList; separate types keep a menu from being passed where a submenu
// is expected, and each has its own class for the theme.
struct Menu : EntryList {};
struct Submenu : EntryList {};

namespace {

// Sets the focused state on the parts of the focused entry and clears it on the parts of every
// other entry, going over the whole group each time; the entry objects themselves are not touched
// here.
void focus_cb(gfx::Group* group) {
    const gfx::Object* focused = gfx::group_get_focused(group);
    for (uint32_t i = 0; i < gfx::group_get_obj_count(group); ++i) {
        auto* entry = static_cast<Entry*>(gfx::group_get_obj_by_index(group, i));
        for (gfx::Object* part : {entry->icon, entry->cursor, entry->sublabel, entry->arrow}) {
            if (part) gfx::obj_set_state(part, gfx::kStateFocused, entry == focused);
        }
    }
}

// Runs an entry's callback with its context and index; an entry added without a callback does
// nothing when activated.
void activate(gfx::Object* obj) {
    auto* entry = static_cast<Entry*>(obj);
    if (entry->callback) entry->callback(entry->context, entry->index);
}

// Hands every input event to the shared focus-list handling, with this list's group and
// activate(); the result says whether the event was used.
bool list_input(Widget* widget, const InputEvent* event) {
    return focus_list_menu_input(static_cast<EntryList*>(widget_get_obj(widget))->group, event,
                                 activate);
}

void list_constructor(const gfx::ObjectClass*, gfx::Object* obj) {
    auto* list = static_cast<EntryList*>(obj);
    gfx::obj_set_flex_flow(obj, gfx::FlexFlow::Column);
    // focus_cb is handed to the focus list together with the new group; the group belongs to the
    // list, and list_destructor deletes it.
    list->group = focus_list_create(obj, focus_cb);
    list->input_feed_callback = list_input;
}

void list_destructor(const gfx::ObjectClass*, gfx::Object* obj) {
    gfx::group_delete(static_cast<EntryList*>(obj)->group);
}

const gfx::ObjectClass menu_class{
    .name = "widget-menu",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<Menu>,
    .constructor = list_constructor,
    .destructor = list_destructor,
};

const gfx::ObjectClass submenu_class{
    .name = "widget-submenu",
    .base = &widget_class,
    .create_instance = gfx::instance_factory<Submenu>,
    .constructor = list_constructor,
    .destructor = list_destructor,
};

// Items span the list's full width and take the height of their content. The submenu item class
// below differs only in name, so themes can style the two apart.
const gfx::ObjectClass menu_item_class{
    .name = "menu-item",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<Entry>,
    .width_def = gfx::pct(100),
    .height_def = gfx::kSizeContent,
};

const gfx::ObjectClass submenu_item_class{
    .name = "submenu-item",
    .base = &gfx::obj_class,
    .create_instance = gfx::instance_factory<Entry>,
    .width_def = gfx::pct(100),
    .height_def = gfx::kSizeContent,
};

// Creates an entry as a themed child of the list, laid out as a centred row; it is not scrollable
// itself but scrolls into view when focused. It cannot be focused until finish_add() puts it in
// the group, after its parts exist.
Entry* add_entry(EntryList* list, const gfx::ObjectClass& cls, LvThemeClass kind, uint32_t index,
                 void (*callback)(void*, uint32_t), void* context) {
    auto* entry = static_cast<Entry*>(widget_create_child(cls, kind, list));
    gfx::obj_set_flex_flow(entry, gfx::FlexFlow::Row);
    gfx::obj_set_flex_align(entry, gfx::FlexAlign::Start, gfx::FlexAlign::Center,
                            gfx::FlexAlign::Center);
    gfx::obj_remove_flag(entry, gfx::kObjFlagScrollable);
    gfx::obj_add_flag(entry, gfx::kObjFlagScrollOnFocus);
    entry->index = index;
    entry->callback = callback;
    entry->context = context;
    return entry;
}

gfx::Object* add_label(gfx::Object* parent, const char* text) {
    gfx::Object* label = gfx::label_create(parent);
    gfx::label_set_text(label, text);
    return label;
}

gfx::Object* add_part_label(gfx::Object* parent, const char* name, LvThemeClass kind,
                            const char* text) {
    gfx::Object* label = widget_create_child(subclass_of(gfx::label_class, name), kind, parent);
    gfx::label_set_text(label, text);
    return label;
}

// The entry grows to fill the row and wraps.
void grow(gfx::Object* label) {
    // A zero base width with a grow factor of one gives the label only the room the other parts
    // leave, not its text width.
    gfx::obj_set_width(label, 0);
    gfx::obj_set_flex_grow(label, 1);
}

void finish_add(EntryList* list, Entry* entry) {
    // The entry is added only once all its parts exist; focus_cb then runs so the new entry's
    // parts match the group's current focus.
    gfx::group_add_obj(list->group, entry);
    focus_cb(list->group);
}

void select(EntryList* list, uint32_t index) {
    // The index is the position in adding order, not Entry::index; an index at or past the entry
    // count fails the check.
    tamo_check(index < gfx::group_get_obj_count(list->group));
    gfx::group_focus_obj(gfx::group_get_obj_by_index(list->group, index));
}

template <class T>
T* checked(T* list) {
    tamo_check(list);
    return list;
}

}  // namespace

Menu* menu_alloc(Widget* parent) {
    return static_cast<Menu*>(widget_create_object(menu_class, LvThemeClassMenu, parent));
}

void menu_free(Menu* menu) {
    gfx::obj_delete(checked(menu));
}

Widget* menu_get_base(Menu* menu) {
    return widget_from_obj(checked(menu));
}

void menu_add_item(Menu* menu, const char* label, const char* sublabel, const char* icon_path,
                   uint32_t index, MenuItemCallback callback, void* context) {
    // A label and an icon path are required; the sublabel may be null.
    tamo_check(checked(menu) && label && icon_path);
    Entry* entry = add_entry(menu, menu_item_class, LvThemeClassMenuItem, index, callback, context);
    entry->icon = widget_create_child(subclass_of(gfx::image_class, "menu-icon"),
                                      LvThemeClassMenuIcon, entry);
    gfx::image_set_src_file(entry->icon, icon_path);
    entry->label = add_label(entry, label);
    grow(entry->label);
    // A null sublabel gives neither sublabel nor arrow. An empty one still creates both but hides
    // the sublabel, so the entry shows the arrow alone.
    if (sublabel) {
        entry->sublabel =
            add_part_label(entry, "menu-sublabel", LvThemeClassMenuSublabel, sublabel);
        gfx::label_set_long_mode(entry->sublabel, gfx::LabelLongMode::Clip);
        if (sublabel[0] == '\0') gfx::obj_add_flag(entry->sublabel, gfx::kObjFlagHidden);
        entry->arrow = add_part_label(entry, "menu-arrow", LvThemeClassMenuArrow, ">");
    }
    finish_add(menu, entry);
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    select(checked(menu), index);
}

Submenu* submenu_alloc(Widget* parent) {
    return static_cast<Submenu*>(widget_create_object(submenu_class, LvThemeClassSubmenu, parent));
}

void submenu_free(Submenu* submenu) {
    gfx::obj_delete(checked(submenu));
}

Widget* submenu_get_base(Submenu* submenu) {
    return widget_from_obj(checked(submenu));
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    tamo_check(checked(submenu) && label);
    Entry* entry =
        add_entry(submenu, submenu_item_class, LvThemeClassSubmenuItem, index, callback, context);
    // For a submenu entry, the cursor is the only part that focus_cb changes.
    entry->cursor = add_part_label(entry, "submenu-cursor", LvThemeClassSubmenuCursor, "▹");
    entry->label = add_label(entry, label);
    grow(entry->label);
    finish_add(submenu, entry);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    select(checked(submenu), index);
}
