// Focus groups: an ordered set of objects of which one has the focus, moved by next and previous
// (the keys of a menu).
//
// An object is in at most one group; adding it to another moves it. The first focusable object
// added gets the focus. Focusing an object gives it kStateFocused (and kStateEdited while the
// group is in edit mode) and sends it Focused; the object losing the focus loses those states
// and gets Defocused. An object with kObjFlagScrollOnFocus is then scrolled into view with
// animation (obj_scroll_to_view(), object.h): its scrolling parents snap it as their snap
// settings say, and a ScrollBegin handler on a parent may set the animation's duration to 0 to
// make the move instant.
//
// Next and previous skip hidden objects and objects with kStateDisabled. Without wrap they stop
// at the ends (the focus stays and they return false); with wrap (the default) they go round.
// Deleting the focused object, or removing it from its group, moves the focus to the next
// focusable object, else to the previous one.
//
// Thread context: library lock held. Null groups or objects are misuse.
#pragma once

#include <cstdint>

#include "gfx/object.h"

namespace gfx {

class Group;
using GroupFocusCallback = void (*)(Group* group);

Group* group_create();
// Deletes the group; its objects stay, the focused one loses its focus states.
void group_delete(Group* group);

// Appends obj (taking it out of any other group).
void group_add_obj(Group* group, Object* obj);
// Takes obj out of its group; nothing happens when it is in none.
void group_remove_obj(Object* obj);
void group_remove_all_objs(Group* group);
Group* obj_get_group(const Object* obj);
uint32_t group_get_obj_count(const Group* group);
// The object at index in the order of adding, or null.
Object* group_get_obj_by_index(const Group* group, uint32_t index);

// Focuses obj, which must be in a group (a disabled or hidden object is focused too).
void group_focus_obj(Object* obj);
// Moves the focus to the next or previous focusable object; false when it could not move.
bool group_focus_next(Group* group);
bool group_focus_prev(Group* group);
Object* group_get_focused(const Group* group);

void group_set_wrap(Group* group, bool wrap);
bool group_get_wrap(const Group* group);
// Edit mode: the focused object carries kStateEdited as well.
void group_set_editing(Group* group, bool editing);
bool group_get_editing(const Group* group);
// Called after every focus change.
void group_set_focus_cb(Group* group, GroupFocusCallback cb);
void group_set_user_data(Group* group, void* user_data);
void* group_get_user_data(const Group* group);

}  // namespace gfx
