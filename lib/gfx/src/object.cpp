// Object tree, classes, flags, states, events and style resolution.
#include <algorithm>

#include "gfx/anim.h"
#include "internal.h"

namespace gfx {

using detail::check;
using detail::OA;

namespace detail {
void obj_class_event(const ObjectClass* cls, Event& e);
}

// The root class. Its width and height defaults are content-sized, so fallback gives every object
// a content size unless a derived class sets a different non-zero default.
const ObjectClass obj_class = {
    .name = "obj",
    .base = nullptr,
    .create_instance = &instance_factory<Object>,
    .constructor = nullptr,
    .destructor = nullptr,
    .event = &detail::obj_class_event,
    .width_def = kSizeContent,
    .height_def = kSizeContent,
};

namespace {

// Constructors run base first. run_destructors runs the derived class first and the base last.
void run_constructors(const ObjectClass* cls, Object* obj) {
    if (cls->base != nullptr) run_constructors(cls->base, obj);
    if (cls->constructor != nullptr) cls->constructor(cls, obj);
}

void run_destructors(const ObjectClass* cls, Object* obj) {
    for (const ObjectClass* c = cls; c != nullptr; c = c->base) {
        if (c->destructor != nullptr) c->destructor(c, obj);
    }
}

bool is_layer(const Object* obj) {
    const Display* d = OA::display(obj);
    return obj == d->layer_bottom || obj == d->layer_top || obj == d->layer_sys;
}

// The deleting mark makes obj_delete return early and keeps create_object from adding children
// while the subtree goes away. The class hears Delete before the user handlers, whose list is
// copied in case they remove themselves. Children go last to first, each before it is popped from
// the list, then groups, animations and destructors, and finally the memory.
void delete_subtree(Object* obj) {
    OA::deleting(obj) = true;
    Event e{.code = EventCode::Delete, .target = obj};
    detail::class_event(obj, e);
    for (const auto& h : std::vector(OA::handlers(obj))) {
        if (h.filter == EventCode::All || h.filter == EventCode::Delete) {
            Event ue{.code = EventCode::Delete, .target = obj, .user_data = h.user_data};
            h.callback(ue);
        }
    }
    auto& children = OA::children(obj);
    while (!children.empty()) {
        Object* child = children.back();
        delete_subtree(child);
        children.pop_back();
    }
    detail::group_forget(obj);
    anim_delete(obj, nullptr);
    run_destructors(OA::cls(obj), obj);
    delete obj;
}

// Marks the screen's layout dirty and redraws the object's area.
void changed(Object* obj, bool layout) {
    obj_invalidate(obj);
    // The screen is marked for layout only when layout is true.
    if (layout) obj_mark_layout_dirty(obj);
}

void refresh_style(Object* obj, bool layout) {
    // A state or style-list change can alter values inherited by descendants. So this goes through
    // the global styles_changed rather than resetting only obj's cache.
    detail::styles_changed();
    changed(obj, layout);
    obj_send_event(obj, EventCode::StyleChanged, nullptr);
}

// A local property changed: only obj's resolved values go stale unless children inherit it
// (animated opacities change every frame and would otherwise resolve every object again).
void refresh_style_prop(Object* obj, StyleProp prop) {
    if (style_prop_is_inherited(prop)) {
        detail::styles_changed();
    } else if (auto& cache = OA::style_cache(obj)) {
        // A generation of 0 makes the next main_part call rebuild obj's values, unless the
        // context's generation is itself 0.
        cache->generation = 0;
    }
    changed(obj, style_prop_affects_layout(prop));
    obj_send_event(obj, EventCode::StyleChanged, nullptr);
}

// Local style entries stay at the front of the list. Shared styles are inserted ahead of older
// shared ones. On equal state specificity, lookup and main_part keep the first match, so local
// values beat shared ones and newer shared styles beat older ones.
std::vector<OA::StyleEntry>::iterator first_non_local(Object* obj) {
    auto& styles = OA::styles(obj);
    return std::find_if(styles.begin(), styles.end(),
                        [](const auto& e) { return e.local == nullptr; });
}

bool uses_style(const Object* obj, const Style* style) {
    const auto& styles = OA::styles(obj);
    return std::any_of(styles.begin(), styles.end(),
                       [style](const auto& e) { return e.style == style; });
}

// Walks every object under obj and refreshes only those that list the style.
void report_change_tree(Object* obj, const Style* style, bool layout) {
    if (uses_style(obj, style)) refresh_style(obj, layout);
    for (Object* child : OA::children(obj))
        report_change_tree(child, style, layout);
}

// Builds an object of cls under parent (a screen of disp without parent); layers are not themed.
Object* create_object(const ObjectClass& cls, Object* parent, Display* disp, bool themed) {
    check(cls.create_instance != nullptr, "gfx: class without instance factory");
    check(parent == nullptr || !OA::deleting(parent), "gfx: parent is being deleted");
    Object* obj = cls.create_instance();
    OA::cls(obj) = &cls;
    OA::display(obj) = disp;
    // A new object starts with only the scrollable flag, whatever the class.
    OA::flags(obj) = kObjFlagScrollable;
    if (parent != nullptr) {
        OA::parent(obj) = parent;
        OA::children(parent).push_back(obj);
    } else {
        disp->screens.push_back(obj);
    }
    // The object is already in the tree when the constructors and the theme run, so they can read
    // the parent and inherited styles. The parent hears ChildCreated last.
    run_constructors(&cls, obj);
    Theme* theme = disp->theme;
    if (themed && theme != nullptr && theme->apply != nullptr) theme->apply(theme, obj);
    obj_mark_layout_dirty(obj);
    if (parent != nullptr) obj_send_event(parent, EventCode::ChildCreated, obj);
    return obj;
}

}  // namespace

namespace detail {

// The class handler sees obj as the target. A class without a handler passes the event to its
// nearest base class that has one.
void class_event(Object* obj, Event& e) {
    e.target = obj;
    const ObjectClass* cls = OA::cls(obj);
    if (cls->event != nullptr) {
        cls->event(cls, e);
    } else {
        obj_event_base(cls, e);
    }
}

Object* screen_create(Display* disp, bool as_layer) {
    return create_object(obj_class, nullptr, disp, !as_layer);
}

void obj_delete_all_screens(Display* disp) {
    // Each screen is popped from the list before it is deleted, so its removal never has to search
    // for it.
    while (!disp->screens.empty()) {
        Object* scr = disp->screens.back();
        disp->screens.pop_back();
        delete_subtree(scr);
    }
    disp->screen_active = nullptr;
    disp->layer_bottom = disp->layer_top = disp->layer_sys = nullptr;
}

// The theme applies parent first. Each object is redrawn and marked for layout after its subtree.
void theme_apply_tree(Theme* theme, Object* obj) {
    if (theme != nullptr && theme->apply != nullptr) theme->apply(theme, obj);
    for (Object* child : OA::children(obj))
        theme_apply_tree(theme, child);
    changed(obj, true);
}

}  // namespace detail

// ---- creation and deletion ----

Object* obj_create(Object* parent) {
    return obj_class_create(obj_class, parent);
}

Object* obj_class_create(const ObjectClass& cls, Object* parent) {
    auto& ctx = detail::context();
    check(ctx.initialized, "gfx: library not initialised");
    // Without a parent the object becomes a new screen of the default display.
    Display* disp = parent != nullptr ? OA::display(parent) : ctx.default_display;
    check(disp != nullptr, "gfx: no display for a new screen");
    return create_object(cls, parent, disp, true);
}

void obj_delete(Object* obj) {
    check(obj != nullptr, "gfx: delete of null object");
    // The check makes a call on an object already being deleted, such as one from its own Delete
    // handler, return without effect.
    if (OA::deleting(obj)) return;
    Display* disp = OA::display(obj);
    Object* parent = OA::parent(obj);
    check(!is_layer(obj) && obj != disp->screen_active, "gfx: delete of a shown screen or layer");
    // Invalidation happens while the object is still linked, because visible_area walks the parent
    // chain. The parent hears ChildDeleted before the child leaves its list.
    obj_invalidate(obj);
    if (parent != nullptr) {
        obj_send_event(parent, EventCode::ChildDeleted, obj);
        auto& siblings = OA::children(parent);
        siblings.erase(std::find(siblings.begin(), siblings.end(), obj));
        obj_mark_layout_dirty(parent);
    } else {
        disp->screens.erase(std::find(disp->screens.begin(), disp->screens.end(), obj));
    }
    delete_subtree(obj);
}

void obj_clean(Object* obj) {
    check(obj != nullptr, "gfx: clean of null object");
    // Deletes from the last child back, so each deletion removes the list's tail.
    while (!OA::children(obj).empty())
        obj_delete(OA::children(obj).back());
}

// ---- classes ----

const ObjectClass* obj_get_class(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::cls(obj);
}

bool obj_has_class(const Object* obj, const ObjectClass& cls) {
    // Only an exact class match counts. obj_is_kind_of also accepts base classes.
    return obj_get_class(obj) == &cls;
}

bool obj_is_kind_of(const Object* obj, const ObjectClass& cls) {
    for (const ObjectClass* c = obj_get_class(obj); c != nullptr; c = c->base) {
        if (c == &cls) return true;
    }
    return false;
}

void obj_event_base(const ObjectClass* cls, Event& e) {
    const ObjectClass* base = cls->base;
    while (base != nullptr && base->event == nullptr)
        base = base->base;
    if (base != nullptr) base->event(base, e);
}

// ---- tree ----

Object* obj_get_parent(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::parent(obj);
}

Object* obj_get_screen(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    while (OA::parent(obj) != nullptr)
        obj = OA::parent(obj);
    return const_cast<Object*>(obj);
}

Display* obj_get_display(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::display(obj);
}

uint32_t obj_get_child_count(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return static_cast<uint32_t>(OA::children(obj).size());
}

Object* obj_get_child(const Object* obj, int32_t index) {
    check(obj != nullptr, "gfx: null object");
    const auto& children = OA::children(obj);
    int32_t n = static_cast<int32_t>(children.size());
    // A negative index counts from the end, so −1 is the last child. An index still out of range
    // gives nullptr.
    if (index < 0) index += n;
    if (index < 0 || index >= n) return nullptr;
    return children[static_cast<size_t>(index)];
}

int32_t obj_get_index(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    const Object* parent = OA::parent(obj);
    if (parent == nullptr) return 0;
    const auto& siblings = OA::children(parent);
    return static_cast<int32_t>(std::find(siblings.begin(), siblings.end(), obj) -
                                siblings.begin());
}

void obj_move_to_index(Object* obj, int32_t index) {
    check(obj != nullptr, "gfx: null object");
    Object* parent = OA::parent(obj);
    if (parent == nullptr) return;
    auto& siblings = OA::children(parent);
    int32_t n = static_cast<int32_t>(siblings.size());
    if (index < 0) index += n;
    // The list holds obj itself, so n is at least 1 and the clamp range is valid. −1 moves obj to
    // the end, where it is drawn on top of its siblings.
    index = std::clamp<int32_t>(index, 0, n - 1);
    int32_t old = obj_get_index(obj);
    if (old == index) return;
    siblings.erase(siblings.begin() + old);
    siblings.insert(siblings.begin() + index, obj);
    changed(parent, true);
}

void obj_move_foreground(Object* obj) {
    obj_move_to_index(obj, -1);
}
void obj_move_background(Object* obj) {
    obj_move_to_index(obj, 0);
}

void obj_set_parent(Object* obj, Object* parent) {
    check(obj != nullptr && parent != nullptr, "gfx: null object");
    Object* old = OA::parent(obj);
    check(old != nullptr, "gfx: a screen cannot get a parent");
    check(OA::display(parent) == OA::display(obj), "gfx: parent on another display");
    // The checks run before the same-parent shortcut, so a bad call fails even when nothing would
    // move.
    for (Object* p = parent; p != nullptr; p = OA::parent(p)) {
        check(p != obj, "gfx: object would become its own ancestor");
    }
    if (old == parent) return;
    obj_invalidate(obj);
    auto& siblings = OA::children(old);
    siblings.erase(std::find(siblings.begin(), siblings.end(), obj));
    obj_mark_layout_dirty(old);
    OA::parent(obj) = parent;
    OA::children(parent).push_back(obj);
    // Inherited values now come from the new parent, so every cached value must be resolved again.
    // The object joins the new parent last, in front of its siblings.
    detail::styles_changed();
    obj_mark_layout_dirty(obj);
    obj_send_event(obj, EventCode::StyleChanged, nullptr);
}

// ---- flags, states, user data ----

void obj_add_flag(Object* obj, uint32_t flags) {
    check(obj != nullptr, "gfx: null object");
    uint32_t& f = OA::flags(obj);
    // A no-op when every bit is already set. Hiding invalidates before the flag is set, and
    // obj_remove_flag invalidates after clearing it, because visible_area returns an empty area
    // for hidden objects.
    if ((f & flags) == flags) return;
    bool hiding = (flags & kObjFlagHidden) != 0 && (f & kObjFlagHidden) == 0;
    if (hiding) obj_invalidate(obj);
    f |= flags;
    obj_mark_layout_dirty(obj);
}

void obj_remove_flag(Object* obj, uint32_t flags) {
    check(obj != nullptr, "gfx: null object");
    uint32_t& f = OA::flags(obj);
    if ((f & flags) == 0) return;
    bool showing = (flags & kObjFlagHidden) != 0 && (f & kObjFlagHidden) != 0;
    f &= ~flags;
    if (showing) obj_invalidate(obj);
    obj_mark_layout_dirty(obj);
}

bool obj_has_flag(const Object* obj, uint32_t flags) {
    check(obj != nullptr, "gfx: null object");
    return (OA::flags(obj) & flags) == flags;
}

void obj_set_flag(Object* obj, uint32_t flags, bool on) {
    if (on) {
        obj_add_flag(obj, flags);
    } else {
        obj_remove_flag(obj, flags);
    }
}

void obj_add_state(Object* obj, uint32_t states) {
    check(obj != nullptr, "gfx: null object");
    // Only bits in kStateMask are added, and the state is stored in 16 bits.
    uint16_t s = static_cast<uint16_t>(OA::state(obj) | (states & kStateMask));
    if (s == OA::state(obj)) return;
    OA::state(obj) = s;
    refresh_style(obj, true);
}

void obj_remove_state(Object* obj, uint32_t states) {
    check(obj != nullptr, "gfx: null object");
    uint16_t s = static_cast<uint16_t>(OA::state(obj) & ~states);
    if (s == OA::state(obj)) return;
    OA::state(obj) = s;
    refresh_style(obj, true);
}

void obj_set_state(Object* obj, uint32_t states, bool on) {
    if (on) {
        obj_add_state(obj, states);
    } else {
        obj_remove_state(obj, states);
    }
}

bool obj_has_state(const Object* obj, uint32_t states) {
    check(obj != nullptr, "gfx: null object");
    return (OA::state(obj) & states) == states;
}

uint32_t obj_get_state(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::state(obj);
}

void obj_set_user_data(Object* obj, void* user_data) {
    check(obj != nullptr, "gfx: null object");
    OA::user_data(obj) = user_data;
}

void* obj_get_user_data(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    return OA::user_data(obj);
}

bool obj_is_visible(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    // Any hidden ancestor makes the object invisible.
    for (const Object* o = obj; o != nullptr; o = OA::parent(o)) {
        if ((OA::flags(o) & kObjFlagHidden) != 0) return false;
    }
    return true;
}

// ---- events ----

void obj_add_event_cb(Object* obj, EventCallback cb, EventCode filter, void* user_data) {
    check(obj != nullptr && cb != nullptr, "gfx: null object or callback");
    // The same callback can be added more than once. obj_remove_event_cb removes only the first
    // entry with matching callback and user data.
    OA::handlers(obj).push_back({cb, filter, user_data});
}

bool obj_remove_event_cb(Object* obj, EventCallback cb, void* user_data) {
    check(obj != nullptr, "gfx: null object");
    auto& handlers = OA::handlers(obj);
    auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) {
        return h.callback == cb && h.user_data == user_data;
    });
    if (it == handlers.end()) return false;
    handlers.erase(it);
    return true;
}

void obj_send_event(Object* obj, EventCode code, void* param) {
    check(obj != nullptr, "gfx: null object");
    Event e{.code = code, .target = obj, .param = param};
    // The class handler runs first, then user handlers in the order they were added. A handler
    // registered for All receives every code.
    detail::class_event(obj, e);
    // A handler may remove handlers (also itself): walk a copy.
    const auto handlers = OA::handlers(obj);
    for (const auto& h : handlers) {
        if (h.filter != EventCode::All && h.filter != code) continue;
        Event ue{.code = code, .target = obj, .user_data = h.user_data, .param = param};
        h.callback(ue);
    }
}

// ---- styles ----

void obj_add_style(Object* obj, const Style* style, Selector selector) {
    check(obj != nullptr && style != nullptr, "gfx: null object or style");
    // The entry goes after the local styles and ahead of the older shared ones, so this style wins
    // ties against them.
    OA::styles(obj).insert(first_non_local(obj), OA::StyleEntry{style, nullptr, selector});
    refresh_style(obj, style->affects_layout());
}

bool obj_remove_style(Object* obj, const Style* style, Selector selector) {
    check(obj != nullptr, "gfx: null object");
    auto& styles = OA::styles(obj);
    auto it = std::find_if(styles.begin(), styles.end(), [&](const auto& e) {
        // A null style removes the first shared entry that has this selector.
        return e.local == nullptr && (style == nullptr || e.style == style) &&
               e.selector == selector;
    });
    if (it == styles.end()) return false;
    styles.erase(it);
    refresh_style(obj, true);
    return true;
}

void obj_remove_style_all(Object* obj) {
    check(obj != nullptr, "gfx: null object");
    // Local styles are dropped too.
    OA::styles(obj).clear();
    refresh_style(obj, true);
}

void obj_set_local_style_prop(Object* obj, StyleProp prop, StyleValue value, Selector selector) {
    check(obj != nullptr, "gfx: null object");
    auto& styles = OA::styles(obj);
    auto it = std::find_if(styles.begin(), styles.end(), [&](const auto& e) {
        // There is at most one local style entry per selector. It is created at the front when
        // missing, so its values win ties.
        return e.local != nullptr && e.selector == selector;
    });
    if (it == styles.end()) {
        auto local = std::make_unique<Style>();
        const Style* ptr = local.get();
        it = styles.insert(styles.begin(), OA::StyleEntry{ptr, std::move(local), selector});
    }
    StyleValue old{};
    // An unchanged value returns early and skips the refresh. Both the number and the pointer must
    // match.
    if (it->local->get(prop, old) && old.num == value.num && old.ptr == value.ptr) return;
    it->local->set(prop, value);
    refresh_style_prop(obj, prop);
}

bool obj_remove_local_style_prop(Object* obj, StyleProp prop, Selector selector) {
    check(obj != nullptr, "gfx: null object");
    for (auto& e : OA::styles(obj)) {
        if (e.local != nullptr && e.selector == selector && e.local->remove(prop)) {
            refresh_style_prop(obj, prop);
            return true;
        }
    }
    return false;
}

namespace {

// Only entries whose state bits are all active take part, and a larger state value wins. Example:
// with state 5, entries with states 0 and 4 both match and 4 wins, while an entry with state 2 is
// skipped. An exact match ends the search.
bool lookup(const Object* obj, uint32_t part, StyleProp prop, StyleValue& out) {
    const uint32_t state = OA::state(obj);
    int32_t best = -1;
    for (const auto& e : OA::styles(obj)) {
        if ((e.selector & kPartMask) != part) continue;
        const uint32_t st = e.selector & kStateMask;
        if ((st & ~state) != 0 || static_cast<int32_t>(st) <= best) continue;
        StyleValue v;
        if (!e.style->get(prop, v)) continue;
        out = v;
        best = static_cast<int32_t>(st);
        if (st == state) break;
    }
    return best >= 0;
}

// The value of a property no style of the object sets (inheritance aside).
StyleValue fallback(const Object* obj, StyleProp prop) {
    // Width and height come from the nearest class with a non-zero default. The font is resolved
    // for the object, and everything else takes the property's default.
    StyleValue v{};
    if (prop == StyleProp::Width || prop == StyleProp::Height) {
        for (const ObjectClass* c = OA::cls(obj); c != nullptr; c = c->base) {
            const Coord def = prop == StyleProp::Width ? c->width_def : c->height_def;
            if (def != 0) {
                v.num = def;
                return v;
            }
        }
    }
    if (prop == StyleProp::TextFont) {
        v.ptr = detail::resolve_font(obj, nullptr);
        return v;
    }
    return style_prop_default(prop);
}

// All main-part properties of obj, resolved in one pass over its styles and kept until the next
// style change anywhere.
const detail::StyleCache& main_part(const Object* obj) {
    // Resolves the main part only. The precedence is that of lookup: the first entry wins ties.
    // Unset inherited properties take the parent's resolved value, which resolves the parent's
    // cache first if it is stale.
    auto& cache = OA::style_cache(obj);
    const uint32_t generation = detail::context().style_generation;
    if (cache && cache->generation == generation) return *cache;
    if (!cache) cache = std::make_unique<detail::StyleCache>();
    constexpr size_t kCount = static_cast<size_t>(StyleProp::Count);
    std::array<int32_t, kCount> best;
    best.fill(-1);
    const uint32_t state = OA::state(obj);
    for (const auto& e : OA::styles(obj)) {
        if ((e.selector & kPartMask) != kPartMain) continue;
        const uint32_t st = e.selector & kStateMask;
        if ((st & ~state) != 0) continue;
        e.style->for_each([&](StyleProp prop, StyleValue value) {
            const size_t i = static_cast<size_t>(prop);
            if (static_cast<int32_t>(st) > best[i]) {
                best[i] = static_cast<int32_t>(st);
                cache->values[i] = value;
            }
        });
    }
    const Object* parent = OA::parent(obj);
    for (size_t i = 0; i < kCount; ++i) {
        if (best[i] >= 0) continue;
        const auto prop = static_cast<StyleProp>(i);
        cache->values[i] = parent != nullptr && style_prop_is_inherited(prop)
                               ? main_part(parent).values[i]
                               : fallback(obj, prop);
    }
    cache->generation = generation;
    return *cache;
}

}  // namespace

StyleValue obj_get_style_prop(const Object* obj, Selector part, StyleProp prop) {
    check(obj != nullptr, "gfx: null object");
    part &= kPartMask;
    // The main part is served from the cache. Other parts search the styles on every call, then
    // fall back to the parent's main part for inherited properties.
    if (part == kPartMain) return main_part(obj).values[static_cast<size_t>(prop)];
    StyleValue v{};
    if (lookup(obj, part, prop, v)) return v;
    if (style_prop_is_inherited(prop) && OA::parent(obj) != nullptr) {
        return main_part(OA::parent(obj)).values[static_cast<size_t>(prop)];
    }
    return fallback(obj, prop);
}

Opa obj_get_style_opa_recursive(const Object* obj) {
    Opa opa = kOpaCover;
    // Opacities multiply up the ancestor chain, and the walk stops once the result reaches 0.
    for (const Object* o = obj; o != nullptr && opa != 0; o = OA::parent(o)) {
        opa = opa_mix(opa, obj_get_style_opa(o));
    }
    return opa;
}

void obj_set_style_pad_all(Object* obj, Coord v, Selector selector) {
    obj_set_style_pad_top(obj, v, selector);
    obj_set_style_pad_bottom(obj, v, selector);
    obj_set_style_pad_left(obj, v, selector);
    obj_set_style_pad_right(obj, v, selector);
}

void obj_set_style_pad_hor(Object* obj, Coord v, Selector selector) {
    obj_set_style_pad_left(obj, v, selector);
    obj_set_style_pad_right(obj, v, selector);
}

void obj_set_style_pad_ver(Object* obj, Coord v, Selector selector) {
    obj_set_style_pad_top(obj, v, selector);
    obj_set_style_pad_bottom(obj, v, selector);
}

void obj_set_style_pad_gap(Object* obj, Coord v, Selector selector) {
    obj_set_style_pad_row(obj, v, selector);
    obj_set_style_pad_column(obj, v, selector);
}

void obj_set_style_margin_all(Object* obj, Coord v, Selector selector) {
    obj_set_style_margin_top(obj, v, selector);
    obj_set_style_margin_bottom(obj, v, selector);
    obj_set_style_margin_left(obj, v, selector);
    obj_set_style_margin_right(obj, v, selector);
}

void style_report_change(const Style* style) {
    check(style != nullptr, "gfx: null style");
    detail::styles_changed();
    // An empty style forces layout as well, since it may just have lost properties that affected
    // layout.
    const bool layout = style->affects_layout() || style->empty();
    for (Display* disp : detail::context().displays) {
        for (Object* scr : disp->screens)
            report_change_tree(scr, style, layout);
    }
}

// ---- redraw ----

namespace detail {

bool screen_is_shown(const Object* screen) {
    const Display* d = OA::display(screen);
    return screen == d->screen_active || screen == d->layer_bottom || screen == d->layer_top ||
           screen == d->layer_sys;
}

// The result is clipped by every ancestor without visible overflow, using its outer area. It is
// empty when anything on the chain is hidden or the screen is not shown, and it is finally cut to
// the display.
Area visible_area(const Object* obj) {
    const Display* disp = OA::display(obj);
    Area a = OA::coords(obj);
    for (const Object* o = obj; o != nullptr; o = OA::parent(o)) {
        if ((OA::flags(o) & kObjFlagHidden) != 0) return Area{};
        const Object* p = OA::parent(o);
        if (p != nullptr && (OA::flags(p) & kObjFlagOverflowVisible) == 0) {
            a = area_intersect(a, OA::coords(p));
        }
        if (p == nullptr && !screen_is_shown(o)) return Area{};
    }
    return area_intersect(a, Area{0, 0, disp->width - 1, disp->height - 1});
}

}  // namespace detail

void obj_invalidate(const Object* obj) {
    check(obj != nullptr, "gfx: null object");
    Area a = detail::visible_area(obj);
    if (!a.empty()) detail::invalidate_area(OA::display(obj), a);
}

void obj_invalidate_area(const Object* obj, const Area& area) {
    check(obj != nullptr, "gfx: null object");
    Area a = area_intersect(detail::visible_area(obj), area);
    if (!a.empty()) detail::invalidate_area(OA::display(obj), a);
}

}  // namespace gfx
