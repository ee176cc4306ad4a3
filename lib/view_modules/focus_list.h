// The focus group of a list module (menus, submenus, variable item lists): items in creation
// order, no wrap-around, a callback after every focus change.
#pragma once

#include "gfx/group.h"
#include "gfx/object.h"
#include "input/input.h"

// Creates the group for `list` (user data: the list). When the list is deleted the callback is
// dropped first, so that focus moving between the half-deleted items reaches no one; the list's
// destructor deletes the group.
gfx::Group* focus_list_create(gfx::Object* list, gfx::GroupFocusCallback on_focus);

// Menu keys (Short only): Up focuses the next item, Down the previous one, Ok and Start
// activate the focused item; all of these are taken, every other event is not.
bool focus_list_menu_input(gfx::Group* group, const InputEvent* event,
                           void (*activate)(gfx::Object* item));
