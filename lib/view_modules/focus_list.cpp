/*
 * Creates a non-wrapping focus group tied to a list object and maps menu keys onto it. The group
 * stores the list as user data. A delete handler on the list detaches the focus callback and
 * removes every item from the group.
 */
#include "focus_list.h"

namespace {

void delete_cb(gfx::Event& e) {
    auto* group = static_cast<gfx::Group*>(e.user_data);
    gfx::group_set_focus_cb(group, nullptr);
    gfx::group_remove_all_objs(group);
}

}  // namespace

gfx::Group* focus_list_create(gfx::Object* list, gfx::GroupFocusCallback on_focus) {
    gfx::Group* group = gfx::group_create();
    gfx::group_set_wrap(group, false);
    gfx::group_set_user_data(group, list);
    gfx::group_set_focus_cb(group, on_focus);
    gfx::obj_add_event_cb(list, delete_cb, gfx::EventCode::Delete, group);
    return group;
}

bool focus_list_menu_input(gfx::Group* group, const InputEvent* event,
                           void (*activate)(gfx::Object* item)) {
    // Every event type other than Short is reported as not handled.
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
        case InputKeyUp:
            gfx::group_focus_next(group);
            return true;
        case InputKeyDown:
            gfx::group_focus_prev(group);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            // Ok or Start with nothing focused is still taken, but nothing is activated.
            if (gfx::Object* item = gfx::group_get_focused(group)) activate(item);
            return true;
        default:
            return false;
    }
}
