// Objects: the retained tree the library draws.
//
// Every visible thing is an Object of some class. An object lives under a parent; an object
// without parent is a screen (or one of a display's layers, see display.h). Deleting an object
// deletes its whole subtree. Objects have flags, states, user data, styles (style.h), event
// handlers, a size (pixels, percent of the parent's content box, or content) and a position
// (x, y and one of nine alignments, or placed by the parent's flex layout). Geometry is
// computed lazily: setters only mark the layout of the screen dirty, and the layout runs before
// the next refresh or when a getter needs it (obj_update_layout()).
//
// Classes: an ObjectClass names a class, its base class, constructor and destructor hooks, a
// class event handler and a default size. Derived classes are C++ types deriving from Object
// (create_instance allocates them); obj_class_create() builds an object of a class: allocate,
// attach to the parent, run the constructors from the base class down, apply the display's
// theme (theme.h), then send ChildCreated to the parent. Deletion runs the destructors from the
// class up to the base.
//
// Thread context: every call requires the library lock (gfx::lock(), taken by the library's own
// timer handler around callbacks). Misuse (null objects, an object of the wrong class, indexes
// out of range) stops the system through the fatal hook (gfx.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/style.h"
#include "gfx/types.h"

namespace gfx {

class Object;
class Display;
class Group;
struct ObjectClass;

namespace detail {
struct ObjectAccess;
// The main-part properties of an object resolved at one style generation (library internal).
struct StyleCache {
    uint32_t generation = 0;
    std::array<StyleValue, static_cast<size_t>(StyleProp::Count)> values{};
};
}  // namespace detail

enum ObjFlag : uint32_t {
    kObjFlagHidden = 1u << 0,           // not drawn, takes no space in layouts
    kObjFlagScrollable = 1u << 1,       // can scroll its content (set by default)
    kObjFlagIgnoreLayout = 1u << 2,     // the parent's layout leaves it alone (positioned by align)
    kObjFlagFloating = 1u << 3,         // as IgnoreLayout, and not counted in the parent's content
    kObjFlagScrollOnFocus = 1u << 4,    // its parent scrolls it into view when it gets focus
    kObjFlagOverflowVisible = 1u << 5,  // children are drawn outside its area too
    kObjFlagUser1 = 1u << 24,
    kObjFlagUser2 = 1u << 25,
    kObjFlagUser3 = 1u << 26,
    kObjFlagUser4 = 1u << 27,
};

enum class ScrollbarMode : uint8_t { Off = 0, On = 1, Active = 2, Auto = 3 };

// Where a child lands when its parent scrolls it into view.
enum class ScrollSnap : uint8_t { None = 0, Start = 1, End = 2, Center = 3 };

enum class EventCode : uint8_t {
    All = 0,        // as a filter: every event
    Delete,         // the object is about to be deleted (children still there)
    ChildCreated,   // sent to the parent; param: the new child
    ChildDeleted,   // sent to the parent; param: the child (being deleted)
    SizeChanged,    // the layout changed the object's size; param: Area* of the old coords
    StyleChanged,   // a style or local property of the object changed
    LayoutChanged,  // the layout moved or resized the object
    GetSelfSize,    // class query of the content's own size; param: SelfSize*
    DrawMain,       // draw the object's own content; param: DrawContext* (draw.h)
    DrawPost,       // draw over the children (scroll bars); param: DrawContext*
    Focused,        // the object got the focus
    Defocused,      // the object lost the focus
    Scroll,         // the scroll position changed
    ValueChanged,   // a widget's value changed
    RefreshStart,   // display event: a refresh cycle starts
    RefreshReady,   // display event: a refresh cycle ended (every run of the refresh timer)
    ScrollBegin,    // an animated scroll starts; param: Anim* (anim.h), whose duration a
                    // handler may change (0: move at once)
    User = 64,      // first free code for widgets of other modules
};

struct Event {
    EventCode code = EventCode::All;
    Object* target = nullptr;    // the object the event is about (null for display events)
    Display* display = nullptr;  // the display of a display event
    void* user_data = nullptr;   // the handler's user data
    void* param = nullptr;       // event specific, see EventCode
};

// Handler of events; user_data comes from the registration.
using EventCallback = void (*)(Event& e);

// Size query of GetSelfSize: given the width available to the content, the class answers the
// size its own content takes (labels: the text laid out at that width; images: the picture).
struct SelfSize {
    Coord max_width = kCoordMax;  // in: content-box width; kCoordMax for the natural width
    Coord width = 0;              // out
    Coord height = 0;             // out
};

struct ObjectClass {
    const char* name = nullptr;
    const ObjectClass* base = nullptr;
    // Allocates the C++ object of the class; instance_factory<T> for a type T derived from Object.
    Object* (*create_instance)() = nullptr;
    // Runs after the base class constructors, with the object attached to its parent.
    void (*constructor)(const ObjectClass* cls, Object* obj) = nullptr;
    // Runs before the base class destructors, with the children already deleted.
    void (*destructor)(const ObjectClass* cls, Object* obj) = nullptr;
    // Class event handler; pass events on to the base class with obj_event_base().
    void (*event)(const ObjectClass* cls, Event& e) = nullptr;
    // Default width and height (pixels, pct() or kSizeContent); 0 takes the base class's.
    Coord width_def = 0;
    Coord height_def = 0;
};

template <class T>
Object* instance_factory() {
    return new T();
}

// The plain object class "obj": default size content x content, scrollable.
extern const ObjectClass obj_class;

class Object {
  public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

  private:
    friend struct detail::ObjectAccess;
    struct StyleEntry {
        const Style* style;
        std::unique_ptr<Style> local;  // owned storage of local properties
        Selector selector;
    };
    struct Handler {
        EventCallback callback;
        EventCode filter;
        void* user_data;
    };
    const ObjectClass* class_ = nullptr;
    Object* parent_ = nullptr;
    Display* display_ = nullptr;
    std::vector<Object*> children_;
    std::vector<StyleEntry> styles_;  // highest precedence first: local entries, then newest
    std::vector<Handler> handlers_;
    void* user_data_ = nullptr;
    Group* group_ = nullptr;  // the focus group (group.h) holding the object
    uint32_t flags_ = 0;
    uint16_t state_ = 0;
    ScrollbarMode scrollbar_mode_ = ScrollbarMode::Auto;
    ScrollSnap snap_x_ = ScrollSnap::None;
    ScrollSnap snap_y_ = ScrollSnap::None;
    bool deleting_ = false;
    bool layout_dirty_ = false;  // screens only: the tree needs a layout run
    Area coords_{};              // absolute area after the last layout run
    Point scroll_{};             // how far the content is scrolled (positive: moved up/left)
    std::unique_ptr<detail::StyleCache> style_cache_;  // resolved main-part properties
};

// ---- creation and deletion ----

// Creates a plain object under `parent`; with no parent, a screen of the default display.
Object* obj_create(Object* parent);
// Creates an object of class `cls` under `parent` (see the class notes at the top).
Object* obj_class_create(const ObjectClass& cls, Object* parent);
// Deletes the object and its subtree, releasing its area for redraw. Each object gets Delete
// first, then its children are deleted, then its class destructors run. Deleting the active
// screen or a layer is misuse; deleting an object that is already being deleted does nothing.
void obj_delete(Object* obj);
// Deletes all children.
void obj_clean(Object* obj);

// ---- classes ----

const ObjectClass* obj_get_class(const Object* obj);
// True when obj's class is exactly cls.
bool obj_has_class(const Object* obj, const ObjectClass& cls);
// True when obj's class is cls or derives from it.
bool obj_is_kind_of(const Object* obj, const ObjectClass& cls);
// Passes an event on to the base class of cls (call from a class event handler).
void obj_event_base(const ObjectClass* cls, Event& e);
// obj as T after checking that it is of kind cls (misuse otherwise).
template <class T>
T* obj_cast(Object* obj, const ObjectClass& cls);

// ---- tree ----

Object* obj_get_parent(const Object* obj);
// The screen (or layer) at the root of obj's tree.
Object* obj_get_screen(const Object* obj);
Display* obj_get_display(const Object* obj);
uint32_t obj_get_child_count(const Object* obj);
// The child at index; a negative index counts from the end (-1 is the last). Null if none.
Object* obj_get_child(const Object* obj, int32_t index);
// Position among the parent's children (drawing order: later children on top).
int32_t obj_get_index(const Object* obj);
// Moves obj to index among its siblings (negative counts from the end).
void obj_move_to_index(Object* obj, int32_t index);
void obj_move_foreground(Object* obj);
void obj_move_background(Object* obj);
// Moves obj under another parent on the same display.
void obj_set_parent(Object* obj, Object* parent);

// ---- flags, states, user data ----

void obj_add_flag(Object* obj, uint32_t flags);
void obj_remove_flag(Object* obj, uint32_t flags);
// Adds `flags` when `on`, removes them otherwise.
void obj_set_flag(Object* obj, uint32_t flags, bool on);
// True when all of `flags` are set.
bool obj_has_flag(const Object* obj, uint32_t flags);
void obj_add_state(Object* obj, uint32_t states);
void obj_remove_state(Object* obj, uint32_t states);
// Adds `states` when `on`, removes them otherwise.
void obj_set_state(Object* obj, uint32_t states, bool on);
bool obj_has_state(const Object* obj, uint32_t states);
uint32_t obj_get_state(const Object* obj);
void obj_set_user_data(Object* obj, void* user_data);
void* obj_get_user_data(const Object* obj);
// True when neither obj nor an ancestor is hidden.
bool obj_is_visible(const Object* obj);

// ---- events ----

// Registers a handler for events of code `filter` (EventCode::All for every event).
void obj_add_event_cb(Object* obj, EventCallback cb, EventCode filter, void* user_data);
// Removes the first handler with this callback and user data; returns whether one was found.
bool obj_remove_event_cb(Object* obj, EventCallback cb, void* user_data);
// Sends an event to the object's class handler, then to its handlers in registration order.
void obj_send_event(Object* obj, EventCode code, void* param);

// ---- styles ----

// Adds a style for the selector (part | state); later styles take precedence over earlier ones.
void obj_add_style(Object* obj, const Style* style, Selector selector);
// Removes the style for that selector (any style when style is null); returns whether one went.
bool obj_remove_style(Object* obj, const Style* style, Selector selector);
// Removes every style and local property.
void obj_remove_style_all(Object* obj);
void obj_set_local_style_prop(Object* obj, StyleProp prop, StyleValue value, Selector selector);
bool obj_remove_local_style_prop(Object* obj, StyleProp prop, Selector selector);
// The value of prop for part in the object's current state (see style.h for the rules).
StyleValue obj_get_style_prop(const Object* obj, Selector part, StyleProp prop);
// The product of the opa property of obj and all its ancestors.
Opa obj_get_style_opa_recursive(const Object* obj);

#define GFX_OBJ_STYLE_ACCESSORS(Name, name, Type)                                       \
    inline void obj_set_style_##name(Object* obj, Type v, Selector selector = 0) {      \
        obj_set_local_style_prop(obj, StyleProp::Name, style_value<Type>(v), selector); \
    }                                                                                   \
    inline Type obj_get_style_##name(const Object* obj, Selector part = kPartMain) {    \
        return style_value_as<Type>(obj_get_style_prop(obj, part, StyleProp::Name));    \
    }
GFX_STYLE_PROPERTIES(GFX_OBJ_STYLE_ACCESSORS)
#undef GFX_OBJ_STYLE_ACCESSORS

void obj_set_style_pad_all(Object* obj, Coord v, Selector selector = 0);
void obj_set_style_pad_hor(Object* obj, Coord v, Selector selector = 0);
void obj_set_style_pad_ver(Object* obj, Coord v, Selector selector = 0);
void obj_set_style_pad_gap(Object* obj, Coord v, Selector selector = 0);
void obj_set_style_margin_all(Object* obj, Coord v, Selector selector = 0);

// ---- geometry ----

void obj_set_pos(Object* obj, Coord x, Coord y);
void obj_set_x(Object* obj, Coord x);
void obj_set_y(Object* obj, Coord y);
// Sizes in pixels, pct() or kSizeContent.
void obj_set_size(Object* obj, Coord w, Coord h);
void obj_set_width(Object* obj, Coord w);
void obj_set_height(Object* obj, Coord h);
void obj_set_align(Object* obj, Align align);
// Sets the alignment and the offset from it.
void obj_align(Object* obj, Align align, Coord x_ofs, Coord y_ofs);
void obj_center(Object* obj);

// Results of the layout (these run a pending layout first).
Coord obj_get_x(const Object* obj);  // left edge relative to the parent's left edge
Coord obj_get_y(const Object* obj);
Coord obj_get_width(const Object* obj);
Coord obj_get_height(const Object* obj);
// The content box lies inside the object by its padding plus its border width; children are
// placed in it and percentages refer to it.
Coord obj_get_content_width(const Object* obj);  // width minus padding and border
Coord obj_get_content_height(const Object* obj);
// Absolute area on the display.
Area obj_get_coords(const Object* obj);
// Runs the pending layout of obj's screen now.
void obj_update_layout(const Object* obj);
// Marks the layout of obj's screen dirty (for classes whose content size changed).
void obj_mark_layout_dirty(Object* obj);

// Flex layout helpers: set the layout and flow; the three places; the grow factor (0: none).
void obj_set_flex_flow(Object* obj, FlexFlow flow);
void obj_set_flex_align(Object* obj, FlexAlign main, FlexAlign cross, FlexAlign track);
void obj_set_flex_grow(Object* obj, uint8_t grow);

// ---- scrolling ----

void obj_set_scrollbar_mode(Object* obj, ScrollbarMode mode);
ScrollbarMode obj_get_scrollbar_mode(const Object* obj);
void obj_set_scroll_snap_x(Object* obj, ScrollSnap snap);
void obj_set_scroll_snap_y(Object* obj, ScrollSnap snap);
ScrollSnap obj_get_scroll_snap_y(const Object* obj);
// Current scroll offsets (how far the content moved left and up).
Coord obj_get_scroll_x(const Object* obj);
Coord obj_get_scroll_y(const Object* obj);
// How far the content could still scroll up (top) or down (bottom), in pixels, >= 0.
Coord obj_get_scroll_top(const Object* obj);
Coord obj_get_scroll_bottom(const Object* obj);
Coord obj_get_scroll_left(const Object* obj);
Coord obj_get_scroll_right(const Object* obj);
// Scrolls to the given offsets, unbounded, at once (a running scroll animation of obj stops).
void obj_scroll_to(Object* obj, Coord x, Coord y);
// Moves the content by dx, dy (positive: content moves right/down), not beyond its ends.
void obj_scroll_by_bounded(Object* obj, Coord dx, Coord dy);
// Duration of an animated scroll unless a ScrollBegin handler changes it.
inline constexpr uint32_t kScrollAnimMs = 200;
// Scrolls obj's parents so that obj is visible, honouring their snap settings. With `anim`, each
// parent that has to move sends ScrollBegin and then glides there along an ease-out path.
void obj_scroll_to_view(Object* obj, bool anim = false);

// ---- redraw ----

// Marks obj's visible area for redraw.
void obj_invalidate(const Object* obj);
// Marks a part of obj's area (absolute coordinates) for redraw.
void obj_invalidate_area(const Object* obj, const Area& area);

// ---- implementation of the templates ----

namespace detail {
[[noreturn]] void fatal(const char* message);
}

template <class T>
T* obj_cast(Object* obj, const ObjectClass& cls) {
    if (obj == nullptr || !obj_is_kind_of(obj, cls)) detail::fatal("gfx: object of wrong class");
    return static_cast<T*>(obj);
}

}  // namespace gfx
