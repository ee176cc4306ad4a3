// Focus groups.
#include "gfx/group.h"

#include <algorithm>
#include <vector>

#include "internal.h"

namespace gfx {

using detail::check;
using detail::OA;

// The order of objects is the focus order. focused is null or one of the objects, and editing
// decides whether newly focused objects also get the edited state.
class Group {
  public:
    std::vector<Object*> objects;
    Object* focused = nullptr;
    bool wrap = true;
    bool editing = false;
    GroupFocusCallback focus_cb = nullptr;
    void* user_data = nullptr;
};

namespace {

// The const_cast lets the const getters share the null check with the mutating functions.
Group* checked(const Group* g) {
    check(g != nullptr, "gfx: null group");
    return const_cast<Group*>(g);
}

// Visible, enabled and not on its way out with a subtree being deleted.
bool focusable(const Object* obj) {
    // Any ancestor being deleted makes the object unfocusable, not just the object itself.
    for (const Object* o = obj; o != nullptr; o = OA::parent(o)) {
        if (OA::deleting(const_cast<Object*>(o))) return false;
    }
    return obj_is_visible(obj) && !obj_has_state(obj, kStateDisabled);
}

void defocus(Group* g) {
    Object* old = g->focused;
    if (old == nullptr) return;
    // focused is cleared before the Defocused event is sent, so its handler sees a group with no
    // focus.
    g->focused = nullptr;
    obj_remove_state(old, kStateFocused | kStateFocusKey | kStateEdited);
    obj_send_event(old, EventCode::Defocused, nullptr);
}

void focus(Group* g, Object* obj) {
    // Focusing the current object again sends no events and does not call the callback.
    if (g->focused == obj) return;
    defocus(g);
    g->focused = obj;
    if (obj != nullptr) {
        obj_add_state(obj, g->editing ? kStateFocused | kStateEdited : kStateFocused);
        obj_send_event(obj, EventCode::Focused, nullptr);
        // The Focused handler may have moved the focus elsewhere, so the view scrolls only if the
        // object still holds it.
        if (g->focused == obj && obj_has_flag(obj, kObjFlagScrollOnFocus)) {
            obj_scroll_to_view(obj, true);
        }
    }
    // The callback runs even when the focus is set to null.
    if (g->focus_cb != nullptr) g->focus_cb(g);
}

// The next focusable object from `from` in direction dir (+1 or -1), or null.
Object* find(const Group* g, Object* from, int dir, bool wrap) {
    const auto& objs = g->objects;
    const auto n = static_cast<int64_t>(objs.size());
    if (n == 0) return nullptr;
    int64_t start = -1;
    if (from != nullptr) start = std::find(objs.begin(), objs.end(), from) - objs.begin();
    int64_t i = start;
    for (int64_t step = 0; step < n; ++step) {
        i += dir;
        if (i < 0 || i >= n) {
            // Without wrap, a walk that started from a member stops at either end of the list.
            if (!wrap && start >= 0) return nullptr;
            i = (i + n) % n;
        }
        if (objs[static_cast<size_t>(i)] == from) return nullptr;
        if (focusable(objs[static_cast<size_t>(i)])) return objs[static_cast<size_t>(i)];
    }
    return nullptr;
}

// When nothing else can take the focus, it stays where it is and false is returned.
bool move(Group* g, int dir) {
    Object* next = find(g, g->focused, dir, g->wrap);
    if (next == nullptr) return false;
    focus(g, next);
    return true;
}

// A focused object hands the focus to the next later focusable object, or else an earlier one,
// without wrapping. If there is none, the focus is cleared and the callback is called here,
// because defocus() does not call it.
void take_out(Group* g, Object* obj) {
    if (g->focused == obj) {
        Object* next = find(g, obj, +1, false);
        if (next == nullptr) next = find(g, obj, -1, false);
        if (next != nullptr) {
            focus(g, next);
        } else {
            defocus(g);
            if (g->focus_cb != nullptr) g->focus_cb(g);
        }
    }
    std::erase(g->objects, obj);
    OA::group(obj) = nullptr;
}

}  // namespace

namespace detail {

void group_forget(Object* obj) {
    Group* g = OA::group(obj);
    if (g == nullptr) return;
    // A deleted object's states do not matter any more; only the focus moves on.
    take_out(g, obj);
}

}  // namespace detail

Group* group_create() {
    return new Group();
}

// The focused object gets its Defocused event, and each member's group pointer is cleared so none
// refers to the freed group.
void group_delete(Group* group) {
    Group* g = checked(group);
    defocus(g);
    for (Object* obj : g->objects)
        OA::group(obj) = nullptr;
    delete g;
}

// Adding to the same group does nothing, and an object in another group leaves it first. The first
// focusable object added to a group without focus takes the focus.
void group_add_obj(Group* group, Object* obj) {
    Group* g = checked(group);
    check(obj != nullptr, "gfx: null object");
    if (OA::group(obj) == g) return;
    group_remove_obj(obj);
    g->objects.push_back(obj);
    OA::group(obj) = g;
    if (g->focused == nullptr && focusable(obj)) focus(g, obj);
}

void group_remove_obj(Object* obj) {
    check(obj != nullptr, "gfx: null object");
    if (OA::group(obj) != nullptr) take_out(OA::group(obj), obj);
}

void group_remove_all_objs(Group* group) {
    Group* g = checked(group);
    // Unlike take_out(), this clears the focus without calling the focus callback.
    defocus(g);
    for (Object* obj : g->objects)
        OA::group(obj) = nullptr;
    g->objects.clear();
}

Group* obj_get_group(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::group(obj);
}

uint32_t group_get_obj_count(const Group* group) {
    return static_cast<uint32_t>(checked(group)->objects.size());
}

Object* group_get_obj_by_index(const Group* group, uint32_t index) {
    const auto& objs = checked(group)->objects;
    // An index past the end gives null.
    return index < objs.size() ? objs[index] : nullptr;
}

void group_focus_obj(Object* obj) {
    check(obj != nullptr && OA::group(obj) != nullptr, "gfx: focus of an object without group");
    focus(OA::group(obj), obj);
}

bool group_focus_next(Group* group) {
    return move(checked(group), +1);
}

bool group_focus_prev(Group* group) {
    return move(checked(group), -1);
}

Object* group_get_focused(const Group* group) {
    return checked(group)->focused;
}

void group_set_wrap(Group* group, bool wrap) {
    checked(group)->wrap = wrap;
}

bool group_get_wrap(const Group* group) {
    return checked(group)->wrap;
}

// Only the object focused now is updated here; focus() gives later objects the edited state from
// this flag.
void group_set_editing(Group* group, bool editing) {
    Group* g = checked(group);
    g->editing = editing;
    if (g->focused == nullptr) return;
    if (editing) {
        obj_add_state(g->focused, kStateEdited);
    } else {
        obj_remove_state(g->focused, kStateEdited);
    }
}

bool group_get_editing(const Group* group) {
    return checked(group)->editing;
}

void group_set_focus_cb(Group* group, GroupFocusCallback cb) {
    checked(group)->focus_cb = cb;
}

void group_set_user_data(Group* group, void* user_data) {
    checked(group)->user_data = user_data;
}

void* group_get_user_data(const Group* group) {
    return checked(group)->user_data;
}

}  // namespace gfx
