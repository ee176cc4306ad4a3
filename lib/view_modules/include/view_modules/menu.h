// Menu: a scrolling column of entries, each an icon, a name and optionally a clipped sublabel
// with an arrow ">" (entries that lead to a value or a further screen). Submenu: the same
// navigation over plain text entries with a cursor "▹".
//
// Keys (Short only): Up focuses the next entry, Down the previous one (no wrap-around), Ok and
// Start call the focused entry's callback with its index and context; these are always taken,
// every other event is not.
//
// Thread context: under the GUI lock. Contract violations: a null menu, label or icon path, a
// selected index not below the entry count.
#pragma once

#include <cstdint>

#include "view_modules/widget.h"

typedef struct Menu Menu;
typedef struct Submenu Submenu;

typedef void (*MenuItemCallback)(void* context, uint32_t index);
typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

// Class "widget-menu", 100 % x 100 %.
Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
// A null sublabel shows neither sublabel nor arrow; an empty one only the arrow.
void menu_add_item(Menu* menu, const char* label, const char* sublabel, const char* icon_path,
                   uint32_t index, MenuItemCallback callback, void* context);
// Focuses the entry at `index` (in the order of adding).
void menu_set_selected_item_index(Menu* menu, uint32_t index);

// Class "widget-submenu", 100 % x 100 %.
Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                      SubmenuItemCallback callback, void* context);
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);
